/*
 * Checks the reverse engine in two ways: against a second, literal model of the same algorithm,
 * and against numbers worked out by hand for single parts of it. In the comparisons both sides get
 * the same input, controls and starting state, one call per sample or in blocks, and their outputs
 * must agree in every bit; many runs then compare the internal state too. The remaining tests read
 * or set the engine's inner state through the access class, covering the ring writes, the voices,
 * the filters and the noise. Test signals come from a seeded generator, so a failure repeats at
 * the same sample. An engine must be prepared before history is seeded or fields are changed,
 * because prepare clears the ring and resets the write position.
 */
#include "EngineTestAccess.h"
#include "ReferenceEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using qv::ReverseEngine;
using Engine = qv::ReverseEngineTestAccess;
using qvtest::ReferenceEngine;

namespace
{
// The engine goes on the heap because its ring alone has 120320 floats, about 470 KiB, which is a
// lot for a stack frame, and several tests hold two engines.
std::unique_ptr<ReverseEngine> makeEngine() { return std::make_unique<ReverseEngine>(); }

// Comparing bit patterns is stricter than ==: it tells 0.0 from -0.0, and a NaN equals a NaN with
// the same bits. The memcpy is the well-defined way to view a double as an integer.
std::uint64_t bitsOf (double x)
{
    std::uint64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// Hides a value from the optimiser so that a library call on it runs at run time,
// exactly as it does inside the engine, instead of being folded by the compiler.
double opaque (double x)
{
    // A volatile variable must really be read, so the compiler cannot assume which value comes
    // back.
    volatile double v = x;
    return v;
}

// A small deterministic generator for test signals, independent of the engine's own.
struct TestRandom
{
    std::uint64_t state;
    explicit TestRandom (std::uint64_t seed) : state (seed) {}
    double uniform() // [0, 1)
    {
        // A linear congruential step modulo 2^64. The shift drops the 11 lowest bits, the weakest
        // ones of such a generator, and leaves 53, exactly what a double can hold; scaling by
        // 2^-53 therefore stays below 1.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double> (state >> 11) * 0x1p-53;
    }
};

// Input: a sine, noise, loud bursts that saturate, and stretches of silence.
float testInput (std::int64_t i, TestRandom& random)
{
    // The signal repeats its pattern every 40000 samples. During the silent last 4000 no random
    // number is drawn, so the generator stands still there.
    const auto phase = i % 40000;
    if (phase >= 36000)
        return 0.0f;
    const double noise = random.uniform() * 2.0 - 1.0;
    double x = 0.6 * std::sin (0.013 * static_cast<double> (i)) + 0.2 * noise;
    // Outside the burst the sum stays within 0.8; times 8 it reaches up to 6.4, far into the
    // saturation of the write path.
    if (phase >= 30000 && phase < 31000)
        x *= 8.0;
    return static_cast<float> (x);
}

// Puts identical, valid history into both engines: quantised ring contents and a write position.
void seedHistory (ReverseEngine& engine, ReferenceEngine& reference, double writePos, std::uint64_t seed)
{
    // Call this after prepare, which would otherwise wipe the ring and the write position again.
    TestRandom random (seed);
    for (int i = 0; i < ReverseEngine::kRingSlots; ++i)
    {
        // Gives whole steps from -394 to 394 of 1/512, the grid and range the engine's own
        // quantiser writes. A draw of 0.5, for instance, gives floor (394.5) - 394 = 0.
        const float value = static_cast<float> (std::floor (random.uniform() * 789.0) - 394.0) * 0.001953125f;
        Engine::ring (engine)[i] = value;
        reference.ring[i] = value;
    }
    Engine::writePos (engine) = writePos;
    reference.writePos = writePos;
}

struct Controls
{
    // One set of arguments for a process call, apart from the input sample.
    double segmentSeconds;
    double speedRatio;
    int repeats;
};

// One-pole smoothing of the segment length (in the log domain) and the speed ratio,
// stepped once per sample toward targets that change every `hold` samples.
struct GlidingControls
{
    std::vector<Controls> targets;
    std::int64_t hold;
    double sampleRate;
    // The glide starts from a segment of exp (0) = 1 second and a ratio of 1.
    double logSeconds = 0.0;
    double ratio = 1.0;

    // Each call advances the smoothing by one sample, so it must be called exactly once per sample
    // and in order. The index i only selects the target, and the list of targets starts over when
    // it runs out.
    Controls operator() (std::int64_t i)
    {
        const auto& target = targets[static_cast<size_t> ((i / hold) % static_cast<std::int64_t> (targets.size()))];
        // The time constants are 1.05 s for the segment length and 0.13 s for the ratio. They use
        // the rate stored here, which does not change when a scenario prepares the engines again
        // at another rate.
        const double k1 = 1.0 - std::exp (-1.0 / (sampleRate * 1.05));
        const double k3 = 1.0 - std::exp (-1.0 / (sampleRate * 0.13));
        // Smoothing the logarithm makes equal ratios of length take equal time, so a glide from
        // 0.04 s to 0.4 s moves like one from 0.4 s to 4 s.
        logSeconds += (std::log (target.segmentSeconds) - logSeconds) * k1;
        ratio += (target.speedRatio - ratio) * k3;
        return { std::exp (logSeconds), ratio, target.repeats };
    }
};

struct Scenario
{
    std::string name;
    double sampleRate;
    // Must be long enough for the write position to reach the last part of a segment, or the run
    // fails for not having tested the crossfade.
    std::int64_t samples;
    std::function<Controls (std::int64_t)> controls;
    double seededWritePos = -1.0;      // >= 0: start from identical random history at this position
    std::int64_t secondPrepareAt = -1; // >= 0: prepare both again here...
    // Used both by the second prepare and by the direct write to the rate field.
    double secondSampleRate = 0.0;     // ...at this rate
    std::int64_t rateWriteAt = -1;     // >= 0: write the sampleRate field directly here
};

// Compares what the engines carry from one sample to the next, so a difference that has not yet
// reached the output still shows up.
void expectSameState (const ReverseEngine& e, const ReferenceEngine& r, const std::string& where)
{
    EXPECT_EQ (bitsOf (Engine::writePos (e)), bitsOf (r.writePos)) << where;
    EXPECT_EQ (bitsOf (Engine::outState (e)), bitsOf (r.outState)) << where;
    EXPECT_EQ (bitsOf (Engine::toneState (e)), bitsOf (r.toneState)) << where;
    EXPECT_EQ (bitsOf (Engine::flutter (e)), bitsOf (r.flutter)) << where;
    EXPECT_EQ (Engine::rngState (e), r.rngState) << where;
    for (int s = 0; s < 4; ++s)
    {
        EXPECT_EQ (bitsOf (Engine::svf (e)[s].ic1eq), bitsOf (r.ic1eq[s])) << where << " stage " << s;
        EXPECT_EQ (bitsOf (Engine::svf (e)[s].ic2eq), bitsOf (r.ic2eq[s])) << where << " stage " << s;
    }
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_EQ (bitsOf (Engine::voiceLp (e)[k]), bitsOf (r.voiceLp[k])) << where << " voice " << k;
        EXPECT_EQ (bitsOf (Engine::voiceGain (e)[k]), bitsOf (r.voiceGain[k])) << where << " voice " << k;
    }
    // Compares the ring as raw bytes in one go; a -0.0 in place of 0.0 would count as a
    // difference.
    EXPECT_EQ (0, std::memcmp (Engine::ring (e), r.ring, sizeof Engine::ring (e))) << where;
}

// Runs engine and model side by side, one sample at a time, applies the scenario's events to both
// before the sample at which they are due, and compares the state once at the end.
void runAgainstReference (const Scenario& scenario)
{
    auto engine = makeEngine();
    auto reference = ReferenceEngine::make();
    engine->prepare (scenario.sampleRate);
    reference->prepare (scenario.sampleRate);
    // Seeding comes after the first prepare because prepare would clear the seeded ring.
    if (scenario.seededWritePos >= 0.0)
        seedHistory (*engine, *reference, scenario.seededWritePos, 99);

    TestRandom random (7);
    std::int64_t crossfadeCalls = 0;
    for (std::int64_t i = 0; i < scenario.samples; ++i)
    {
        if (i == scenario.secondPrepareAt)
        {
            engine->prepare (scenario.secondSampleRate);
            reference->prepare (scenario.secondSampleRate);
        }
        if (i == scenario.rateWriteAt)
        {
            // Changes only the rate field. Coefficients that prepare computed keep their old
            // values, and both sides must handle this mixture in the same way.
            Engine::sampleRate (*engine) = scenario.secondSampleRate;
            reference->sampleRate = scenario.secondSampleRate;
        }
        const auto c = scenario.controls (i);
        const float in = testInput (i, random);
        const float expected = reference->process (in, c.segmentSeconds, c.speedRatio, c.repeats);
        const float actual = engine->process (in, c.segmentSeconds, c.speedRatio, c.repeats);
        if (bitsOf (expected) != bitsOf (actual))
        {
            ADD_FAILURE() << scenario.name << ": sample " << i << " differs: expected " << expected << ", got " << actual;
            // Stops at the first difference: the states have parted by then, and later mismatches
            // would only be consequences of it.
            return;
        }
        // The crossfade takes up the last 13 % of a segment, from slot 0.87 * 7520 = 6542.4
        // onwards. A run that never got there would leave that code uncompared, so the count must
        // not be zero.
        if (std::fmod (reference->writePos, 7520.0) / 7520.0 > 0.87)
            ++crossfadeCalls;
    }
    EXPECT_GT (crossfadeCalls, 0) << scenario.name << " never reached the crossfade zone";
    expectSameState (*engine, *reference, scenario.name);
}

Controls fixed (double seconds, double ratio, int repeats) { return { seconds, ratio, repeats }; }
} // namespace

//==============================================================================
// The engine against the literal model, bit for bit, over long runs.

TEST (EngineExactness, MatchesLiteralModelBitForBit)
{
    // The optional values after the controls are, in order, the seeded write position, the sample
    // of the second prepare, the second rate and the sample of the direct rate write, with -1
    // meaning unused. The scenario at 2^31 starts 3000.25 slots before the limit; at 0.04 s a call
    // advances about 7520 / 0.04 / 48000 = 3.9 slots, so it crosses after some 770 samples.
    const std::vector<Scenario> scenarios {
        { "48k short segment, ten voices, unison speed", 48000.0, 260000,
          [] (std::int64_t) { return fixed (0.416, 1.0, 10); } },
        { "44.1k shortest segment, double speed, repeats stepping 1..10", 44100.0, 220000,
          [] (std::int64_t i) { return fixed (0.04, 2.0, 1 + static_cast<int> ((i / 20000) % 10)); } },
        { "96k longest free-running segment, half speed, from history", 96000.0, 200000,
          [] (std::int64_t) { return fixed (2.3565, 0.5, 10); }, 1.0e6 + 0.3 },
        { "48k 4 s segment, ratio 1.5, repeats 3 then 10 then 1", 48000.0, 180000,
          [] (std::int64_t i) { return fixed (4.0, 1.5, i < 60000 ? 3 : i < 120000 ? 10
                                                                                   : 1); }, 5.0e5 },
        { "48k gliding controls", 48000.0, 360000,
          GlidingControls { { { 0.04, 0.5, 10 }, { 4.0, 2.0, 1 }, { 0.416, 1.0, 5 }, { 2.3565, 0.7937005259840998, 10 }, { 1.0, 1.2599210498948732, 2 }, { 0.1, 1.0, 7 } },
                            30000,
                            48000.0 } },
        { "48k controls jumping every sample", 48000.0, 150000,
          [random = std::make_shared<TestRandom> (3)] (std::int64_t) {
              // Draws the length evenly on a logarithmic scale between 0.04 s and 4 s, and the
              // ratio below between 0.5 and 2.
              const double seconds = 0.04 * std::pow (100.0, random->uniform());
              const double ratio = 0.5 * std::pow (4.0, random->uniform());
              // The repeats run from -2 to 12, so values outside the valid 1 to 10 are compared as
              // well.
              return fixed (seconds, ratio, static_cast<int> (random->uniform() * 15.0) - 2);
          } },
        { "second prepare 48k to 96k", 48000.0, 240000,
          GlidingControls { { { 0.3, 1.0, 10 }, { 0.9, 0.6, 4 } }, 40000, 48000.0 }, -1.0, 120000, 96000.0 },
        { "second prepare 96k to 44.1k", 96000.0, 200000,
          [] (std::int64_t) { return fixed (0.2, 1.9, 6); }, -1.0, 90000, 44100.0 },
        { "slot numbers crossing 2^31", 48000.0, 120000,
          [] (std::int64_t) { return fixed (0.04, 0.8, 10); }, 2147483648.0 - 3000.25 },
        { "slot numbers past 2^33", 44100.0, 100000,
          [] (std::int64_t) { return fixed (0.6, 1.3, 10); }, 8589934592.0 + 17.5 },
        { "sample rate field changed without prepare", 48000.0, 120000,
          [] (std::int64_t) { return fixed (0.5, 1.0, 3); }, -1.0, -1, 44100.0, 60000 },
    };
    for (const auto& scenario : scenarios)
        runAgainstReference (scenario);
}

// Without a prepare both sides must still agree, and the input must not get through: the output
// stays within the 0.0005 bound of the noise.
TEST (EngineExactness, UnpreparedEngineMatchesModel)
{
    auto engine = makeEngine();
    auto reference = ReferenceEngine::make();
    TestRandom random (11);
    for (int i = 0; i < 50000; ++i)
    {
        const float in = testInput (i, random);
        const float expected = reference->process (in, 0.7, 1.0, 10);
        ASSERT_EQ (bitsOf (expected), bitsOf (engine->process (in, 0.7, 1.0, 10))) << "sample " << i;
        ASSERT_LE (std::abs (expected), 0.0005f) << "an unprepared engine outputs only noise";
    }
}

TEST (EngineExactness, CachedValuesEqualTheirFormulas)
{
    for (const double rate : { 48000.0, 44100.0, 96000.0 })
    {
        auto engine = makeEngine();
        engine->prepare (rate);
        for (int k = 1; k < 10; ++k)
        {
            // Voice k has a one-pole low-pass at 16000 * 0.88^k Hz: 14080 Hz for voice 1 and about
            // 5064 Hz for voice 9. The order of the factors and the shortened constant for two pi
            // have to stay as written, since more digits or another grouping can change the last
            // bits.
            const double a = std::exp (std::pow (opaque (0.88), k) * 16000 * (-6.2831853) / opaque (rate));
            EXPECT_EQ (bitsOf (1 - a), bitsOf (Engine::voiceLpWeight (*engine)[k])) << rate << " voice " << k;
        }
        for (int k = 0; k < 10; ++k)
        {
            // Voices 0 and 1 are at full level and each older one is 0.72 times the one before:
            // 0.72 for voice 2, 0.5184 for voice 3, about 0.072 for voice 9.
            const double target = k < 2 ? 1.0 : std::pow (opaque (0.72), k - 1);
            EXPECT_EQ (bitsOf (target), bitsOf (Engine::voiceTarget (*engine)[k])) << "voice " << k;
        }
    }

    // Corner points of the tone curve: segment lengths in falling order with the cutoff that
    // belongs to each.
    const double seconds[5] = { 2.3565, 2.1491, 1.3371, 0.5882, 0.416 };
    const double hz[5] = { 440, 490, 560, 1900, 20000 };
    const auto engine = makeEngine();
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (bitsOf (std::log (opaque (seconds[i]))), bitsOf (Engine::logToneSeconds (*engine)[i]));
        EXPECT_EQ (bitsOf (std::log (opaque (hz[i]))), bitsOf (Engine::logToneHz (*engine)[i]));
        // The compiler folds logarithms of literals with correct rounding; the run-time
        // library must agree on these, or a literal transcription would depend on folding.
        EXPECT_EQ (bitsOf (std::log (seconds[i])), bitsOf (std::log (opaque (seconds[i]))));
        EXPECT_EQ (bitsOf (std::log (hz[i])), bitsOf (std::log (opaque (hz[i]))));
    }
    // The same holds for the powers, whose exponents the compiler may see after unrolling.
    const double folded88[10] = { 1, 0.88, std::pow (0.88, 2), std::pow (0.88, 3), std::pow (0.88, 4), std::pow (0.88, 5),
                                  std::pow (0.88, 6), std::pow (0.88, 7), std::pow (0.88, 8), std::pow (0.88, 9) };
    const double folded72[10] = { 1, 0.72, std::pow (0.72, 2), std::pow (0.72, 3), std::pow (0.72, 4), std::pow (0.72, 5),
                                  std::pow (0.72, 6), std::pow (0.72, 7), std::pow (0.72, 8), std::pow (0.72, 9) };
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_EQ (bitsOf (folded88[k]), bitsOf (std::pow (opaque (0.88), opaque (k)))) << k;
        EXPECT_EQ (bitsOf (folded72[k]), bitsOf (std::pow (opaque (0.72), opaque (k)))) << k;
    }
}

// Makes one process call per segment length and recomputes from scratch what the engine holds
// afterwards. The lengths include the corner points of the tone curve, values between them and
// values beyond both ends.
TEST (EngineExactness, RememberedPerCallValuesEqualTheirFormulas)
{
    const double damping[4] = { 1.9615535504119261, 1.662952738883161, 1.1111358030178449, 0.39017995099339814 };
    const double tws[5] = { 2.3565, 2.1491, 1.3371, 0.5882, 0.416 };
    const double tys[5] = { 440, 490, 560, 1900, 20000 };
    for (const double rate : { 44100.0, 96000.0 })
    {
        auto engine = makeEngine();
        engine->prepare (rate);
        for (const double seconds : { 0.04, 0.3, 0.416, 0.5, 0.5882, 1.0, 1.3371, 2.0, 2.3565, 4.0, 30.0 })
        {
            engine->process (0.3f, seconds, 1.0, 10);
            const double sr = opaque (rate);
            // The tone curve ends at its outer points: 0.04 s is treated like 0.416 s, and 4 s and
            // 30 s like 2.3565 s. The slot rate further down uses the length without this clamp.
            const double s = std::min (2.3565, std::max (0.416, opaque (seconds)));
            const double ls = std::log (s);
            // Finds the section of the curve in which the length lies. For 1.0 s the logarithm is
            // 0, below that of 1.3371 and above that of 0.5882, so c is 2.
            int c = 3;
            if (ls >= std::log (opaque (2.1491)))
                c = 0;
            else if (ls >= std::log (opaque (1.3371)))
                c = 1;
            else if (ls >= std::log (opaque (0.5882)))
                c = 2;
            // Position within the section, measured in logarithms, from 0 at the longer end to 1
            // at the shorter one. For 1.0 s it is 0.2905 / 0.8212, about 0.354, and the next line,
            // interpolating between 560 and 1900 Hz, gives about 863 Hz.
            const double t = (std::log (opaque (tws[c])) - ls) / (std::log (opaque (tws[c])) - std::log (opaque (tws[c + 1])));
            const double toneHz = std::exp ((1 - t) * std::log (opaque (tys[c])) + t * std::log (opaque (tys[c + 1])));
            EXPECT_EQ (bitsOf (1 - std::exp (toneHz * (-6.2831853) / sr)), bitsOf (Engine::toneWeight (*engine))) << seconds;
            EXPECT_EQ (bitsOf (7520 / opaque (seconds)), bitsOf (Engine::nominalSlotRate (*engine))) << seconds;

            // Flutter is read after the call, so this matches only if the call computed its filter
            // from the flutter value it left behind.
            const double slotRate = (7520 / opaque (seconds)) * (1 + Engine::flutter (*engine));
            // Both limits are reached in this list. At 0.04 s the product is about 0.87 * 188000 =
            // 163560 and is cut to 0.45 times the sample rate; at 30 s it is about 218 and is
            // raised to 300.
            const double fAA = std::min (0.45 * sr, std::max (300.0, 0.87 * slotRate));
            const double g = std::tan (fAA * 3.14159265358979 / sr);
            EXPECT_EQ (bitsOf (fAA), bitsOf (Engine::aaKeyHz (*engine))) << seconds;
            EXPECT_EQ (bitsOf (g), bitsOf (Engine::aaG (*engine))) << seconds;
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ (bitsOf ((damping[i] + g) * g + 1), bitsOf (Engine::aaDenominator (*engine)[i])) << seconds << " stage " << i;
        }
    }
}

TEST (EngineExactness, ToneMemoFollowsEveryChangeOfSegmentLength)
{
    // Lengths that repeat, alternate and return, so the remembered tone weight is
    // reused, replaced and reused again; each call must match a fresh computation.
    auto engine = makeEngine();
    auto reference = ReferenceEngine::make();
    engine->prepare (48000.0);
    reference->prepare (48000.0);
    // nextafter gives the closest double above 0.5. A memo that compared lengths with a tolerance
    // would wrongly keep the old weight for it.
    const double lengths[] = { 1.0, 1.0, 0.5, 1.0, 0.5, 0.5, std::nextafter (0.5, 1.0), 0.5, 3.0, 0.3, 3.0 };
    TestRandom random (5);
    for (int i = 0; i < 100000; ++i)
    {
        // Each length is held for seven samples, so the eleven entries repeat every 77 samples and
        // both reuse and replacement happen many times.
        const double s = lengths[(i / 7) % 11];
        const float in = testInput (i, random);
        ASSERT_EQ (bitsOf (reference->process (in, s, 1.0, 4)), bitsOf (engine->process (in, s, 1.0, 4))) << i;
    }
}

namespace
{
// Feeds two prepared engines the same input, each with its own controls, and
// asserts that their outputs agree bit for bit.
void expectSameOutputs (ReverseEngine& first, ReverseEngine& second, int samples,
                        const std::function<Controls (int)>& firstControls,
                        const std::function<Controls (int)>& secondControls)
{
    // A failed ASSERT here leaves only this helper; the calling test carries on.
    TestRandom random (4);
    for (int i = 0; i < samples; ++i)
    {
        const float in = testInput (i, random);
        const auto a = firstControls (i);
        const auto b = secondControls (i);
        ASSERT_EQ (bitsOf (first.process (in, a.segmentSeconds, a.speedRatio, a.repeats)),
                   bitsOf (second.process (in, b.segmentSeconds, b.speedRatio, b.repeats)))
            << "sample " << i << ", repeats " << a.repeats << " against " << b.repeats;
    }
}
} // namespace

TEST (EngineExactness, TwoEnginesFedAlikeStayIdentical)
{
    auto first = makeEngine();
    auto second = makeEngine();
    first->prepare (48000.0);
    second->prepare (48000.0);
    // The length swings between 0.1 s and 0.5 s. The function depends on nothing but i, so both
    // engines get the same values although it is called separately for each.
    const auto gliding = [] (int i) { return fixed (0.3 + 0.2 * std::sin (i * 1e-4), 1.2, 7); };
    expectSameOutputs (*first, *second, 100000, gliding, gliding);
    // A copy is a full snapshot: it continues exactly like the original.
    auto copy = std::make_unique<ReverseEngine> (*first);
    // Both engines must advance in the same iteration. The copy was taken after the long run, so
    // its ring, filters, gains and random state all have to have come along for the outputs to
    // agree.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (bitsOf (first->process (0.1f, 0.4, 1.0, 3)), bitsOf (copy->process (0.1f, 0.4, 1.0, 3))) << i;
}

namespace
{
// Runs engine and model over the same samples, the engine in one block call, and reports the first
// sample where their outputs differ.
::testing::AssertionResult blockMatchesModel (ReverseEngine& engine, ReferenceEngine& model, const std::vector<float>& in,
                                              const std::vector<Controls>& controls)
{
    // The block call takes lengths and ratios as separate arrays with one entry per sample, but a
    // single repeat count, taken from the first entry of controls. The vector must therefore not
    // be empty and must be as long as the input.
    std::vector<double> seconds, ratios;
    for (const auto& c : controls)
    {
        seconds.push_back (c.segmentSeconds);
        ratios.push_back (c.speedRatio);
    }
    std::vector<float> wet (in.size());
    // The engine has processed the whole block before the comparison starts, so its state is that
    // of the block's end even when an early sample differs.
    engine.process (in.data(), wet.data(), static_cast<int> (in.size()), seconds.data(), ratios.data(), controls.front().repeats);
    for (size_t i = 0; i < in.size(); ++i)
    {
        const float expected = model.process (in[i], controls[i].segmentSeconds, controls[i].speedRatio, controls.front().repeats);
        if (bitsOf (expected) != bitsOf (wet[i]))
            return ::testing::AssertionFailure() << "sample " << i << " of the block: expected " << expected << ", got " << wet[i];
    }
    return ::testing::AssertionSuccess();
}

// A way for the second engine of a pair to start a run: keeping the first one's time, or not.
// The change is made to the engine and to its model alike.
struct PairStart
{
    const char* name;
    // Must make the same change to both arguments; changing only one would make the comparison
    // fail for reasons that have nothing to do with the pair call.
    std::function<void (ReverseEngine&, ReferenceEngine&)> change;
};
} // namespace

TEST (EngineExactness, PairMatchesTwoLiteralModelsWhetherOrNotTheyKeepTime)
{
    // Apart from the first, each entry makes the second engine differ from the first in one
    // respect, or in everything a separate run changes. Whatever the two engines still have in
    // common, each must behave exactly as if it ran alone, so every case is held against two
    // independent models.
    const std::vector<PairStart> starts {
        { "prepared together", [] (ReverseEngine&, ReferenceEngine&) {} },
        { "write positions apart", [] (ReverseEngine& e, ReferenceEngine& r) { Engine::writePos (e) += 0.25; r.writePos += 0.25; } },
        { "flutter one bit apart", [] (ReverseEngine& e, ReferenceEngine& r) { Engine::flutter (e) = r.flutter = std::nextafter (r.flutter, 1.0); } },
        { "random generators one draw apart", [] (ReverseEngine& e, ReferenceEngine& r) { Engine::rngState (e) = r.rngState = r.rngState * 1664525u + 1013904223u; } },
        { "one voice gain apart", [] (ReverseEngine& e, ReferenceEngine& r) { Engine::voiceGain (e)[3] = r.voiceGain[3] = 0.5; } },
        { "sample rate field apart", [] (ReverseEngine& e, ReferenceEngine& r) { Engine::sampleRate (e) = r.sampleRate = 44100.0; } },
        { "gain smoothing apart", [] (ReverseEngine& e, ReferenceEngine& r) { Engine::gainCoeff (e) = r.gainCoeff = 0.01; } },
        { "output smoothing apart, time kept", [] (ReverseEngine& e, ReferenceEngine& r) { Engine::outCoeff (e) = r.outCoeff = 0.3; } },
        { "second engine ran alone for a while", [] (ReverseEngine& e, ReferenceEngine& r) {
             TestRandom random (21);
             // The block is processed by engine and model before the pair run begins, so the
             // second engine enters it with another write position, other gains and other filter
             // states.
             std::vector<float> in;
             for (int i = 0; i < 3000; ++i)
                 in.push_back (testInput (i, random));
             ASSERT_TRUE (blockMatchesModel (e, r, in, std::vector<Controls> (in.size(), fixed (0.3, 1.4, 6))));
         } },
    };

    // Glides and jumps of every control, crossfades in every segment, blocks of many lengths.
    GlidingControls controls { { { 0.05, 1.5, 10 }, { 0.3, 0.8, 3 }, { 1.2, 1.0, 1 }, { 0.7, 2.0, 10 } }, 20000, 48000.0 };
    // One round of the seven lengths covers 1714 samples, so the block borders fall at different
    // places within the segments as the run goes on.
    const int blockLengths[] = { 1, 5, 64, 129, 512, 3, 1000 };

    for (const auto& start : starts)
    {
        SCOPED_TRACE (start.name);
        auto engines = std::make_unique<ReverseEngine[]> (2);
        std::unique_ptr<ReferenceEngine> models[2] { ReferenceEngine::make(), ReferenceEngine::make() };
        for (size_t ch = 0; ch < 2; ++ch)
        {
            engines[ch].prepare (48000.0);
            models[ch]->prepare (48000.0);
            // Both engines start at the same write position but with different ring contents, so
            // mixing up the channels would show.
            seedHistory (engines[ch], *models[ch], 2.0e5 + 0.5, 40 + ch);
        }
        // The change comes after prepare and seeding, which would overwrite a changed write
        // position, gain or coefficient.
        start.change (engines[1], *models[1]);

        TestRandom random[2] { TestRandom (1), TestRandom (2) };
        std::int64_t i = 0;
        for (int b = 0; i < 120000; ++b)
        {
            const int length = blockLengths[b % 7];
            std::vector<float> in[2], wet[2];
            std::vector<double> seconds, ratios;
            std::vector<Controls> blockControls;
            // The sample index advances together with n, so the run ends with the block that
            // reaches 120000 and may go slightly past it.
            for (int n = 0; n < length; ++n, ++i)
            {
                blockControls.push_back (controls (i));
                seconds.push_back (blockControls.back().segmentSeconds);
                ratios.push_back (blockControls.back().speedRatio);
                for (int ch = 0; ch < 2; ++ch)
                    in[ch].push_back (testInput (i, random[ch]) * (ch == 0 ? 1.0f : -0.7f));
            }
            // The repeat count is fixed for a whole block. The models get the same value for each
            // sample even when the control moves to another target in the middle of the block.
            const int repeats = blockControls.front().repeats;
            wet[0].resize (in[0].size());
            wet[1].resize (in[1].size());
            // Handles both channels in one call with shared lengths, ratios and repeats; input,
            // output and state belong to each engine separately.
            ReverseEngine::processPair (engines[0], engines[1], { in[0].data(), in[1].data() }, { wet[0].data(), wet[1].data() },
                                        length, seconds.data(), ratios.data(), repeats);

            for (int n = 0; n < length; ++n)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto& c = blockControls[static_cast<size_t> (n)];
                    const float expected = models[ch]->process (in[ch][static_cast<size_t> (n)], c.segmentSeconds, c.speedRatio, repeats);
                    // At this point i already stands behind the block, so i - length + n is the
                    // index of the sample in the run.
                    ASSERT_EQ (bitsOf (expected), bitsOf (wet[ch][static_cast<size_t> (n)]))
                        << "channel " << ch << ", sample " << (i - length + n) << " (block of " << length << ")";
                }
        }
        expectSameState (engines[0], *models[0], "first engine");
        expectSameState (engines[1], *models[1], "second engine");
    }
}

//==============================================================================
// Write path.

TEST (EngineWritePath, BufferSecondsAnchorsAndClamps)
{
    // The clock value is clamped to 0 to 1. The five corner lengths sit at multiples of 0.25, the
    // longest at 0.
    EXPECT_EQ (2.3565, ReverseEngine::bufferSeconds (-1.0));
    EXPECT_EQ (2.3565, ReverseEngine::bufferSeconds (0.0));
    EXPECT_EQ (0.416, ReverseEngine::bufferSeconds (1.0));
    EXPECT_EQ (0.416, ReverseEngine::bufferSeconds (2.0));
    EXPECT_NEAR (2.1491, ReverseEngine::bufferSeconds (0.25), 1e-12);
    EXPECT_NEAR (1.3371, ReverseEngine::bufferSeconds (0.5), 1e-12);
    EXPECT_NEAR (0.5882, ReverseEngine::bufferSeconds (0.75), 1e-12);
    // Geometric interpolation: halfway between two anchors is their geometric mean.
    EXPECT_NEAR (std::sqrt (1.3371 * 0.5882), ReverseEngine::bufferSeconds (0.625), 1e-12);

    double previous = ReverseEngine::bufferSeconds (0.0);
    for (int i = 1; i <= 1000; ++i)
    {
        // A higher clock value must never give a longer segment; equal neighbours are allowed.
        const double s = ReverseEngine::bufferSeconds (i / 1000.0);
        EXPECT_LE (s, previous) << "longer segment at clock " << i / 1000.0;
        EXPECT_EQ (bitsOf (ReferenceEngine::bufferSeconds (i / 1000.0)), bitsOf (s));
        previous = s;
    }
}

// Slots are filled with a value the quantiser can never produce, to see which ones a call writes.
class EngineSlots : public ::testing::Test
{
protected:
    // The largest value the quantiser writes is 394 / 512, about 0.77, so a slot that holds 1
    // cannot have been written since it was marked.
    static constexpr float kUnwritten = 1.0f;

    void SetUp() override
    {
        engine = makeEngine();
        engine->prepare (48000.0);
        // Must follow prepare, which sets the ring to zero.
        for (auto& slot : Engine::ring (*engine))
            slot = kUnwritten;
    }

    // Runs one call and returns the values it wrote, in slot order, checking that
    // nothing near the crossed range was touched; the slots are then marked unwritten again.
    std::vector<float> writtenBy (float in, double segmentSeconds)
    {
        // A call that moves the write position from 2.6 to 6.5 crosses slots 3, 4, 5 and 6: the
        // slot at the old position is left out and the one at the new position is included.
        const auto before = static_cast<std::int64_t> (std::floor (Engine::writePos (*engine)));
        engine->process (in, segmentSeconds, 1.0, 1);
        const auto after = static_cast<std::int64_t> (std::floor (Engine::writePos (*engine)));
        std::vector<float> written;
        for (auto j = before - 16; j <= after + 16; ++j)
        {
            // Near the start j is negative; ringIndex maps slot -16, for example, to 120304, so
            // the margin before slot 0 is checked at the end of the ring.
            auto& slot = Engine::ring (*engine)[ReverseEngine::ringIndex (j)];
            if (j > before && j <= after)
                written.push_back (slot);
            else
                EXPECT_EQ (kUnwritten, slot) << "slot " << j << " outside the crossed range was written";
            slot = kUnwritten;
        }
        return written;
    }

    std::unique_ptr<ReverseEngine> engine;
};

TEST_F (EngineSlots, QuantiserTable)
{
    // The expected values follow tanh (1.3 * x) / 1.3, rounded to the nearest 1/512. For 0.5 that
    // is 0.4398 * 512 = 225.2, so 225; for very large input 512 / 1.3 = 393.8 gives the limit of
    // 394. Even 0.001 gives 0.512 and so rounds up to one step.
    const struct
    {
        float in;
        float expected;
    } cases[] = {
        { 0.0f, 0.0f },
        { 0.001f, 1.0f / 512 },
        { -0.001f, -1.0f / 512 },
        { 0.5f, 225.0f / 512 },
        { -0.5f, -225.0f / 512 },
        { 1.0f, 0.662109375f },
        { -1.0f, -0.662109375f },
        { 10.0f, 394.0f / 512 },
        { -10.0f, -394.0f / 512 },
        { 1.0e30f, 394.0f / 512 },
    };
    for (const auto& c : cases)
    {
        // At 0.04 s a call crosses several slots, so the list is not empty and each of the written
        // values can be checked.
        const auto written = writtenBy (c.in, 0.04);
        ASSERT_FALSE (written.empty());
        for (const float q : written)
            EXPECT_EQ (c.expected, q) << "input " << c.in;
    }
}

TEST_F (EngineSlots, FirstCrossingWritesSlotOneAndSlotZeroStaysClear)
{
    // At 48 kHz and 2.3565 s a call advances about 0.066 slots: the first calls write nothing.
    EXPECT_TRUE (writtenBy (0.5f, 2.3565).empty());
    // With about 0.066 slots per call it takes some 15 calls to pass position 1. At that moment
    // slot 1 must have been written and slot 2 not yet.
    while (Engine::writePos (*engine) < 1.0)
        engine->process (0.5f, 2.3565, 1.0, 1);
    EXPECT_EQ (225.0f / 512, Engine::ring (*engine)[1]);
    EXPECT_EQ (kUnwritten, Engine::ring (*engine)[2]);
    // Two segments are 15040 slots, well short of the 120320 after which writing would come round
    // to slot 0.
    while (Engine::writePos (*engine) < 2.0 * 7520)
        engine->process (0.5f, 0.04, 1.0, 1);
    EXPECT_EQ (kUnwritten, Engine::ring (*engine)[0]) << "slot 0 is only reached after a whole ring";
}

TEST_F (EngineSlots, SlotsPerCallAtLongAndShortSegments)
{
    int writingCalls = 0;
    const int calls = 48000;
    for (int i = 0; i < calls; ++i)
    {
        const auto written = writtenBy (0.25f, 2.3565);
        EXPECT_LE (written.size(), 1u);
        writingCalls += static_cast<int> (written.size());
    }
    // 7520 / 2.3565 slots per second, one second of calls: about one call in fifteen writes.
    EXPECT_NEAR (7520.0 / 2.3565, writingCalls, 30.0);

    // At 0.04 s a call advances about 3.9 slots, so it crosses three or four whole positions. All
    // of them receive the same value: the input is held, not interpolated between calls.
    for (int i = 0; i < 10000; ++i)
    {
        const float in = static_cast<float> (std::sin (i * 0.37));
        const auto written = writtenBy (in, 0.04);
        ASSERT_TRUE (written.size() == 3 || written.size() == 4) << written.size();
        for (const float q : written)
            EXPECT_EQ (written.front(), q);
    }
}

TEST_F (EngineSlots, AbsurdSlotRateFillsTheRingWithoutHanging)
{
    // A vanishing segment length crosses ~10^11 slots in one call; only the last
    // ring's worth matters, and every slot ends up holding this call's value.
    engine->process (0.5f, 1e-12, 1.0, 1);
    for (const float slot : Engine::ring (*engine))
        ASSERT_EQ (225.0f / 512, slot);

    // Non-finite controls give some output and leave the engine usable after a prepare.
    for (const double seconds : { 0.0, -1.0, std::nan (""), HUGE_VAL })
        for (const double ratio : { std::nan (""), HUGE_VAL, -HUGE_VAL, 1e300 })
            engine->process (0.5f, seconds, ratio, 3);
    // The calls above may leave any state behind; this prepare has to be enough to get finite
    // output again.
    engine->prepare (48000.0);
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE (std::isfinite (engine->process (0.1f, 0.5, 1.0, 3)));
}

TEST (EngineWritePath, RingIndexIsTheNonNegativeResidue)
{
    // The remainder operator of C++ takes the sign of the dividend, so -1 would give -1 and index
    // memory before the ring; the function must return 120319 instead. For 2^31 the value is
    // 2147483648 - 17848 * 120320 = 12288.
    const struct
    {
        std::int64_t slot;
        int index;
    } cases[] = {
        { 0, 0 },
        { 1, 1 },
        { 120319, 120319 },
        { 120320, 0 },
        { -1, 120319 },
        { -120320, 0 },
        { -120321, 120319 },
        { 2147483648LL, 12288 },
        { -2147483648LL, 108032 },
        { 8589934592LL, 49152 },
        { INT64_MAX, static_cast<int> (INT64_MAX % 120320) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.index, ReverseEngine::ringIndex (c.slot)) << c.slot;

    // slotAt rounds down, not towards zero, so -0.5 belongs to slot -1. Converting a NaN or an
    // infinity to an integer is undefined in C++, so these need defined results: 0 for NaN and a
    // value of the right sign for the infinities.
    EXPECT_EQ (-1, ReverseEngine::slotAt (-0.5));
    EXPECT_EQ (2147483648LL, ReverseEngine::slotAt (2147483648.75));
    EXPECT_EQ (0, ReverseEngine::slotAt (std::nan ("")));
    EXPECT_GT (ReverseEngine::slotAt (HUGE_VAL), 0);
    EXPECT_LT (ReverseEngine::slotAt (-HUGE_VAL), 0);
}

TEST (EngineWritePath, SegmentRemainderIsExactlyFmod)
{
    std::vector<double> values { 0.0, -0.0, 1e-300, 7519.999999999999, 7520.0, -7520.0, 15040.0, 22559.99, -22559.99,
                                 0x1p53 - 1.0, 0x1p53, -0x1p53, 1e300, -1e300, HUGE_VAL, -HUGE_VAL, std::nan ("") };
    // Whole multiples of a segment and their neighbours one bit away, at many magnitudes.
    for (std::int64_t m : { 1LL, 2LL, 3LL, 17LL, 1000LL, 285593LL, 1LL << 20, 1LL << 30, 1LL << 39 })
    {
        // A remainder found by multiplying with the reciprocal is most likely to go wrong right at
        // a multiple, where a rounding error can move the quotient to the next whole number.
        const double multiple = 7520.0 * static_cast<double> (m);
        for (const double x : { multiple, std::nextafter (multiple, 0.0), std::nextafter (multiple, HUGE_VAL) })
        {
            values.push_back (x);
            values.push_back (-x);
        }
    }
    TestRandom random (17);
    for (int i = 0; i < 200000; ++i)
    {
        // The exponents run from -10 to 59, so the values range from tiny fractions of a slot to
        // beyond 2^53, where a double no longer holds every whole number.
        const double x = std::ldexp (random.uniform(), static_cast<int> (random.uniform() * 70.0) - 10);
        values.push_back (random.uniform() < 0.5 ? -x : x);
    }
    // The rounded reciprocal of a segment lies above the exact one (fma gives the exact sign).
    EXPECT_GT (std::fma (opaque (1.0 / 7520.0), 7520.0, -1.0), 0.0);
    for (const double x : values)
    {
        // fmod keeps the sign of its first argument, so -7520 gives -0.0, and the bitwise
        // comparison demands that sign too. For infinities and NaN the result is NaN, whose bits
        // may vary, so there only the kind is checked.
        const double expected = std::fmod (x, 7520.0);
        const double actual = ReverseEngine::segmentRemainder (x);
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (actual)) << x;
        else
            ASSERT_EQ (bitsOf (expected), bitsOf (actual)) << std::hexfloat << x;
    }
}

TEST (EngineWritePath, VoiceSlotsAreTheSlotsUnderEachVoicePosition)
{
    // Each voice reads position - 7520 * k; the engine shares one floor among the voices
    // where that subtraction is exact, which must not change which slot is read.
    std::vector<double> positions { 0.0, 0.5, 67679.99999999999, 67680.0, 67680.00000000001, 75199.5, 0x1p53 - 1.0,
                                    0x1p53, 0x1p53 + 2.0, 1e17, -3.25, std::nextafter (67680.0, 0.0) };
    TestRandom random (29);
    for (int i = 0; i < 100000; ++i)
    {
        // Covers magnitudes up to 2^52. Of the two further positions per round, the second is
        // either exactly on a whole slot or as close below the next one as a double allows, where
        // a shared floor would most easily go wrong.
        const double x = std::ldexp (random.uniform(), static_cast<int> (random.uniform() * 50.0) + 3);
        positions.push_back (x);
        positions.push_back (std::floor (x) + (i % 2 == 0 ? 0.0 : std::nextafter (1.0, 0.0)));
    }
    for (const double position : positions)
    {
        int indices[10];
        ReverseEngine::voiceSlots (position, indices);
        for (int k = 0; k < 10; ++k)
        {
            // The reference takes the floor for each voice separately. Position 0.5 with voice 1
            // gives floor (-7519.5) = -7520, which the two-step remainder on the next line maps to
            // ring index 112800.
            const auto slot = static_cast<std::int64_t> (std::floor (position - 7520 * k));
            ASSERT_EQ ((slot % 120320 + 120320) % 120320, indices[k]) << std::hexfloat << position << " voice " << k;
        }
    }
}

TEST (EngineWritePath, SecondPrepareClearsTheRingButKeepsFilters)
{
    auto engine = makeEngine();
    engine->prepare (48000.0);
    TestRandom random (2);
    for (int i = 0; i < 50000; ++i)
        engine->process (testInput (i, random), 0.5, 1.0, 10);

    // A copy taken just before the prepare serves as the record of what must survive it.
    const auto before = std::make_unique<ReverseEngine> (*engine);
    engine->prepare (96000.0);

    EXPECT_EQ (96000.0, Engine::sampleRate (*engine));
    EXPECT_EQ (0.0, Engine::writePos (*engine));
    EXPECT_EQ (0.0, Engine::outState (*engine));
    for (const float slot : Engine::ring (*engine))
        ASSERT_EQ (0.0f, slot);
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_EQ (0.0, Engine::voiceLp (*engine)[k]);
        // Only the newest voice starts at full gain; the older ones fade in from zero after a
        // prepare.
        EXPECT_EQ (k == 0 ? 1.0 : 0.0, Engine::voiceGain (*engine)[k]);
    }
    // Makes sure the tone filter holds something, since the equality below would mean little if
    // the state were zero anyway.
    EXPECT_NE (0.0, Engine::toneState (*before));
    EXPECT_EQ (bitsOf (Engine::toneState (*before)), bitsOf (Engine::toneState (*engine)));
    for (int s = 0; s < 4; ++s)
    {
        EXPECT_EQ (bitsOf (Engine::svf (*before)[s].ic1eq), bitsOf (Engine::svf (*engine)[s].ic1eq));
        EXPECT_EQ (bitsOf (Engine::svf (*before)[s].ic2eq), bitsOf (Engine::svf (*engine)[s].ic2eq));
    }
    EXPECT_EQ (Engine::rngState (*before), Engine::rngState (*engine));
    EXPECT_EQ (bitsOf (Engine::flutter (*before)), bitsOf (Engine::flutter (*engine)));
    // The gains follow their targets with a time constant of 15 ms, 1440 samples at the new rate.
    // The line below is a one-pole low-pass at 12 kHz, whose weight at 96 kHz is about 0.54.
    EXPECT_DOUBLE_EQ (1.0 - std::exp (-1.0 / (96000.0 * 0.015)), Engine::gainCoeff (*engine));
    EXPECT_DOUBLE_EQ (1.0 - std::exp (-2.0 * 3.14159265358979 * 12000.0 / 96000.0), Engine::outCoeff (*engine));
}

TEST (EngineWritePath, PrepareRestartsOnlyTheFiltersWhoseStateIsNotANumber)
{
    // Filter state that is not a finite number never decays; after a prepare the engine plays
    // again. A finite state carries over the prepare untouched, as it always does.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* what;
        // Brings a running engine into a state that contains values that are not finite, either
        // through its normal calls or by setting a field directly.
        std::function<void (ReverseEngine&)> spoil;
    } cases[] = {
        { "run at 0 Hz", [] (ReverseEngine& e) { e.prepare (0.0); for (int i = 0; i < 2000; ++i) e.process (0.3f, 0.5, 1.0, 10); } },
        { "run at NaN Hz", [] (ReverseEngine& e) { e.prepare (nan); for (int i = 0; i < 2000; ++i) e.process (0.3f, 0.5, 1.0, 10); } },
        { "fed NaN", [] (ReverseEngine& e) { for (int i = 0; i < 2000; ++i) e.process (static_cast<float> (nan), 0.5, 1.0, 10); } },
        { "the tone low-pass at NaN", [] (ReverseEngine& e) { Engine::toneState (e) = nan; } },
        { "one integrator of one stage infinite", [] (ReverseEngine& e) { Engine::svf (e)[2].ic2eq = -inf; } },
        { "the first and last stages at NaN", [] (ReverseEngine& e) { Engine::svf (e)[0].ic1eq = nan; Engine::svf (e)[3].ic1eq = inf; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeEngine();
        engine->prepare (48000.0);
        TestRandom random (5);
        for (int i = 0; i < 50000; ++i)
            engine->process (testInput (i, random), 0.5, 1.0, 10);

        c.spoil (*engine);
        // Keeps the damaged state, from which the loop below decides what prepare had to clear and
        // what it had to keep.
        const auto spoilt = std::make_unique<ReverseEngine> (*engine);
        engine->prepare (48000.0);

        // The expected value is either exactly zero or the old value bit for bit, with nothing in
        // between.
        const auto expectRestartedOrKept = [] (double after, double before, bool restarted) {
            EXPECT_EQ (bitsOf (after), bitsOf (restarted ? 0.0 : before));
        };
        expectRestartedOrKept (Engine::toneState (*engine), Engine::toneState (*spoilt), ! std::isfinite (Engine::toneState (*spoilt)));
        for (int s = 0; s < 4; ++s)
        {
            SCOPED_TRACE ("stage " + std::to_string (s));
            const auto& before = Engine::svf (*spoilt)[s];
            // A stage is restarted as a whole: if one of its two integrators is not finite, both
            // go to zero. With ic2eq of stage 2 infinite, ic1eq of that stage is cleared as well,
            // while stages 0, 1 and 3 keep theirs.
            const bool restarted = ! (std::isfinite (before.ic1eq) && std::isfinite (before.ic2eq));
            expectRestartedOrKept (Engine::svf (*engine)[s].ic1eq, before.ic1eq, restarted);
            expectRestartedOrKept (Engine::svf (*engine)[s].ic2eq, before.ic2eq, restarted);
        }

        float loudest = 0.0f;
        // Two seconds of the test signal; the threshold on the loudest sample excludes an engine
        // that is finite only because it has gone silent or puts out nothing but its noise.
        for (int i = 0; i < 96000; ++i)
        {
            const float out = engine->process (testInput (i, random), 0.5, 1.0, 10);
            ASSERT_TRUE (std::isfinite (out)) << "sample " << i;
            loudest = std::max (loudest, std::abs (out));
        }
        EXPECT_GT (loudest, 0.1f) << "the engine plays again";
    }
}

//==============================================================================
// Voices.

TEST (EngineVoices, RepeatsAreClampedToOneThroughTen)
{
    const struct
    {
        int given;
        int same;
    } cases[] = { { 0, 1 }, { -5, 1 }, { 11, 10 }, { 100, 10 } };
    // The run must be long enough for the oldest voice to be heard. At 0.2 s, 120000 samples
    // advance about 94000 slots, more than the 9 * 7520 = 67680 that voice 9 needs.
    for (const auto& c : cases)
    {
        auto given = makeEngine();
        auto same = makeEngine();
        given->prepare (48000.0);
        same->prepare (48000.0);
        expectSameOutputs (
            *given, *same, 120000, [&] (int) { return fixed (0.2, 1.0, c.given); },
            [&] (int) { return fixed (0.2, 1.0, c.same); });
    }
}

TEST (EngineVoices, OlderVoicesStaySilentUntilTheirHistoryExists)
{
    // Voice k reads k segments back: after a prepare it meets written slots only
    // once the write position has passed 7520 * k.
    auto engine = makeEngine();
    engine->prepare (48000.0);
    // Write position at which the low-pass of each voice first left zero; 0 means not yet.
    double firstHeard[10] {};
    while (Engine::writePos (*engine) < 9.0 * 7520 + 7520)
    {
        engine->process (0.5f, 0.1, 1.0, 10);
        for (int k = 1; k < 10; ++k)
            if (firstHeard[k] == 0.0 && Engine::voiceLp (*engine)[k] != 0.0)
                firstHeard[k] = Engine::writePos (*engine);
    }
    // Within its segment a voice may start on slots that are still empty, so the bound leaves it
    // up to one full segment after the earliest possible position.
    for (int k = 1; k < 10; ++k)
    {
        EXPECT_GT (firstHeard[k], 7520.0 * k) << "voice " << k;
        EXPECT_LT (firstHeard[k], 7520.0 * k + 7520.0) << "voice " << k;
    }
    EXPECT_GT (firstHeard[3], 22560.0);
}

TEST (EngineVoices, FadedVoicesAreSkippedWithFrozenLowPass)
{
    auto engine = makeEngine();
    engine->prepare (48000.0);
    TestRandom random (8);
    std::int64_t i = 0;
    // About 313000 slots pass here, so every voice has history and its gain has settled. For voice
    // 9 the target is 0.72^8, about 0.072, just above the limit asserted next.
    for (; i < 200000; ++i)
        engine->process (testInput (i, random), 0.1, 1.0, 10);
    ASSERT_GT (Engine::voiceGain (*engine)[9], 0.07);

    // Drop to one voice: voices 1..9 fade, are still filtered while audible,
    // and freeze once their gain falls below 1e-4.
    std::int64_t frozenAt[10] {};
    double kept[10] {};
    for (std::int64_t n = 0; n < 20000; ++n, ++i)
    {
        // The state from before the call is needed because the gain is known only after it: in the
        // very call in which the gain drops below 1e-4 the low-pass must already stand still.
        double lpBefore[10];
        std::memcpy (lpBefore, Engine::voiceLp (*engine), sizeof lpBefore);
        engine->process (testInput (i, random), 0.1, 1.0, 1);
        for (int k = 1; k < 10; ++k)
        {
            if (Engine::voiceGain (*engine)[k] >= 1e-4)
                continue;
            // Zero can serve as the mark for not yet frozen because no gain can fall below the
            // limit in the first call; the smallest still starts at about 0.07.
            if (frozenAt[k] == 0)
            {
                frozenAt[k] = n;
                kept[k] = lpBefore[k];
            }
            EXPECT_EQ (bitsOf (kept[k]), bitsOf (Engine::voiceLp (*engine)[k])) << "voice " << k << " moved while skipped";
        }
    }
    // From gain 1 a 15 ms smoother takes ln(10^4) * 15 ms, about 138 ms, to fall below 1e-4.
    EXPECT_NEAR (std::log (1e4) * 0.015 * 48000.0, static_cast<double> (frozenAt[1]), 48.0);
    // Each step down in level starts the fade 0.72 times lower and saves about 0.33 * 720 = 237
    // samples: voice 2 freezes after about 6395 samples and voice 9 after about 4739.
    for (int k = 2; k < 10; ++k)
        EXPECT_LT (frozenAt[k], frozenAt[k - 1]) << "quieter voices go silent sooner";
}

// Fills the ring with one value by feeding an input that quantises to it.
class EngineSteadyRing : public ::testing::Test
{
protected:
    static constexpr float kLevel = 0.25f; // 128 / 512

    void fill (ReverseEngine& engine, double seconds, double ratio)
    {
        // Inverts the saturation of the write path, tanh (1.3 * x) / 1.3. The input is about
        // 0.2594, which comes out as 0.25, a whole number of quantiser steps.
        const float in = static_cast<float> (std::atanh (1.3 * kLevel) / 1.3);
        while (Engine::writePos (engine) < 2.0 * 7520)
            engine.process (in, seconds, ratio, 1);
        // The ring is filled only as far as the write position has come, so slots beyond that
        // still hold zero.
        for (const float slot : Engine::ring (engine))
            ASSERT_TRUE (slot == kLevel || slot == 0.0f);
    }
};

TEST_F (EngineSteadyRing, UnitySpeedSwellsBySqrtTwoInTheCrossfade)
{
    auto engine = makeEngine();
    engine->prepare (48000.0);
    fill (*engine, 0.416, 1.0);
    const float in = static_cast<float> (std::atanh (1.3 * kLevel) / 1.3);

    // One full segment: flat at 1.35 x level outside the zone, a sqrt(2) swell near p = 0.935.
    double peak = 0.0, peakPhase = 0.0;
    const double start = Engine::writePos (*engine);
    // Runs for exactly one segment, so the crossfade is passed once and the peak is that of a
    // single swell.
    while (Engine::writePos (*engine) < start + 7520)
    {
        const double out = engine->process (in, 0.416, 1.0, 1);
        const double p = std::fmod (Engine::writePos (*engine), 7520.0) / 7520.0;
        // The flat part is checked well away from the crossfade, which starts at 0.87 and whose
        // end lies at the beginning of the next segment.
        if (p > 0.2 && p < 0.85)
        {
            ASSERT_NEAR (1.35 * kLevel, out, 0.002) << "DC gain at p " << p;
        }
        if (out > peak)
        {
            peak = out;
            peakPhase = p;
        }
    }
    // In the middle of the crossfade, at (0.87 + 1) / 2 = 0.935, both read points have a gain of
    // about 0.707. They read the same constant level, so the parts add up to 1.414 times the
    // normal output, here about 0.477 instead of 0.3375.
    EXPECT_NEAR (1.35 * kLevel * std::sqrt (2.0), peak, 0.003);
    EXPECT_NEAR (0.935, peakPhase, 0.01);
}

TEST (EngineColour, ToneAndAntiAliasCutoffs)
{
    auto engine = makeEngine();
    engine->prepare (48000.0);
    // Works the cutoff back out of the filter weight, w = 1 - exp (-2 pi f / rate), after one call
    // with the given length.
    const auto toneHz = [&] (double seconds) {
        engine->process (0.0f, seconds, 1.0, 1);
        return -std::log (1.0 - Engine::toneWeight (*engine)) * 48000.0 / 6.2831853;
    };
    // The rows for 10 s and 0.04 s lie beyond the ends of the curve and must give the same cutoff
    // as its end points. The last two lie between corner points and check the logarithmic
    // interpolation.
    const struct
    {
        double seconds, hz, tolerance;
    } tone[] = {
        { 2.3565, 440, 1e-6 },
        { 10.0, 440, 1e-6 },
        { 2.1491, 490, 1e-6 },
        { 1.3371, 560, 1e-6 },
        { 0.5882, 1900, 1e-5 },
        { 0.416, 20000, 1e-4 },
        { 0.04, 20000, 1e-4 },
        { 1.0, 862.74, 0.01 },
        { 0.5, 5730.84, 0.01 },
    };
    for (const auto& c : tone)
        EXPECT_NEAR (c.hz, toneHz (c.seconds), c.tolerance) << c.seconds << " s";

    // The anti-alias cutoff follows the slot rate (flutter moves it by well under 1 %).
    const struct
    {
        // The expected frequency is 0.87 * 7520 divided by the length: 6542.4 / 0.416, for
        // example, is about 15727 Hz. The tolerance of 1 % leaves room for flutter.
        double seconds, hz;
    } antiAlias[] = { { 2.3565, 2776 }, { 0.416, 15727 }, { 4.0, 1636 } };
    for (const auto& c : antiAlias)
    {
        engine->process (0.0f, c.seconds, 1.0, 1);
        EXPECT_NEAR (c.hz, Engine::aaKeyHz (*engine), c.hz * 0.01) << c.seconds << " s";
    }
    // The uncapped value would be about 163560 Hz, so flutter cannot bring it below the cap and
    // the comparison can be exact.
    engine->process (0.0f, 0.04, 1.0, 1);
    EXPECT_EQ (21600.0, Engine::aaKeyHz (*engine)) << "capped at 0.45 x sample rate";
    engine->process (0.0f, 30.0, 1.0, 1);
    EXPECT_EQ (300.0, Engine::aaKeyHz (*engine)) << "floor for slot rates below about 345 per second";
    const double g = Engine::aaG (*engine);
    engine->process (0.0f, 30.0, 1.0, 1);
    EXPECT_EQ (bitsOf (std::tan (opaque (300.0) * 3.14159265358979 / opaque (48000.0))), bitsOf (g));
}

TEST (EngineColour, SilentInputGivesOnlyBoundedNoise)
{
    auto engine = makeEngine();
    engine->prepare (48000.0);
    double sum = 0.0, sumSquares = 0.0;
    const int calls = 200000;
    for (int i = 0; i < calls; ++i)
    {
        // Silence is quantised to exactly zero, so the voices add nothing and what remains is the
        // noise added to the output, whose peak the next line bounds.
        const float out = engine->process (0.0f, 0.416, 1.0, 10);
        ASSERT_LE (std::abs (out), 0.0005f);
        sum += out;
        sumSquares += out * out;
    }
    // Uniform on [-0.0005, 0.0005): mean 0, rms 0.0005 / sqrt(3).
    EXPECT_NEAR (0.0, sum / calls, 1e-5);
    // An rms of about 0.000289 over 200000 calls gives the mean a standard error near 6.5e-7, so
    // the tolerance of 1e-5 is wide for chance but still reveals an offset or a wrong noise level.
    EXPECT_NEAR (0.0005 / std::sqrt (3.0), std::sqrt (sumSquares / calls), 1e-5);
}
