#include "PluginProcessor.h"
#include "ParameterAccess.h"
#include "ReferenceBlock.h"
#include "ReferenceEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void fillBlock (juce::AudioBuffer<float>& buffer, int block)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, (float) (0.6 * std::sin (0.013 * (block * kBlock + i) + ch)));
}

std::unique_ptr<QVProcessor> warmProcessor (int repeats, bool sync, bool bypass)
{
    auto p = std::make_unique<QVProcessor>();
    p->setRateAndBufferSizeDetails (kRate, kBlock);
    p->prepareToPlay (kRate, kBlock);

    setPlainValue (*p, "repeats", (float) repeats);
    setPlainValue (*p, "sync", sync ? 1.0f : 0.0f);

    // Fifteen seconds fill all ten voices' history at the default clock.
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < (int) (15.0 * kRate) / kBlock; ++b)
    {
        fillBlock (buffer, b);
        p->processBlock (buffer, midi);
    }

    setPlainValue (*p, "bypass", bypass ? 1.0f : 0.0f);
    return p;
}

// One iteration is one stereo block of 512 samples; items are sample frames.
// Arguments: repeats, sync (0/1), bypass (0/1).
void processBlock (benchmark::State& state)
{
    auto p = warmProcessor ((int) state.range (0), state.range (1) != 0, state.range (2) != 0);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    fillBlock (buffer, 0);

    for (auto _ : state)
    {
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
}

// The two engines alone on the same block, as the processor runs them, with fixed control values:
// the floor under processBlock.
void twoEnginesOnly (benchmark::State& state)
{
    const int repeats = (int) state.range (0);
    std::vector<double> seconds ((size_t) kBlock, qv::ReverseEngine::bufferSeconds (0.5));
    std::vector<double> ratios ((size_t) kBlock, 1.0);
    auto engines = std::make_unique<qv::ReverseEngine[]> (2);
    engines[0].prepare (kRate);
    engines[1].prepare (kRate);

    juce::AudioBuffer<float> buffer (2, kBlock), wet (2, kBlock);
    const auto runBlock = [&] {
        qv::ReverseEngine::processPair (engines[0], engines[1], { buffer.getReadPointer (0), buffer.getReadPointer (1) },
                                        { wet.getWritePointer (0), wet.getWritePointer (1) }, kBlock, seconds.data(), ratios.data(), repeats);
    };
    for (int b = 0; b < (int) (15.0 * kRate) / kBlock; ++b)
    {
        fillBlock (buffer, b);
        runBlock();
    }

    fillBlock (buffer, 0);
    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize (wet.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
}

//==============================================================================
// The whole processor against the literal transcription, driven the same way: stereo at 48 kHz,
// blocks of 512, ten repeats, mix 1, no host tempo (so sync uses 120 BPM).

struct Setting
{
    float clock;
    float speed;
    bool sync;
};

// The block algorithm written out literally on the literal engine model: every value is
// recomputed per sample, in the written order, exactly as the processor must produce it.
using LiteralProcessor = qvtest::ReferenceBlock<qvtest::ReferenceEngine>;

qvtest::BlockValues valuesOf (const QVProcessor& p) { return qvtest::BlockValues::of (p); }

// Ten seconds of stereo input, looped block by block: a decaying chord with some noise.
const juce::AudioBuffer<float>& loopedInput()
{
    static const juce::AudioBuffer<float> input = [] {
        juce::AudioBuffer<float> audio (2, (int) (10.0 * kRate));
        std::uint32_t noise = 12345;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double t = i / kRate;
            const double envelope = std::exp (-4.0 * std::fmod (t, 0.75));
            for (int ch = 0; ch < 2; ++ch)
            {
                noise = noise * 747796405u + 2891336453u;
                const double hiss = (double) (noise >> 8) / 16777216.0 - 0.5;
                const double tone = std::sin (2.0 * juce::MathConstants<double>::pi * (196.0 + 97.0 * ch) * t)
                                    + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 587.0 * t);
                audio.setSample (ch, i, (float) (envelope * 0.6 * tone + 0.1 * hiss));
            }
        }
        return audio;
    }();
    return input;
}

void copyInputBlock (juce::AudioBuffer<float>& block, int blockIndex)
{
    const auto& input = loopedInput();
    const int blocksInInput = input.getNumSamples() / kBlock;
    const int start = (blockIndex % blocksInInput) * kBlock;
    for (int ch = 0; ch < 2; ++ch)
        std::memcpy (block.getWritePointer (ch), input.getReadPointer (ch, start), sizeof (float) * kBlock);
}

// A prepared processor at a setting, as the host leaves it.
std::unique_ptr<QVProcessor> processorAt (const Setting& setting)
{
    auto p = std::make_unique<QVProcessor>();
    p->setRateAndBufferSizeDetails (kRate, kBlock);
    setPlainValue (*p, "clock", setting.clock);
    setPlainValue (*p, "speed", setting.speed);
    setPlainValue (*p, "sync", setting.sync ? 1.0f : 0.0f);
    setPlainValue (*p, "mix", 1.0f);
    setPlainValue (*p, "repeats", 10.0f);
    p->prepareToPlay (kRate, kBlock);
    return p;
}

// CPU time of this thread in seconds: on a shared machine, time spent waiting for a core is not ours.
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
}

// Real-time factor (seconds of stereo audio per second of processing) and nanoseconds per stereo frame.
void reportSpeed (benchmark::State& state, double seconds)
{
    const auto frames = (double) state.iterations() * kBlock;
    state.counters["x_realtime"] = frames / kRate / seconds;
    state.counters["ns_per_frame"] = 1e9 * seconds / frames;
}

// Long enough for the ten voices' history to fill at any setting's segment length.
constexpr int kWarmUpBlocks = (int) (12.0 * kRate) / kBlock;

// One iteration is one stereo block, through the processor (literal = false) or the literal model.
// Before timing, both run the same warm-up from the same start, and must agree bit for bit.
void wholeProcessor (benchmark::State& state, Setting setting, bool literal)
{
    auto p = processorAt (setting);
    auto model = std::make_unique<LiteralProcessor>();
    model->prepare (kRate, valuesOf (*p));

    juce::AudioBuffer<float> block (2, kBlock), modelBlock (2, kBlock);
    juce::MidiBuffer midi;
    int blockIndex = 0;
    for (; blockIndex < kWarmUpBlocks; ++blockIndex)
    {
        copyInputBlock (block, blockIndex);
        modelBlock.makeCopyOf (block);
        p->processBlock (block, midi);
        model->run (modelBlock, valuesOf (*p), std::nullopt);
        for (int ch = 0; ch < 2; ++ch)
            if (std::memcmp (block.getReadPointer (ch), modelBlock.getReadPointer (ch), sizeof (float) * kBlock) != 0)
            {
                state.SkipWithError ("the processor and the literal model disagree");
                return;
            }
    }

    const auto values = valuesOf (*p);
    const double start = threadSeconds();
    for (auto _ : state)
    {
        copyInputBlock (block, blockIndex++);
        if (literal)
            model->run (block, values, std::nullopt);
        else
            p->processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportSpeed (state, threadSeconds() - start);
}

constexpr Setting kDefaults { 0.5f, 0.0f, false };
// Slots written often and the anti-alias cutoff moving with the flutter on every sample.
constexpr Setting kHardCase { 0.8f, 7.0f, false };
// The dearest of the corners below, before and after the engine learnt to run blocks: a 1/32 note
// at 120 BPM (0.0625 s segments) writes two or three slots per sample, so each channel's input is
// saturated (a tanh) on every sample. Speed changes the cost very little.
constexpr Setting kCostliest { 1.0f, 12.0f, true };

void registerWholeProcessor (const char* name, Setting setting)
{
    for (const bool literal : { false, true })
    {
        const auto fullName = std::string (literal ? "literal/" : "processor/") + name;
        benchmark::RegisterBenchmark (fullName.c_str(), wholeProcessor, setting, literal)->Unit (benchmark::kMicrosecond);
    }
}

const bool wholeProcessorRegistered = [] {
    registerWholeProcessor ("defaults", kDefaults);
    registerWholeProcessor ("hard", kHardCase);
    registerWholeProcessor ("costliest", kCostliest);

    // Every corner of clock, speed and sync, to find the setting that costs most. The machine is
    // shared: compare them with --benchmark_enable_random_interleaving and several repetitions.
    for (const float clock : { 0.0f, 1.0f })
        for (const float speed : { -12.0f, 12.0f })
            for (const bool sync : { false, true })
            {
                const auto name = "extreme/clock" + std::to_string ((int) clock) + "_speed" + std::to_string ((int) speed)
                                  + (sync ? "_sync" : "_free");
                benchmark::RegisterBenchmark (("processor/" + name).c_str(), wholeProcessor, Setting { clock, speed, sync }, false)
                    ->Unit (benchmark::kMicrosecond);
            }
    return true;
}();
} // namespace

// clang-format off
BENCHMARK (processBlock)->ArgNames ({ "repeats", "sync", "bypass" })
    ->Args ({ 1, 0, 0 })->Args ({ 10, 0, 0 })->Args ({ 10, 1, 0 })->Args ({ 10, 0, 1 })
    ->Unit (benchmark::kMicrosecond);
// clang-format on
BENCHMARK (twoEnginesOnly)->ArgNames ({ "repeats" })->Arg (1)->Arg (10)->Unit (benchmark::kMicrosecond);
