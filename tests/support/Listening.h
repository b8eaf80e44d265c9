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

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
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

namespace detail
{
// Kick, snare and hats at kLoopBpm, with a plucked line every third eighth when `withPluck` (mono).
inline std::vector<float> drumKit (int numSamples, bool withPluck)
{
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

        if (withPluck && eighth % 3 == 0)
            addPluck (out, start, notes[(eighth / 3) % 4], 0.35, noise);
    }

    normalisePeak (out);
    return out;
}
} // namespace detail

// `numSamples` samples of the loop (mono).
inline std::vector<float> drumLoop (int numSamples) { return detail::drumKit (numSamples, true); }

// The loop's drums alone (mono).
inline std::vector<float> drums (int numSamples) { return detail::drumKit (numSamples, false); }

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

// `numSamples` samples of synthetic speech (mono): syllables of a voiced buzz at a falling pitch
// through three vowel formants, each opened by a burst of hiss, in phrases of about two and a half
// seconds with pauses between them.
inline std::vector<float> speech (int numSamples)
{
    using namespace detail;
    // The first three formants of five vowels, in Hz.
    constexpr double vowels[5][3] = { { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 300, 870, 2240 },
                                      { 530, 1840, 2480 }, { 570, 840, 2410 } };
    constexpr double phraseSeconds = 2.5, pauseSeconds = 0.6;

    // A two-pole resonance at `hz` with `bandwidth` Hz, its peak gain near one.
    struct Formant
    {
        double y1 = 0.0, y2 = 0.0;
        double process (double x, double hz, double bandwidth)
        {
            const double r = std::exp (-kTwoPi * 0.5 * bandwidth / kLoopRate);
            const double y = (1.0 - r) * x + 2.0 * r * std::cos (kTwoPi * hz / kLoopRate) * y1 - r * r * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    std::vector<float> out ((size_t) numSamples, 0.0f);
    Noise noise;
    Formant formants[3];
    double phase = 0.0, hissPrevious = 0.0;
    int i = 0;
    while (i < numSamples)
    {
        const int phraseStart = i;
        const int phraseEnd = std::min (numSamples, i + (int) (phraseSeconds * kLoopRate));
        while (i < phraseEnd)
        {
            const int length = (int) ((0.16 + 0.1 * (0.5 + 0.5 * noise.next())) * kLoopRate);
            const auto& vowel = vowels[(size_t) ((noise.next() + 1.0) * 2.5) % 5];
            const int onset = (int) (0.04 * kLoopRate);
            for (int k = 0; k < length && i < numSamples; ++k, ++i)
            {
                const double intoPhrase = (double) (i - phraseStart) / (phraseSeconds * kLoopRate);
                const double pitch = 150.0 - 40.0 * intoPhrase;
                phase = std::fmod (phase + pitch / kLoopRate, 1.0);
                const double buzz = 1.0 - 2.0 * phase;
                const double hiss = noise.next();
                const double envelope = std::sin (0.5 * kTwoPi * k / length);

                double voiced = buzz;
                for (size_t f = 0; f < 3; ++f)
                    voiced = 4.0 * formants[f].process (voiced, vowel[f], 90.0 + 40.0 * (double) f);
                const double consonant = k < onset ? 0.6 * (hiss - hissPrevious) * (1.0 - (double) k / onset) : 0.0;
                hissPrevious = hiss;
                out[(size_t) i] = (float) (envelope * voiced + consonant);
            }
        }
        i = std::min (numSamples, i + (int) (pauseSeconds * kLoopRate));
    }
    normalisePeak (out);
    return out;
}

// `numSamples` samples of a bass line (mono): plucked, low-passed saw notes of E1 to D2 on the
// eighths at kLoopBpm, over a sine at the note's pitch.
inline std::vector<float> bassLine (int numSamples)
{
    using namespace detail;
    constexpr double notes[] = { 41.2, 41.2, 55.0, 41.2, 49.0, 41.2, 73.42, 61.74 };
    const int eighthLength = (int) (60.0 / kLoopBpm * 0.5 * kLoopRate);

    std::vector<float> out ((size_t) numSamples, 0.0f);
    double phase = 0.0, lowPassed = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const int eighth = i / eighthLength;
        const double t = (double) (i % eighthLength) / kLoopRate;
        const double hz = notes[(size_t) eighth % 8];
        phase = std::fmod (phase + hz / kLoopRate, 1.0);
        const double saw = 1.0 - 2.0 * phase;
        // The filter opens at each note and closes as it decays, as a plucked bass does.
        const double cutoff = 120.0 + 900.0 * std::exp (-t / 0.06);
        lowPassed += (1.0 - std::exp (-kTwoPi * cutoff / kLoopRate)) * (saw - lowPassed);
        const double envelope = std::min (1.0, t / 0.004) * std::exp (-t / 0.3);
        out[(size_t) i] = (float) (envelope * (lowPassed + 0.6 * std::sin (kTwoPi * phase)));
    }
    normalisePeak (out);
    return out;
}

// `numSamples` samples of a full mix (mono): the drums, the bass line, the plucked line and the
// speech, each at its own level as in a finished track.
inline std::vector<float> fullMix (int numSamples)
{
    const auto kit = drums (numSamples), bass = bassLine (numSamples), voice = speech (numSamples);
    auto out = drumLoop (numSamples); // the drums with the plucked line
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0.5f * out[i] + 0.2f * kit[i] + 0.55f * bass[i] + 0.45f * voice[i];
    detail::normalisePeak (out);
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
    { "speech", "synthetic speech in phrases", speech },
    { "bass", "bass line, E1 to D2", bassLine },
    { "drums", "drums alone, 120 BPM", drums },
    { "mix", "full mix: drums, bass, plucked line and speech", fullMix },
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
// the end, measured by libebur128 (K-weighting at the given rate, 400 ms blocks, the absolute and
// relative gates). Samples that are not finite count as silence; the measure is -inf for silence.
inline double integratedLoudness (const std::vector<const float*>& channels, int numSamples, int from,
                                  double sampleRate = kLoopRate)
{
    const auto numChannels = (unsigned int) channels.size();
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> meter (
        ebur128_init (numChannels, (unsigned long) sampleRate, EBUR128_MODE_I),
        [] (ebur128_state* state) { ebur128_destroy (&state); });
    if (meter == nullptr)
        return std::nan ("");

    // libebur128 takes interleaved frames; a second at a time keeps the copy small.
    const int framesPerCall = (int) sampleRate;
    std::vector<float> interleaved ((size_t) framesPerCall * numChannels);
    for (int start = from; start < numSamples; start += framesPerCall)
    {
        const int frames = std::min (framesPerCall, numSamples - start);
        for (int i = 0; i < frames; ++i)
            for (unsigned int ch = 0; ch < numChannels; ++ch)
            {
                const float x = channels[ch][start + i];
                interleaved[(size_t) i * numChannels + ch] = std::isfinite (x) ? x : 0.0f;
            }
        if (ebur128_add_frames_float (meter.get(), interleaved.data(), (size_t) frames) != EBUR128_SUCCESS)
            return std::nan ("");
    }
    double lufs = 0.0;
    return ebur128_loudness_global (meter.get(), &lufs) == EBUR128_SUCCESS ? lufs : std::nan ("");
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
