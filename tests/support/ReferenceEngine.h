/*
 * Records the input into a ring of slots at a speed set by the segment length, reads it back in
 * reverse through up to ten voices, each a segment further back than the one before, then
 * low-passes their sum and adds a little noise. Each process call takes one sample and writes
 * before it reads, because the reads are placed relative to the new write position. prepare sets
 * the coefficients, so it comes first.
 */
#pragma once

// A slow, literal model of one channel of the reverse engine, for tests only.
// Every value is recomputed on every call, straight from the formulas, in their
// written order and types; nothing is cached and nothing is rearranged. Tests
// compare the real engine (and anything that drives it) against this bit for bit.

#include <cmath>
#include <cstdint>
#include <memory>

namespace qvtest
{
struct ReferenceEngine
{
    static constexpr long long segment = 7520;
    // The last voice reads less than ten segments back, so sixteen keep its material from being
    // overwritten.
    static constexpr long long ringLength = 16 * segment;

    float ring[ringLength] {};
    double writePos = 0.0;
    double sampleRate = 48000.0;
    double outState = 0.0;
    double outCoeff = 0.0;
    double ic1eq[4] {};
    double ic2eq[4] {};
    double toneState = 0.0;
    std::uint32_t rngState = 22222;
    double flutter = 0.0;
    double voiceLp[10] {};
    double voiceGain[10] {};
    double gainCoeff = 0.0;

    static std::unique_ptr<ReferenceEngine> make() { return std::make_unique<ReferenceEngine>(); }

    static double bufferSeconds (double clock)
    {
        static const double ys[5] = { 2.3565, 2.1491, 1.3371, 0.5882, 0.416 };
        if (clock <= 0)
            return 2.3565;
        if (clock >= 1)
            return 0.416;
        int i = 3;
        if (clock <= 0.25)
            i = 0;
        else if (clock <= 0.5)
            i = 1;
        else if (clock <= 0.75)
            i = 2;
        // Interpolates between the logarithms of two knots: clock 0.625 gives i = 2 and t = 0.5,
        // the geometric mean of 1.3371 and 0.5882, about 0.887 s.
        double t = (clock - 0.25 * i) / 0.25;
        return std::exp ((1 - t) * std::log (ys[i]) + t * std::log (ys[i + 1]));
    }

    // The generator, flutter, toneState and the ic1eq and ic2eq states carry on from before. Voice
    // 0 starts at full gain; the others fade in.
    void prepare (double sr)
    {
        sampleRate = sr;
        outCoeff = 1 - std::exp (-75398.22368615496 / sampleRate);
        gainCoeff = 1 - std::exp (-1 / (sampleRate * 0.015));
        writePos = 0;
        outState = 0;
        for (long long i = 0; i < ringLength; i++)
            ring[i] = 0;
        for (int k = 0; k < 10; k++)
            voiceLp[k] = 0;
        voiceGain[0] = 1;
        for (int k = 1; k < 10; k++)
            voiceGain[k] = 0;
    }

    // The remainder of a negative number is negative in C++, so a read from before the start needs
    // the second wrap: -1 lands on the last slot.
    float& slot (std::int64_t j) { return ring[((j % ringLength) + ringLength) % ringLength]; }
    double readAt (double x) { return (double) slot ((std::int64_t) std::floor (x)); }

    float process (float in, double segmentSeconds, double speedRatio, int repeats)
    {
        // Write path.
        rngState = rngState * 1664525u + 1013904223u;
        double u = (double) (rngState >> 8) * std::ldexp (1.0, -23) - 1;
        // A leaky sum of noise, bounded by 2e-5 / 5e-5 = 0.4, so slotRate stays positive and the
        // write position never moves back.
        flutter = 0.99995 * flutter + 2e-5 * u;
        double slotRate = (7520 / segmentSeconds) * (1 + flutter);
        double oldPos = writePos;
        double newPos = slotRate / sampleRate + oldPos;
        writePos = newPos;
        double y = std::tanh ((double) in * 1.3) / 1.3;
        float yf = (float) y;
        float q = std::floor (yf * 512.0f + 0.5f);
        q = q * 0.001953125f;
        // Fills each whole slot passed since the last call: none when the position stays within a
        // slot, several when it moves fast.
        for (std::int64_t j = (std::int64_t) std::floor (oldPos) + 1; j <= (std::int64_t) std::floor (newPos); j++)
            slot (j) = q;

        // Voices.
        double p = std::fmod (newPos, 7520.0) / 7520;
        int n = repeats;
        if (n < 1)
            n = 1;
        if (n > 10)
            n = 10;
        bool inCrossfade = p > 0.87;
        double sum = 0;
        for (int k = 0; k < 10; k++)
        {
            double target = 0;
            if (k < n)
                target = k <= 1 ? 1.0 : std::pow (0.72, k - 1);
            // The gain moves before the skip below, so a voice past the repeat count still fades
            // out instead of stopping dead.
            voiceGain[k] = (target - voiceGain[k]) * gainCoeff + voiceGain[k];
            if (k >= n && voiceGain[k] < 1e-4)
                continue;
            // The distance grows faster than the write position advances, so the read runs
            // backwards. At ratio 1 and p = 0.25 it is 3760 slots with 1880 written, which puts
            // the read 1880 slots before the segment's start.
            double d1 = std::fmod ((1 + speedRatio) * p * 7520, 7520.0);
            if (d1 < 0)
                d1 += 7520;
            double A = readAt (newPos - d1 - 7520 * k);
            double v = A;
            if (inCrossfade)
            {
                double x = (p - 0.87) / 0.13;
                // Measured from the coming boundary, so it starts out negative; adding a segment
                // keeps the read behind the write position. At ratio 1 and p = 0.95, -752 becomes
                // 6768.
                double d2 = std::fmod ((p - 1) * (1 + speedRatio) * 7520, 7520.0);
                if (d2 < 0)
                    d2 += 7520;
                double B = readAt (newPos - d2 - 7520 * k);
                v = A * std::cos (1.5707963267948966 * x) + B * std::sin (1.5707963267948966 * x);
            }
            double out = v;
            if (k >= 1)
            {
                double a = std::exp (std::pow (0.88, k) * 16000 * (-6.2831853) / sampleRate);
                voiceLp[k] = (v - voiceLp[k]) * (1 - a) + voiceLp[k];
                out = voiceLp[k];
            }
            sum = voiceGain[k] * out + sum;
        }

        // Colouring chain.
        static const double tws[5] = { 2.3565, 2.1491, 1.3371, 0.5882, 0.416 };
        static const double tys[5] = { 440, 490, 560, 1900, 20000 };
        double s = segmentSeconds;
        if (s < 0.416)
            s = 0.416;
        if (s > 2.3565)
            s = 2.3565;
        double ls = std::log (s);
        int c = 3;
        if (ls >= std::log (2.1491))
            c = 0;
        else if (ls >= std::log (1.3371))
            c = 1;
        else if (ls >= std::log (0.5882))
            c = 2;
        // Longer segments sound darker: 1.3371 s gives 560 Hz and 0.416 s gives 20 kHz. The clamp
        // above keeps t within 0 to 1 for longer synced lengths.
        double t = (std::log (tws[c]) - ls) / (std::log (tws[c]) - std::log (tws[c + 1]));
        double toneHz = std::exp ((1 - t) * std::log (tys[c]) + t * std::log (tys[c + 1]));
        double aTone = std::exp (toneHz * (-6.2831853) / sampleRate);
        toneState = (sum - toneState) * (1 - aTone) + toneState;

        // The cutoff follows the slot rate; the cap at 0.45 of the sample rate keeps the tangent
        // below its pole at one half.
        double fAA = std::fmin (0.45 * sampleRate, std::fmax (300, 0.87 * slotRate));
        double g = std::tan (fAA * 3.14159265358979 / sampleRate);
        static const double damping[4] = { 1.9615535504119261, 1.662952738883161, 1.1111358030178449, 0.39017995099339814 };
        double x = toneState;
        for (int i = 0; i < 4; i++)
        {
            double bp = ((x - ic2eq[i]) * g + ic1eq[i]) / ((damping[i] + g) * g + 1);
            double lp = g * bp + ic2eq[i];
            ic1eq[i] = 2 * bp - ic1eq[i];
            ic2eq[i] = 2 * lp - ic2eq[i];
            x = lp;
        }
        outState = (x - outState) * outCoeff + outState;

        // The second draw of each call, after the flutter's; swapping them would change both
        // sequences.
        rngState = rngState * 1664525u + 1013904223u;
        double w = (double) (rngState >> 9) * std::ldexp (1.0, -22) - 1;
        double noise = w * 5e-4;
        return (float) (noise + outState * 1.35);
    }
};
} // namespace qvtest
