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
#include <numeric>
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

// Integrated loudness as ITU-R BS.1770-4 defines it, in LUFS, of the channels from sample `from` to
// the end: each channel K-weighted (a high shelf of about +4 dB above 1.5 kHz, then a high-pass near
// 38 Hz; the standard's coefficients for 48 kHz), mean squares over 400 ms blocks every 100 ms, summed
// over the channels, and averaged over the blocks that pass the absolute gate (-70 LUFS) and then the
// relative one (10 LU below the first average). The filters run from the start, so the measured
// stretch sees them settled. Samples that are not finite count as silence.
inline double integratedLoudness (const std::vector<const float*>& channels, int numSamples, int from)
{
    struct Biquad
    {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
        double process (double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    constexpr int blockLength = (int) (0.4 * kLoopRate), hop = blockLength / 4;
    const auto loudnessOf = [] (double meanSquare) { return -0.691 + 10.0 * std::log10 (std::max (meanSquare, 1.0e-20)); };

    std::vector<double> blockPower ((size_t) std::max (0, (numSamples - from - blockLength) / hop + 1), 0.0);
    std::vector<double> squares ((size_t) numSamples);
    for (const float* x : channels)
    {
        Biquad shelf { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
        Biquad highPass { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
        for (int i = 0; i < numSamples; ++i)
        {
            const double y = highPass.process (shelf.process (std::isfinite (x[i]) ? (double) x[i] : 0.0));
            squares[(size_t) i] = y * y;
        }
        for (size_t b = 0; b < blockPower.size(); ++b)
        {
            const auto first = squares.begin() + from + (std::ptrdiff_t) b * hop;
            blockPower[b] += std::accumulate (first, first + blockLength, 0.0) / blockLength;
        }
    }

    const auto gatedMean = [&] (double gate) {
        double sum = 0.0;
        int count = 0;
        for (const double power : blockPower)
            if (loudnessOf (power) > gate)
            {
                sum += power;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    return loudnessOf (gatedMean (loudnessOf (gatedMean (-70.0)) - 10.0));
}

// How loud the effect plays a source: the integrated loudness of its output from `measuredFrom` on
// (once the repeats have come in) against the dry source's over the same stretch, and the largest
// sample anywhere.
struct Levels
{
    double outputLufs = 0.0, dryLufs = 0.0;
    double loudnessDb = 0.0; // output against the dry source, in LU (dB)
    double peakDbfs = 0.0;
    int notFinite = 0; // samples that are NaN or infinite
};

inline Levels measureLevels (const juce::AudioBuffer<float>& output, const std::vector<float>& dry, int measuredFrom)
{
    const int numSamples = output.getNumSamples();
    Levels levels;
    float peak = 0.0f;
    std::vector<const float*> outputChannels, dryChannels;
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
    {
        outputChannels.push_back (output.getReadPointer (ch));
        dryChannels.push_back (dry.data());
        for (int i = 0; i < numSamples; ++i)
        {
            const float y = output.getSample (ch, i);
            if (std::isfinite (y))
                peak = std::max (peak, std::abs (y));
            else
                ++levels.notFinite;
        }
    }
    levels.outputLufs = integratedLoudness (outputChannels, numSamples, measuredFrom);
    levels.dryLufs = integratedLoudness (dryChannels, numSamples, measuredFrom);
    levels.loudnessDb = levels.outputLufs - levels.dryLufs;
    levels.peakDbfs = 20.0 * std::log10 (std::max (peak, 1.0e-10f));
    return levels;
}
} // namespace qv::listen
