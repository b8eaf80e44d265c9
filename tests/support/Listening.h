#pragma once

// What the effect is listened to with: two mono sources at 48 kHz, each with its loudest sample at
// -6 dBFS as on a mixed track with headroom, a way to play one through the processor, and the level
// measures that hold the factory sounds to the dry source's loudness. Always the same samples: the
// noise is seeded.
//
// - "loop": two bars of kick, snare and hats with a plucked line at 120 BPM, repeated.
// - "tone": a sine rising four octaves every eight seconds with short noise bursts over it, every
//   second: a sustained source, with no gaps between hits for the repeats to fill.

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::listen
{
constexpr double kLoopRate = 48000.0;
constexpr double kLoopBpm = 120.0;
constexpr float kLoopPeak = 0.5f; // -6 dBFS
// How long a source plays through a sound to measure its levels: the loudness is taken over the
// second half, once the longest sound's repeats have all come in.
constexpr double kLevelSeconds = 24.0;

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

// Scales the samples so that the loudest one sits at kLoopPeak.
inline void normalisePeak (std::vector<float>& samples)
{
    float peak = 0.0f;
    for (const float x : samples)
        peak = std::max (peak, std::abs (x));
    if (peak > 0.0f)
        for (auto& x : samples)
            x *= kLoopPeak / peak;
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

    normalisePeak (out);
    return out;
}

// `numSamples` samples of the tone with its noise bursts (mono).
inline std::vector<float> toneAndNoise (int numSamples)
{
    using namespace detail;
    constexpr double sweepSeconds = 8.0, lowestHz = 110.0, octaves = 4.0;
    constexpr double burstEverySeconds = 1.0, burstSeconds = 0.15;

    std::vector<float> out ((size_t) numSamples);
    Noise noise;
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / kLoopRate;
        phase += kTwoPi * lowestHz * std::exp2 (octaves * std::fmod (t, sweepSeconds) / sweepSeconds) / kLoopRate;
        const double intoBurst = std::fmod (t, burstEverySeconds) / burstSeconds;
        const double hiss = intoBurst < 1.0 ? (0.5 - 0.5 * std::cos (kTwoPi * intoBurst)) * noise.next() : 0.0; // Hann-shaped
        out[(size_t) i] = (float) (0.5 * std::sin (phase) + 0.5 * hiss);
    }
    normalisePeak (out);
    return out;
}

// The sources by the id the listening tool takes.
struct Source
{
    const char* id;
    const char* description;
    std::vector<float> (*make) (int numSamples);
};

inline constexpr Source kSources[] = {
    { "loop", "drum loop and plucked tone, 120 BPM", drumLoop },
    { "tone", "rising tone with noise bursts", toneAndNoise },
};

inline const Source* findSource (std::string_view id)
{
    for (const auto& source : kSources)
        if (id == source.id)
            return &source;
    return nullptr;
}

// The mono source on both channels, played through the processor (its state already set) at the
// sources' rate in blocks of `blockSize` samples, as a host plays it.
inline juce::AudioBuffer<float> playThrough (QVProcessor& processor, const std::vector<float>& source, int blockSize = 512)
{
    const int numSamples = (int) source.size();
    processor.setPlayConfigDetails (2, 2, kLoopRate, blockSize);
    processor.prepareToPlay (kLoopRate, blockSize);

    juce::AudioBuffer<float> audio (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 0, source.data(), numSamples);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, std::min (blockSize, numSamples - start));
        processor.processBlock (block, midi);
    }
    return audio;
}

// How loud the effect plays a source. Loudness is the RMS of both channels from `measuredFrom` to the
// end, against the dry source's RMS over the same stretch (so that the repeats have come in before it
// is measured); the peak is the largest sample anywhere.
struct Levels
{
    double loudnessDb = 0.0; // against the dry source
    double peakDbfs = 0.0;
    int notFinite = 0; // samples that are NaN or infinite, left out of both
};

inline double decibels (double amplitude) { return 20.0 * std::log10 (std::max (amplitude, 1.0e-10)); }

inline Levels measureLevels (const juce::AudioBuffer<float>& output, const std::vector<float>& dry, int measuredFrom)
{
    Levels levels;
    double wetSquares = 0.0, drySquares = 0.0;
    float peak = 0.0f;
    for (int i = 0; i < output.getNumSamples(); ++i)
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
        {
            const float y = output.getSample (ch, i);
            if (! std::isfinite (y))
            {
                ++levels.notFinite;
                continue;
            }
            peak = std::max (peak, std::abs (y));
            if (i >= measuredFrom)
            {
                wetSquares += (double) y * y;
                drySquares += (double) dry[(size_t) i] * dry[(size_t) i];
            }
        }
    levels.loudnessDb = 10.0 * std::log10 (std::max (wetSquares, 1.0e-20) / std::max (drySquares, 1.0e-20));
    levels.peakDbfs = decibels (peak);
    return levels;
}
} // namespace qv::listen
