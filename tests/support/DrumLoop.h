#pragma once

// The listening loop: two bars of kick, snare and hats with a plucked line, at 120 BPM and 48 kHz,
// repeated for the whole length, its loudest sample at -6 dBFS as on a mixed track with headroom.
// The listening tool draws what the effect makes of it, and the factory sounds' checks render it
// through each sound. Always the same samples: the noise is seeded.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qv::listen
{
constexpr double kLoopRate = 48000.0;
constexpr double kLoopBpm = 120.0;
constexpr float kLoopPeak = 0.5f; // -6 dBFS

namespace detail
{
constexpr double kTwoPi = 6.283185307179586;

struct Noise
{
    std::uint32_t state = 1;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) * (1.0 / 8388608.0) - 1.0;
    }
};

// A Karplus-Strong string, plucked at `start`, ringing for up to two seconds.
inline void addPluck (std::vector<float>& out, int start, double hz, double level, Noise& noise)
{
    const int period = (int) std::lround (kLoopRate / hz);
    std::vector<double> line ((size_t) period);
    for (auto& x : line)
        x = noise.next();

    double previous = 0.0;
    for (int i = 0; start + i < (int) out.size() && i < (int) kLoopRate * 2; ++i)
    {
        const size_t k = (size_t) (i % period);
        const double y = line[k];
        line[k] = 0.996 * 0.5 * (y + previous);
        previous = y;
        out[(size_t) (start + i)] += (float) (level * y);
    }
}
} // namespace detail

// `numSamples` samples of the loop (mono).
inline std::vector<float> drumLoop (int numSamples)
{
    using namespace detail;
    std::vector<float> out ((size_t) numSamples, 0.0f);
    Noise noise;
    const double beat = 60.0 / kLoopBpm;
    const double notes[] = { 220.0, 261.63, 329.63, 196.0 };

    for (int eighth = 0; eighth * beat * 0.5 * kLoopRate < numSamples; ++eighth)
    {
        const int start = (int) std::lround (eighth * beat * 0.5 * kLoopRate);
        const bool onBeat = eighth % 2 == 0;
        const int beatInBar = (eighth / 2) % 4;

        double hatPrevious = 0.0;
        double kickPhase = 0.0;
        for (int i = 0; start + i < numSamples && i < (int) (beat * kLoopRate); ++i)
        {
            const double t = i / kLoopRate;
            double x = 0.0;

            const double n = noise.next();
            x += 0.15 * (n - hatPrevious) * std::exp (-t / 0.012);
            hatPrevious = n;

            if (onBeat && (beatInBar == 0 || beatInBar == 2))
            {
                kickPhase += kTwoPi * (48.0 + 110.0 * std::exp (-t / 0.03)) / kLoopRate;
                x += 0.9 * std::sin (kickPhase) * std::exp (-t / 0.22);
            }
            if (onBeat && (beatInBar == 1 || beatInBar == 3))
                x += 0.45 * n * std::exp (-t / 0.07) + 0.3 * std::sin (kTwoPi * 190.0 * t) * std::exp (-t / 0.09);

            out[(size_t) (start + i)] += (float) x;
        }

        if (eighth % 3 == 0)
            addPluck (out, start, notes[(eighth / 3) % 4], 0.35, noise);
    }

    float peak = 0.0f;
    for (const float x : out)
        peak = std::max (peak, std::abs (x));
    if (peak > 0.0f)
        for (auto& x : out)
            x *= kLoopPeak / peak;
    return out;
}
} // namespace qv::listen
