// Renders a synthesised drum loop with a plucked tone through the processor and draws what
// went in and what came out: waveform envelopes and spectrograms on one time axis, with the
// segment boundaries marked, so that the reversed grains can be seen.
//
//   quorvel-listen <output folder> [seconds]
//
// Writes listen_input.wav, listen_output.wav and listen.png into the folder. Exits with 1 when
// the output is silent or holds a sample that is not finite.

#include "PluginProcessor.h"
#include "ParameterAccess.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kBpm = 120.0;
constexpr double kTwoPi = 6.283185307179586;

struct Noise
{
    juce::uint32 state = 1;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) * (1.0 / 8388608.0) - 1.0;
    }
};

// A Karplus-Strong string, plucked at `start` for `length` samples.
void addPluck (std::vector<float>& out, int start, double hz, double level, Noise& noise)
{
    const int period = (int) std::lround (kRate / hz);
    std::vector<double> line ((size_t) period);
    for (auto& x : line)
        x = noise.next();

    double previous = 0.0;
    for (int i = 0; start + i < (int) out.size() && i < (int) kRate * 2; ++i)
    {
        const size_t k = (size_t) (i % period);
        const double y = line[k];
        line[k] = 0.996 * 0.5 * (y + previous);
        previous = y;
        out[(size_t) (start + i)] += (float) (level * y);
    }
}

// Two bars of kick, snare, hats and a plucked line, repeated for the whole length.
std::vector<float> drumLoop (int numSamples)
{
    std::vector<float> out ((size_t) numSamples, 0.0f);
    Noise noise;
    const double beat = 60.0 / kBpm;
    const double notes[] = { 220.0, 261.63, 329.63, 196.0 };

    for (int eighth = 0; eighth * beat * 0.5 * kRate < numSamples; ++eighth)
    {
        const int start = (int) std::lround (eighth * beat * 0.5 * kRate);
        const bool onBeat = eighth % 2 == 0;
        const int beatInBar = (eighth / 2) % 4;

        double hatPrevious = 0.0;
        double kickPhase = 0.0;
        for (int i = 0; start + i < numSamples && i < (int) (beat * kRate); ++i)
        {
            const double t = i / kRate;
            double x = 0.0;

            const double n = noise.next();
            x += 0.15 * (n - hatPrevious) * std::exp (-t / 0.012);
            hatPrevious = n;

            if (onBeat && (beatInBar == 0 || beatInBar == 2))
            {
                kickPhase += kTwoPi * (48.0 + 110.0 * std::exp (-t / 0.03)) / kRate;
                x += 0.9 * std::sin (kickPhase) * std::exp (-t / 0.22);
            }
            if (onBeat && (beatInBar == 1 || beatInBar == 3))
                x += 0.45 * n * std::exp (-t / 0.07) + 0.3 * std::sin (kTwoPi * 190.0 * t) * std::exp (-t / 0.09);

            out[(size_t) (start + i)] += (float) x;
        }

        if (eighth % 3 == 0)
            addPluck (out, start, notes[(eighth / 3) % 4], 0.35, noise);
    }
    return out;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), kRate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

void drawWaveform (juce::Graphics& g, juce::Rectangle<int> area, const float* samples, int numSamples, juce::Colour colour)
{
    g.setColour (juce::Colour (0xff101418));
    g.fillRect (area);
    const int mid = area.getCentreY();
    const double half = area.getHeight() * 0.5 - 2.0;
    g.setColour (colour);
    for (int x = 0; x < area.getWidth(); ++x)
    {
        const int from = (int) ((long long) x * numSamples / area.getWidth());
        const int to = (int) ((long long) (x + 1) * numSamples / area.getWidth());
        float lo = 0.0f, hi = 0.0f;
        for (int i = from; i < to; ++i)
        {
            lo = std::min (lo, samples[i]);
            hi = std::max (hi, samples[i]);
        }
        g.drawVerticalLine (area.getX() + x, (float) (mid - hi * half), (float) (mid - lo * half + 1.0));
    }
}

// Log-magnitude spectrogram up to 10 kHz, on a logarithmic frequency axis from 40 Hz: one Hann-windowed
// 2048-point transform per pixel column.
void drawSpectrogram (juce::Graphics& g, juce::Rectangle<int> area, const float* samples, int numSamples)
{
    constexpr int order = 11;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> hann ((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    // The transform needs room for twice its size: samples in, magnitudes out.
    std::vector<float> frame ((size_t) size * 2);

    for (int x = 0; x < area.getWidth(); ++x)
    {
        const int centre = (int) ((long long) x * numSamples / area.getWidth());
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int k = 0; k < size; ++k)
        {
            const int i = centre - size / 2 + k;
            if (i >= 0 && i < numSamples)
                frame[(size_t) k] = samples[i];
        }
        hann.multiplyWithWindowingTable (frame.data(), (size_t) size);
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);

        for (int y = 0; y < area.getHeight(); ++y)
        {
            const double hz = 40.0 * std::pow (10000.0 / 40.0, 1.0 - (double) y / (area.getHeight() - 1));
            const auto bin = (size_t) std::lround (hz * size / kRate);
            const double db = 20.0 * std::log10 ((double) frame[bin] / size * 4.0 + 1e-9);
            const float level = (float) juce::jlimit (0.0, 1.0, (db + 90.0) / 80.0);
            image.setPixelAt (x, y, juce::Colour::fromHSV (0.7f - 0.7f * level, 0.9f, level, 1.0f));
        }
    }
    g.drawImageAt (image, area.getX(), area.getY());
}

void drawTimeMarks (juce::Graphics& g, juce::Rectangle<int> area, double seconds, double every, juce::Colour colour)
{
    g.setColour (colour);
    for (double t = every; t < seconds; t += every)
        g.drawVerticalLine (area.getX() + (int) std::lround (t / seconds * area.getWidth()), (float) area.getY(), (float) area.getBottom());
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <output folder> [seconds]\n", argv[0]);
        return 2;
    }

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();
    const double seconds = argc > 2 ? juce::jlimit (1.0, 60.0, juce::String (argv[2]).getDoubleValue()) : 8.0;
    const int numSamples = (int) (seconds * kRate);

    const auto loop = drumLoop (numSamples);
    juce::AudioBuffer<float> input (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, 0, loop.data(), numSamples);

    // Fully wet, three repeats, the default clock: segments of 1.3371 s.
    auto processor = std::make_unique<QVProcessor>();
    processor->setRateAndBufferSizeDetails (kRate, 512);
    setPlainValue (*processor, "mix", 1.0f);
    setPlainValue (*processor, "repeats", 3.0f);
    processor->prepareToPlay (kRate, 512);

    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += 512)
    {
        const int n = std::min (512, numSamples - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, n);
        processor->processBlock (block, midi);
    }

    double sumSquares = 0.0;
    bool finite = true;
    for (int i = 0; i < numSamples; ++i)
    {
        const float y = output.getSample (0, i);
        finite = finite && std::isfinite (y);
        sumSquares += (double) y * y;
    }
    const double outputRms = std::sqrt (sumSquares / numSamples);
    std::printf ("input rms %.4f, output rms %.4f\n", (double) input.getRMSLevel (0, 0, numSamples), outputRms);

    constexpr int width = 1600;
    juce::Image picture (juce::Image::RGB, width, 760, true);
    {
        juce::Graphics g (picture);
        g.fillAll (juce::Colour (0xff202428));
        const juce::Rectangle<int> inWave (0, 20, width, 140), outWave (0, 180, width, 140);
        const juce::Rectangle<int> inSpectrogram (0, 340, width, 200), outSpectrogram (0, 560, width, 200);

        drawWaveform (g, inWave, input.getReadPointer (0), numSamples, juce::Colour (0xff7fd0ff));
        drawWaveform (g, outWave, output.getReadPointer (0), numSamples, juce::Colour (0xffffb060));
        drawSpectrogram (g, inSpectrogram, input.getReadPointer (0), numSamples);
        drawSpectrogram (g, outSpectrogram, output.getReadPointer (0), numSamples);

        const double segment = qv::ReverseEngine::bufferSeconds (0.5);
        for (const auto& area : { outWave, outSpectrogram })
            drawTimeMarks (g, area, seconds, segment, juce::Colours::white.withAlpha (0.5f));
        for (const auto& area : { inWave, inSpectrogram })
            drawTimeMarks (g, area, seconds, 60.0 / kBpm * 4.0, juce::Colours::white.withAlpha (0.3f));

        g.setColour (juce::Colours::white);
        g.setFont (13.0f);
        g.drawText ("input: drum loop and plucked tone, 120 BPM (bar lines)", 6, 2, width, 16, juce::Justification::left);
        g.drawText ("output: mix 1, clock 0.5, 3 repeats (segment lines every 1.3371 s)", 6, 162, width, 16, juce::Justification::left);
        g.drawText ("input spectrogram, 40 Hz to 10 kHz", 6, 322, width, 16, juce::Justification::left);
        g.drawText ("output spectrogram", 6, 542, width, 16, juce::Justification::left);
    }

    const auto png = folder.getChildFile ("listen.png");
    png.deleteFile();
    juce::FileOutputStream pngStream (png);
    const bool written = pngStream.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, pngStream)
                         && writeWav (folder.getChildFile ("listen_input.wav"), input)
                         && writeWav (folder.getChildFile ("listen_output.wav"), output);
    if (! written)
    {
        std::fprintf (stderr, "could not write into %s\n", folder.getFullPathName().toRawUTF8());
        return 2;
    }

    return finite && outputRms > 1e-3 ? 0 : 1;
}
