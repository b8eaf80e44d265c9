/*
 * Takes up to two channels a block at a time through two engines, one per channel, with the
 * controls gliding towards the values given for that block. The glides carry over from one run to
 * the next, so prepare comes first and the blocks must follow in order. Each run also leaves the
 * tempo division it chose for the caller to read.
 */
#pragma once

#include "ParameterAccess.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace qvtest
{
// The parameters' plain values as one block reads them.
struct BlockValues
{
    float mix, clock, speed, volume, repeats, sync, bypass;

    static BlockValues of (const QVProcessor& p)
    {
        return { rawValue (p, "mix"), rawValue (p, "clock"), rawValue (p, "speed"), rawValue (p, "volume"),
                 rawValue (p, "repeats"), rawValue (p, "sync"), rawValue (p, "bypass") };
    }
};

// The block algorithm written out again from its description, every value recomputed per sample in
// the written order, driving two engines of its own: the processor's engine (to test the block code)
// or the literal engine model (the whole transcription the benchmarks measure against).
template <typename Engine>
class ReferenceBlock
{
public:
    int division = -1;

    // Length and mix start at their targets, while gain and ratio keep the values they had.
    void prepare (double rate, const BlockValues& v)
    {
        engines[0]->prepare (rate);
        engines[1]->prepare (rate);
        sampleRate = rate;
        logSeconds = std::log (Engine::bufferSeconds ((double) v.clock));
        mix = (double) v.mix;
    }

    void run (juce::AudioBuffer<float>& buffer, const BlockValues& v, std::optional<double> hostBpm)
    {
        double seconds = Engine::bufferSeconds ((double) v.clock);
        division = -1;

        if (v.sync > 0.5f)
        {
            const double bpm = (hostBpm.has_value() && *hostBpm > 1.0) ? *hostBpm : 120.0;
            int usable[9];
            int numUsable = 0;
            for (int i = 0; i < 9; ++i)
            {
                const double length = QVProcessor::kDivBeats[i] * 60.0 / bpm;
                if (length >= 0.04 && length <= 4.0)
                    usable[numUsable++] = i;
            }

            if (numUsable > 0)
            {
                // The clock spreads over the divisions that fit: with all nine usable, 0.5 gives
                // lround (8 * 0.5) = 4. If none fits, division stays -1 and the free length
                // stands.
                division = usable[std::lround ((double) (numUsable - 1) * (double) v.clock)];
                seconds = std::min (4.0, std::max (0.04, QVProcessor::kDivBeats[division] * 60.0 / bpm));
            }
        }

        const double logTarget = std::log (seconds);
        const double ratioTarget = std::pow (2.0, (double) v.speed / 12.0);
        const double vol = (double) v.volume;
        // Linear in decibels above the cut to silence: 0.5 gives 46 * 0.5 - 40 = -17 dB, and 1
        // gives +6 dB.
        const double gainTarget = vol < 0.02 ? 0.0 : std::pow (10.0, (46.0 * vol - 40.0) / 20.0);
        const double k1 = 1.0 - std::exp (-1.0 / (sampleRate * 1.05));
        const double k2 = 1.0 - std::exp (-1.0 / (sampleRate * 0.015));
        const double k3 = 1.0 - std::exp (-1.0 / (sampleRate * 0.13));

        if (v.bypass > 0.5f)
        {
            // The samples pass unchanged and the engines stand still; the gain jumps to its
            // target, so no ramp from an older volume is heard when bypass ends.
            gain = gainTarget;
            return;
        }

        const int n = buffer.getNumSamples();
        const int c = std::min (buffer.getNumChannels(), 2);
        const int repeats = (int) v.repeats;

        for (int i = 0; i < n; ++i)
        {
            // The length glides as a logarithm, so halving and doubling move alike. All four
            // values advance before the channel loop, which keeps both channels in step.
            logSeconds += (logTarget - logSeconds) * k1;
            ratio += (ratioTarget - ratio) * k3;
            mix += ((double) v.mix - mix) * k2;
            gain += (gainTarget - gain) * k2;
            const double s = std::exp (logSeconds);
            // The squares of the two gains sum to one; at 0.5 both are about 0.707.
            const double wetGain = std::sin (mix * 1.5707963267948966);
            const double dryGain = std::cos (mix * 1.5707963267948966);

            for (int ch = 0; ch < c; ++ch)
            {
                float* data = buffer.getWritePointer (ch);
                const float x = data[i];
                const float w = engines[ch]->process (x, s, ratio, repeats);
                data[i] = (float) (((double) w * wetGain + (double) x * dryGain) * gain);
            }
        }
    }

private:
    std::unique_ptr<Engine> engines[2] { std::make_unique<Engine>(), std::make_unique<Engine>() };
    double sampleRate = 0.0;
    double logSeconds = 0.0, mix = 0.5, gain = 1.0, ratio = 1.0;
};
} // namespace qvtest
