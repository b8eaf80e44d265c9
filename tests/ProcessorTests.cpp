#include "AllocationCounter.h"
#include "BitIdentical.h"
#include "EngineTestAccess.h"
#include "ParameterAccess.h"
#include "ReferenceBlock.h"
#include "TestPlayHead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

//==============================================================================
// Read access to the processor's private smoothing state and engines.
struct QVProcessorTestAccess
{
    static double segmentSeconds (const QVProcessor& p) { return std::exp (p.logSecondsSmoothed); }
    static double logSeconds (const QVProcessor& p) { return p.logSecondsSmoothed; }
    static double ratio (const QVProcessor& p) { return p.ratioSmoothed; }
    static double mix (const QVProcessor& p) { return p.mixSmoothed; }
    static double gain (const QVProcessor& p) { return p.gainSmoothed; }
    static const qv::ReverseEngine& engine (const QVProcessor& p, int ch) { return p.engines[ch]; }
};

namespace
{
using Access = QVProcessorTestAccess;

using RawValues = qvtest::BlockValues;
using ReferenceBlock = qvtest::ReferenceBlock<qv::ReverseEngine>;

std::unique_ptr<QVProcessor> makePreparedProcessor (double sampleRate, int channels = 2)
{
    auto p = std::make_unique<QVProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (p->setBusesLayout (layout));
    p->setRateAndBufferSizeDetails (sampleRate, 512);
    p->prepareToPlay (sampleRate, 512);
    return p;
}

// A plucked-string-like test signal: decaying harmonics with a little deterministic noise.
void fillTestSignal (juce::AudioBuffer<float>& buffer, int startSample, double sampleRate)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = (startSample + i) / sampleRate;
            const double phase = std::fmod (t, 0.5);
            const double env = std::exp (-6.0 * phase);
            const double tone = std::sin (2.0 * 3.141592653589793 * (220.0 + 110.0 * ch) * t)
                                + 0.3 * std::sin (2.0 * 3.141592653589793 * 660.0 * t);
            const double noise = ((((unsigned) (startSample + i) * 2654435761u + (unsigned) ch * 40503u) >> 9) & 0xffff) / 65536.0 - 0.5;
            buffer.setSample (ch, i, (float) (env * (0.6 * tone + 0.05 * noise)));
        }
}

void processOnce (QVProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

//==============================================================================
// One step of a scripted session: parameter changes, then one block.
struct SessionStep
{
    std::vector<std::pair<const char*, float>> changes;
    int numSamples;
    std::optional<double> hostBpm; // nullopt: the play head reports no tempo
};

void expectSessionMatchesReference (double sampleRate, int bufferChannels, int layoutChannels,
                                    const std::vector<SessionStep>& steps)
{
    auto p = makePreparedProcessor (sampleRate, layoutChannels);
    TestPlayHead playHead;
    p->setPlayHead (&playHead);

    ReferenceBlock reference;
    reference.prepare (sampleRate, RawValues::of (*p));

    int position = 0;
    for (size_t s = 0; s < steps.size(); ++s)
    {
        const auto& step = steps[s];
        for (const auto& [id, value] : step.changes)
            setPlainValue (*p, id, value);
        playHead.bpm = step.hostBpm;

        juce::AudioBuffer<float> actual (bufferChannels, step.numSamples);
        fillTestSignal (actual, position, sampleRate);
        juce::AudioBuffer<float> expected (actual);

        processOnce (*p, actual);
        reference.run (expected, RawValues::of (*p), step.hostBpm);
        position += step.numSamples;

        ASSERT_TRUE (bitIdentical (actual, expected)) << "block " << s;
        ASSERT_EQ (p->activeDivision.load(), reference.division) << "block " << s;
    }
}

const std::vector<SessionStep> kSession {
    { {}, 512, std::nullopt },
    { { { "volume", 0.5f }, { "mix", 0.9f } }, 333, std::nullopt },
    { { { "speed", -12.0f }, { "repeats", 10.0f } }, 1, std::nullopt },
    { { { "sync", 1.0f }, { "clock", 0.8f } }, 480, std::nullopt },
    { {}, 480, 97.5 },
    { { { "clock", 0.1f } }, 0, 200.0 },
    { {}, 256, 1.0 },
    { { { "bypass", 1.0f }, { "volume", 1.0f } }, 300, 60.0 },
    { { { "bypass", 0.0f } }, 300, 3001.0 },
    { { { "volume", 0.019f }, { "speed", 12.0f } }, 700, std::nullopt },
    { { { "sync", 0.0f }, { "volume", 0.87f }, { "mix", 0.0f } }, 1024, std::nullopt },
    { { { "mix", 1.0f }, { "clock", 1.0f } }, 2048, std::nullopt },
};

TEST (ProcessorBlock, StereoSessionMatchesTheBlockAlgorithmBitForBit)
{
    expectSessionMatchesReference (48000.0, 2, 2, kSession);
    expectSessionMatchesReference (44100.0, 2, 2, kSession);
}

TEST (ProcessorBlock, MonoLayoutRunsTheFirstEngineOnly)
{
    expectSessionMatchesReference (48000.0, 1, 1, kSession);

    auto p = makePreparedProcessor (48000.0, 1);
    juce::AudioBuffer<float> buffer (1, 4800);
    fillTestSignal (buffer, 0, 48000.0);
    processOnce (*p, buffer);
    EXPECT_EQ (qv::ReverseEngineTestAccess::writePos (Access::engine (*p, 1)), 0.0);
}

TEST (ProcessorBlock, ChannelsFromTheThirdOnPassThroughUntouched)
{
    // The reference processes the first two channels; the third must come out bit-identical.
    expectSessionMatchesReference (48000.0, 3, 2, kSession);

    auto p = makePreparedProcessor (48000.0);
    juce::AudioBuffer<float> buffer (3, 600);
    fillTestSignal (buffer, 0, 48000.0);
    const juce::AudioBuffer<float> before (buffer);
    processOnce (*p, buffer);
    EXPECT_EQ (std::memcmp (buffer.getReadPointer (2), before.getReadPointer (2), 600 * sizeof (float)), 0);
}

TEST (ProcessorBlock, EnginesThatRanApartStillMatchTheBlockAlgorithm)
{
    // Seconds of stereo, long enough for a slip in either engine's timing to reach the output; then
    // a buffer with one channel, which runs the first engine alone, so the two engines' flutter and
    // noise part for good; then stereo again.
    auto p = makePreparedProcessor (48000.0);
    setPlainValue (*p, "clock", 1.0f);
    setPlainValue (*p, "speed", 7.0f);
    setPlainValue (*p, "repeats", 10.0f);
    setPlainValue (*p, "mix", 1.0f);
    p->prepareToPlay (48000.0, 512);
    ReferenceBlock reference;
    reference.prepare (48000.0, RawValues::of (*p));

    struct Block
    {
        int channels, samples;
    };
    std::vector<Block> blocks (250, Block { 2, 512 });
    blocks[120] = { 1, 300 };
    int position = 0;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        juce::AudioBuffer<float> actual (blocks[b].channels, blocks[b].samples);
        fillTestSignal (actual, position, 48000.0);
        juce::AudioBuffer<float> expected (actual);
        processOnce (*p, actual);
        reference.run (expected, RawValues::of (*p), std::nullopt);
        position += blocks[b].samples;
        ASSERT_TRUE (bitIdentical (actual, expected)) << "block " << b << " of " << blocks[b].channels << " channels";
    }
}

//==============================================================================
TEST (ProcessorBlock, PickDivisionFollowsTheTempoWindow)
{
    struct Case
    {
        double bpm, clock;
        int expected;
    };
    const Case cases[] = {
        { 120.0, 0.0, 0 },
        { 120.0, 0.5, 4 },
        { 120.0, 1.0, 8 },
        { 120.0, 0.062, 0 },
        { 120.0, 0.063, 1 },
        { 200.0, 1.0, 7 },
        { 200.0, 0.0, 0 },
        { 30.0, 0.0, 0 },
        { 25.0, 0.0, 1 },
        { 25.0, 1.0, 8 },
        { 3000.0, 0.0, 0 },
        { 3000.0, 1.0, 0 },
        { 3001.0, 0.0, -1 },
        { 1.5, 0.5, -1 },
        { 1.875, 0.0, 8 },
        { 1.875, 1.0, 8 },
        // Outside the control's range the choice stays on a usable division.
        { 120.0, -3.0, 0 },
        { 120.0, 7.0, 8 },
        { 120.0, std::numeric_limits<double>::quiet_NaN(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (QVProcessor::pickDivision (c.clock, c.bpm), c.expected) << c.bpm << " BPM, clock " << c.clock;
}

TEST (ProcessorBlock, SyncPublishesTheDivisionForTheHostTempo)
{
    struct Case
    {
        const char* what;
        bool hasPlayHead;
        bool reportsPosition;
        std::optional<double> bpm;
        float clock;
        int expected;
        double seconds;
    };
    const Case cases[] = {
        { "no play head", false, false, std::nullopt, 0.5f, 4, 0.25 },
        { "no position", true, false, std::nullopt, 0.0f, 0, 1.0 },
        { "no tempo", true, true, std::nullopt, 1.0f, 8, 0.0625 },
        { "0 BPM counts as none", true, true, 0.0, 0.5f, 4, 0.25 },
        { "1 BPM counts as none", true, true, 1.0, 1.0f, 8, 0.0625 },
        { "200 BPM", true, true, 200.0, 1.0f, 7, 0.05625 },
        { "30 BPM", true, true, 30.0, 0.0f, 0, 4.0 },
        { "25 BPM", true, true, 25.0, 0.0f, 1, 3.6 },
        { "3000 BPM", true, true, 3000.0, 0.7f, 0, 0.04 },
        { "3001 BPM", true, true, 3001.0, 0.5f, -1, qv::ReverseEngine::bufferSeconds (0.5) },
    };

    // A low sample rate keeps the long settling blocks cheap.
    constexpr double rate = 8000.0;

    for (const auto& c : cases)
    {
        auto p = makePreparedProcessor (rate);
        TestPlayHead playHead;
        playHead.reportsPosition = c.reportsPosition;
        playHead.bpm = c.bpm;
        if (c.hasPlayHead)
            p->setPlayHead (&playHead);
        setPlainValue (*p, "clock", c.clock);
        setPlainValue (*p, "sync", 1.0f);

        // A long block lets the segment length settle on its target.
        juce::AudioBuffer<float> buffer (1, (int) rate * 20);
        buffer.clear();
        processOnce (*p, buffer);

        EXPECT_EQ (p->activeDivision.load(), c.expected) << c.what;
        EXPECT_NEAR (Access::segmentSeconds (*p), c.seconds, c.seconds * 1e-6) << c.what;
    }
}

TEST (ProcessorBlock, DivisionIsPublishedEvenForEmptyAndBypassedBlocks)
{
    auto p = makePreparedProcessor (48000.0);
    juce::AudioBuffer<float> empty (2, 0);

    setPlainValue (*p, "sync", 1.0f);
    processOnce (*p, empty);
    EXPECT_EQ (p->activeDivision.load(), 4);

    setPlainValue (*p, "bypass", 1.0f);
    setPlainValue (*p, "clock", 0.0f);
    juce::AudioBuffer<float> buffer (2, 64);
    processOnce (*p, buffer);
    EXPECT_EQ (p->activeDivision.load(), 0);

    setPlainValue (*p, "sync", 0.0f);
    processOnce (*p, empty);
    EXPECT_EQ (p->activeDivision.load(), -1);
}

//==============================================================================
// With mix 0 the engine's output is weighted by exactly 0, so the output is the input times
// the gain. A bypassed block first snaps the gain to its target.
TEST (ProcessorBlock, VolumeMapsToGainWithSilenceBelowTwoPercent)
{
    struct Case
    {
        float volume;
        double gain;
    };
    const Case cases[] = { { 1.0f, 1.9953 }, { 0.87f, 1.0023 }, { 0.5f, 0.141254 }, { 0.021f, 0.011176 }, { 0.019f, 0.0 }, { 0.0f, 0.0 } };

    for (const auto& c : cases)
    {
        auto p = makePreparedProcessor (48000.0);
        setPlainValue (*p, "mix", 0.0f);
        setPlainValue (*p, "volume", c.volume);
        p->prepareToPlay (48000.0, 512);

        setPlainValue (*p, "bypass", 1.0f);
        juce::AudioBuffer<float> buffer (2, 16);
        processOnce (*p, buffer);
        setPlainValue (*p, "bypass", 0.0f);

        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        buffer.setSample (1, 0, -0.25f);
        processOnce (*p, buffer);

        const double v = (double) rawValue (*p, "volume");
        const double exact = v < 0.02 ? 0.0 : std::pow (10.0, (46.0 * v - 40.0) / 20.0);
        EXPECT_NEAR (exact, c.gain, c.gain * 1e-4 + 1e-12) << c.volume;
        EXPECT_EQ (buffer.getSample (0, 0), (float) (0.5 * exact)) << c.volume;
        EXPECT_EQ (buffer.getSample (1, 0), (float) (-0.25 * exact)) << c.volume;
    }
}

TEST (ProcessorBlock, LeavingBypassAppliesAVolumeChangeWithoutAFade)
{
    auto p = makePreparedProcessor (48000.0);
    setPlainValue (*p, "mix", 0.0f);
    p->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 4800);
    buffer.clear();
    processOnce (*p, buffer); // the gain settles from 1.0 onto the 0.87 target

    setPlainValue (*p, "bypass", 1.0f);
    setPlainValue (*p, "volume", 0.3f);
    processOnce (*p, buffer);
    EXPECT_EQ (Access::gain (*p), std::pow (10.0, (46.0 * (double) 0.3f - 40.0) / 20.0));

    setPlainValue (*p, "bypass", 0.0f);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.5f);
    processOnce (*p, buffer);

    const float expected = (float) (0.5 * std::pow (10.0, (46.0 * (double) 0.3f - 40.0) / 20.0));
    EXPECT_EQ (buffer.getSample (0, 0), expected);
    EXPECT_EQ (buffer.getSample (0, 4799), expected);
}

TEST (ProcessorBlock, GainGlidesFromUnityAfterConstruction)
{
    auto p = makePreparedProcessor (48000.0);
    setPlainValue (*p, "volume", 0.0f);
    juce::AudioBuffer<float> buffer (2, 720); // 15 ms, one time constant
    buffer.clear();
    processOnce (*p, buffer);
    EXPECT_NEAR (Access::gain (*p), std::exp (-1.0), 1e-3);
}

TEST (ProcessorBlock, BypassLeavesTheBufferBitIdenticalAndTheStateStill)
{
    for (const float volume : { 0.0f, 0.5f, 1.0f })
    {
        auto p = makePreparedProcessor (48000.0);
        juce::AudioBuffer<float> buffer (2, 1000);
        fillTestSignal (buffer, 0, 48000.0);
        processOnce (*p, buffer); // run first so that there is state to hold

        const double logSeconds = Access::logSeconds (*p), ratio = Access::ratio (*p), mix = Access::mix (*p);
        const double writePos = qv::ReverseEngineTestAccess::writePos (Access::engine (*p, 0));

        setPlainValue (*p, "bypass", 1.0f);
        setPlainValue (*p, "volume", volume);
        setPlainValue (*p, "clock", 0.9f);
        setPlainValue (*p, "speed", 7.0f);
        setPlainValue (*p, "mix", 0.2f);

        fillTestSignal (buffer, 1000, 48000.0);
        buffer.setSample (0, 3, std::numeric_limits<float>::denorm_min());
        buffer.setSample (1, 5, -0.0f);
        const juce::AudioBuffer<float> before (buffer);
        processOnce (*p, buffer);

        EXPECT_TRUE (bitIdentical (buffer, before)) << volume;
        EXPECT_EQ (Access::logSeconds (*p), logSeconds);
        EXPECT_EQ (Access::ratio (*p), ratio);
        EXPECT_EQ (Access::mix (*p), mix);
        EXPECT_EQ (qv::ReverseEngineTestAccess::writePos (Access::engine (*p, 0)), writePos);
    }
}

TEST (ProcessorBlock, SpeedRatioGlidesToTwoToTheSemitonesOverTwelve)
{
    struct Case
    {
        float semitones;
        double ratio;
    };
    const Case cases[] = { { -12.0f, 0.5 }, { -7.0f, 0.6674199 }, { 0.0f, 1.0 }, { 5.0f, 1.3348399 }, { 12.0f, 2.0 } };

    constexpr double rate = 8000.0;

    for (const auto& c : cases)
    {
        auto p = makePreparedProcessor (rate);
        setPlainValue (*p, "speed", c.semitones);

        juce::AudioBuffer<float> buffer (2, (int) (rate * 0.13)); // one time constant
        buffer.clear();
        processOnce (*p, buffer);
        EXPECT_NEAR (Access::ratio (*p) - c.ratio, (1.0 - c.ratio) * std::exp (-1.0), 1e-3) << c.semitones;

        juce::AudioBuffer<float> rest (2, (int) rate * 6);
        rest.clear();
        processOnce (*p, rest);
        EXPECT_NEAR (Access::ratio (*p), c.ratio, 1e-6) << c.semitones;
    }
}

TEST (ProcessorBlock, PrepareWithSyncOnStartsFreeRunningAndGlidesToTheDivision)
{
    auto p = makePreparedProcessor (48000.0);
    setPlainValue (*p, "clock", 0.5f);
    setPlainValue (*p, "sync", 1.0f);
    setPlainValue (*p, "mix", 0.8f);
    p->prepareToPlay (48000.0, 512);

    EXPECT_NEAR (Access::segmentSeconds (*p), 1.3371, 1e-9);
    EXPECT_EQ (Access::mix (*p), (double) 0.8f);

    // After one time constant (1.05 s) the log length has covered 1 - 1/e of the way to 1/8 at 120 BPM.
    juce::AudioBuffer<float> buffer (2, 50400);
    buffer.clear();
    processOnce (*p, buffer);
    const double expectedLog = std::log (0.25) + (std::log (1.3371) - std::log (0.25)) * std::exp (-1.0);
    EXPECT_NEAR (Access::logSeconds (*p), expectedLog, 1e-4);
    EXPECT_EQ (p->activeDivision.load(), 4);
}

TEST (ProcessorBlock, SmoothingSharesOneStepPerSampleAcrossChannels)
{
    // The same number of samples advances the smoothing state equally in mono and stereo.
    auto mono = makePreparedProcessor (48000.0, 1);
    auto stereo = makePreparedProcessor (48000.0, 2);
    for (auto* p : { mono.get(), stereo.get() })
    {
        setPlainValue (*p, "clock", 0.9f);
        setPlainValue (*p, "speed", 3.0f);
        juce::AudioBuffer<float> buffer (p == mono.get() ? 1 : 2, 2000);
        fillTestSignal (buffer, 0, 48000.0);
        processOnce (*p, buffer);
    }
    EXPECT_EQ (Access::logSeconds (*mono), Access::logSeconds (*stereo));
    EXPECT_EQ (Access::ratio (*mono), Access::ratio (*stereo));
}

//==============================================================================
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

// A host may set any parameter to NaN or infinity. The processor then behaves exactly as a twin
// given the finite value the parameter stands for: what the parameter itself makes of the value
// when that is a number (an infinity is limited to the range), otherwise its default. So the
// smoothers never take in a value that is not a number, and everything recovers when the host
// sets a number again.
TEST (ProcessorHostValues, ValuesThatAreNotNumbersNeverReachTheSmoothers)
{
    constexpr double rate = 8000.0;
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    int heldNotANumber = 0;

    for (const auto& info : qv::kParameters)
        for (const float bad : values)
        {
            const auto* id = info.id;
            SCOPED_TRACE (std::string (id) + " set to " + std::to_string (bad));
            auto p = makePreparedProcessor (rate);
            auto twin = makePreparedProcessor (rate);
            for (auto* q : { p.get(), twin.get() })
            {
                setPlainValue (*q, "repeats", 4.0f);
                setPlainValue (*q, "mix", 0.7f);
            }

            int position = 0;
            const auto runBoth = [&] (int blocks) {
                for (int b = 0; b < blocks; ++b, position += 512)
                {
                    juce::AudioBuffer<float> buffer (2, 512), twinBuffer (2, 512);
                    fillTestSignal (buffer, position, rate);
                    fillTestSignal (twinBuffer, position, rate);
                    processOnce (*p, buffer);
                    processOnce (*twin, twinBuffer);
                    ASSERT_TRUE (allFinite (buffer)) << "block " << b;
                    ASSERT_TRUE (bitIdentical (buffer, twinBuffer)) << "block " << b;
                }
            };

            runBoth (4);
            auto* parameter = p->apvts.getParameter (id);
            parameter->setValueNotifyingHost (bad);
            const bool notANumber = ! std::isfinite (rawValue (*p, id));
            heldNotANumber += notANumber ? 1 : 0;
            twin->apvts.getParameter (id)->setValueNotifyingHost (notANumber ? parameter->getDefaultValue() : parameter->getValue());
            runBoth (20);

            for (auto* q : { p.get(), twin.get() })
                q->apvts.getParameter (id)->setValueNotifyingHost (0.25f);
            runBoth (20);
            for (const double smoothed : { Access::logSeconds (*p), Access::ratio (*p), Access::mix (*p), Access::gain (*p) })
                EXPECT_TRUE (std::isfinite (smoothed));
        }

    // The framework lets NaN through to the raw values of some parameters, so the cases above
    // do test the processor's own defence.
    EXPECT_GT (heldNotANumber, 0);
}

//==============================================================================
// What a host passes on from a broken plug-in earlier in the chain, or from its own mistakes.

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kLargest = std::numeric_limits<float>::max();

// Samples [first, first + count) of one channel in one block of a run.
struct Spoil
{
    int channel, first, count;
};

// Runs two processors at 8 kHz, set alike, on the same test signal for `blocks` blocks of 512,
// except that in block 2 the spoilt samples are `value` for the first and `standIn` for the
// twin. Returns a failure message, or an empty string when every block came out bit-identical
// outside the spoilt samples and finite everywhere; `atSpoil` receives the first's output at them.
std::string compareWithTwin (int bufferChannels, std::vector<std::pair<const char*, float>> settings, const Spoil& spoil,
                             float value, float standIn, int blocks, std::vector<float>* atSpoil = nullptr)
{
    constexpr double rate = 8000.0;
    constexpr int spoiltBlock = 2;
    const int layoutChannels = bufferChannels == 1 ? 1 : 2;
    auto p = makePreparedProcessor (rate, layoutChannels);
    auto twin = makePreparedProcessor (rate, layoutChannels);
    for (auto* q : { p.get(), twin.get() })
        for (const auto& [id, v] : settings)
            setPlainValue (*q, id, v);

    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (bufferChannels, 512);
        fillTestSignal (buffer, b * 512, rate);
        juce::AudioBuffer<float> twinBuffer (buffer);
        if (b == spoiltBlock)
            for (int i = spoil.first; i < spoil.first + spoil.count; ++i)
            {
                buffer.setSample (spoil.channel, i, value);
                twinBuffer.setSample (spoil.channel, i, standIn);
            }

        processOnce (*p, buffer);
        processOnce (*twin, twinBuffer);

        if (! allFinite (buffer))
            return "block " + std::to_string (b) + " is not finite";
        if (b == spoiltBlock)
            for (int i = spoil.first; i < spoil.first + spoil.count; ++i)
            {
                if (atSpoil != nullptr)
                    atSpoil->push_back (buffer.getSample (spoil.channel, i));
                buffer.setSample (spoil.channel, i, twinBuffer.getSample (spoil.channel, i));
            }
        if (! bitIdentical (buffer, twinBuffer))
            return "block " + std::to_string (b) + " differs from the twin's";
    }
    return {};
}

TEST (ProcessorHostInput, SamplesThatAreNotFiniteNumbersAreProcessedAsSilence)
{
    // The twin is given 0 where the processor is given NaN or an infinity, and both must agree to
    // the bit, at those samples too, for as long as the spoilt slots are read back.
    const struct
    {
        const char* what;
        float value;
        int bufferChannels;
        Spoil spoil;
        float mix;
        bool bypass;
    } cases[] = {
        { "one NaN", kNaN, 2, { 0, 100, 1 }, 0.5f, false },
        { "NaN written into many slots", kNaN, 2, { 1, 37, 64 }, 0.5f, false },
        { "a block of NaN at mix 0 (NaN times 0 is NaN)", kNaN, 2, { 0, 0, 512 }, 0.0f, false },
        { "NaN at full wet", kNaN, 2, { 0, 200, 300 }, 1.0f, false },
        { "+infinity", kInfinity, 2, { 0, 10, 20 }, 0.5f, false },
        { "-infinity at mix 0", -kInfinity, 2, { 1, 10, 20 }, 0.0f, false },
        { "NaN while bypassed", kNaN, 2, { 0, 5, 50 }, 0.5f, true },
        { "infinity in a channel beyond the second", kInfinity, 3, { 2, 0, 512 }, 0.5f, false },
        { "NaN in mono", kNaN, 1, { 0, 0, 100 }, 0.5f, false },
    };

    for (const auto& c : cases)
    {
        // 40 blocks at 8 kHz: longer than a segment, so every voice reads back what was written.
        const auto failure = compareWithTwin (c.bufferChannels, { { "mix", c.mix }, { "repeats", 4.0f }, { "bypass", c.bypass ? 1.0f : 0.0f } },
                                              c.spoil, c.value, 0.0f, 40);
        EXPECT_EQ (failure, "") << c.what;
    }
}

TEST (ProcessorHostInput, HugeSamplesGiveFiniteOutputAndChangeNoOtherSample)
{
    // The ring holds a huge sample as it holds any loud one (the saturation tops out), so a twin
    // given 10 instead agrees everywhere else. At the huge samples the dry part is the input
    // times its gains: finite, and at most the largest float.
    const struct
    {
        float value;
        float mix;
        float expected; // the output at the huge samples, or 0 to check only that it is finite
    } cases[] = {
        { kLargest, 0.0f, kLargest },   // amplified by the volume above 0 dB, it would overflow
        { -kLargest, 0.0f, -kLargest }, //
        { kLargest, 0.5f, 0.0f },
        { -kLargest, 1.0f, 0.0f },
        { 1e30f, 0.0f, 0.0f },
        { -1e30f, 0.5f, 0.0f },
    };

    for (const auto& c : cases)
    {
        std::vector<float> atSpoil;
        const auto failure = compareWithTwin (2, { { "mix", c.mix }, { "volume", 1.0f }, { "repeats", 4.0f } }, { 0, 50, 30 }, c.value,
                                              std::copysign (10.0f, c.value), 40, &atSpoil);
        EXPECT_EQ (failure, "") << c.value << " at mix " << c.mix;
        if (c.expected != 0.0f)
            for (const float out : atSpoil)
                EXPECT_EQ (out, c.expected) << c.value << " at mix " << c.mix;
    }
}

TEST (ProcessorHostInput, UnusableSampleRateIsSilentUntilAUsableOneGivesWhatATwinGives)
{
    // After the bad rate and a usable one, the processor is exactly its twin prepared at the usable
    // rate alone: whether fresh or after playing (the filters' finite state carries over a prepare).
    constexpr double rate = 8000.0;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* what;
        double rate;     // given to prepareToPlay
        double hostRate; // set in the base class first, as the wrappers do
        bool playedBefore;
    } cases[] = {
        { "0 Hz, fresh", 0.0, 0.0, false },
        { "NaN, fresh", nan, nan, false },
        { "0 Hz after playing", 0.0, 0.0, true },
        { "NaN after playing", nan, nan, true },
        { "negative", -44100.0, -44100.0, true },
        { "+infinity", inf, inf, true },
        { "-infinity, fresh", -inf, -inf, false },
        { "the host's own rate not a number", rate, nan, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = std::make_unique<QVProcessor>();
        auto twin = std::make_unique<QVProcessor>();
        int position = 0;
        const auto play = [&] (QVProcessor& q, juce::AudioBuffer<float>& buffer) {
            fillTestSignal (buffer, position, rate);
            processOnce (q, buffer);
        };

        for (auto* q : { p.get(), twin.get() })
        {
            setPlainValue (*q, "mix", 0.7f);
            setPlainValue (*q, "repeats", 4.0f);
            if (c.playedBefore)
            {
                q->setRateAndBufferSizeDetails (rate, 512);
                q->prepareToPlay (rate, 512);
            }
        }
        if (c.playedBefore)
            for (int b = 0; b < 20; ++b, position += 512)
            {
                juce::AudioBuffer<float> buffer (2, 512), twinBuffer (2, 512);
                play (*p, buffer);
                play (*twin, twinBuffer);
            }

        p->setRateAndBufferSizeDetails (c.hostRate, 512);
        p->prepareToPlay (c.rate, 512);
        for (int b = 0; b < 10; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            play (*p, buffer);
            ASSERT_EQ (buffer.getMagnitude (0, 512), 0.0f) << "block " << b;
        }

        for (auto* q : { p.get(), twin.get() })
        {
            q->setRateAndBufferSizeDetails (rate, 512);
            q->prepareToPlay (rate, 512);
        }
        for (int b = 0; b < 40; ++b, position += 512)
        {
            juce::AudioBuffer<float> buffer (2, 512), twinBuffer (2, 512);
            play (*p, buffer);
            play (*twin, twinBuffer);
            ASSERT_TRUE (allFinite (buffer)) << "block " << b;
            ASSERT_TRUE (bitIdentical (buffer, twinBuffer)) << "block " << b;
        }
    }
}

//==============================================================================
void* volatile allocationSink = nullptr;

TEST (ProcessorRealTime, CountingAllocatorSeesAllocations)
{
    if (! qvtest::allocationsAreCounted())
        GTEST_SKIP() << "allocations are counted with the GNU C library or AddressSanitizer only";
    auto& sink = allocationSink;
    qvtest::AllocationCounter counter;
    auto* object = new int (7);
    sink = object;
    delete object;
    void* block = std::malloc (64);
    sink = block;
    std::free (block);
    juce::String text ("made on the heap at run time, long enough to leave the small-string space");
    text << juce::String (std::rand());
    EXPECT_GE (counter.count(), 3);
}

TEST (ProcessorRealTime, ProcessBlockAllocatesNothingOnAnyPath)
{
    if (! qvtest::allocationsAreCounted())
        GTEST_SKIP() << "allocations are counted with the GNU C library or AddressSanitizer only";
    struct Case
    {
        const char* what;
        int layoutChannels;
        int bufferChannels;
        int numSamples;
        bool sync;
        bool bypass;
        bool withPlayHead;
    };
    const Case cases[] = {
        { "stereo, free-running", 2, 2, 512, false, false, true },
        { "stereo, synced to the host", 2, 2, 512, true, false, true },
        { "stereo, synced without a play head", 2, 2, 512, true, false, false },
        { "stereo, bypassed", 2, 2, 512, true, true, true },
        { "mono", 1, 1, 256, true, false, true },
        { "zero-length block", 2, 2, 0, true, false, true },
        { "three channels", 2, 3, 128, false, false, true },
    };

    for (const auto& c : cases)
    {
        auto p = makePreparedProcessor (48000.0, c.layoutChannels);
        TestPlayHead playHead;
        playHead.bpm = 133.0;
        if (c.withPlayHead)
            p->setPlayHead (&playHead);
        setPlainValue (*p, "sync", c.sync ? 1.0f : 0.0f);
        setPlainValue (*p, "bypass", c.bypass ? 1.0f : 0.0f);
        setPlainValue (*p, "repeats", 10.0f);

        juce::AudioBuffer<float> buffer (c.bufferChannels, c.numSamples);
        fillTestSignal (buffer, 0, 48000.0);
        juce::MidiBuffer midi;

        int allocations = 0;
        {
            qvtest::AllocationCounter counter;
            p->processBlock (buffer, midi);
            p->processBlock (buffer, midi);
            allocations = counter.count();
        }
        EXPECT_EQ (allocations, 0) << c.what;
    }
}
} // namespace
