// Renders a synthesised drum loop with a plucked tone through the processor and draws what
// went in and what came out: waveform envelopes and spectrograms on one time axis, with the
// segment boundaries marked, so that the reversed grains can be seen.
//
//   quorvel-listen <output folder> [seconds] [--state FILE]
//
// Without --state the effect is fully wet with three repeats at the default clock; with it, the
// effect starts from that state file (a saved sound or a factory sound). Writes listen_input.wav,
// listen_output.wav and listen.png into the folder. Exits with 1 when the output is silent,
// reaches full scale or holds a sample that is not finite.

#include "PluginProcessor.h"
#include "DrumLoop.h"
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
constexpr double kRate = qv::listen::kLoopRate;
constexpr double kBpm = qv::listen::kLoopBpm;
constexpr double kTwoPi = 6.283185307179586;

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

// The seven controls as one line for the picture, and the segment length they give at the loop's
// tempo, for the segment marks.
struct Settings
{
    juce::String text;
    double segmentSeconds = 0.0;
};

Settings describe (QVProcessor& processor)
{
    const auto value = [&] (qv::param::Index index) { return QVProcessor::ParameterValue (processor.apvts, index).load(); };
    const float clock = value (qv::param::clock);
    const bool sync = qv::isOn (value (qv::param::sync));

    Settings settings;
    settings.segmentSeconds = qv::ReverseEngine::bufferSeconds (clock);
    juce::String timing = "clock " + juce::String (clock, 3);
    if (sync)
    {
        const int division = QVProcessor::pickDivision (clock, kBpm);
        settings.segmentSeconds = QVProcessor::kDivBeats[division] * 60.0 / kBpm;
        timing += " synced to " + juce::String (QVProcessor::kDivLabels[division]);
    }
    settings.text = "mix " + juce::String (value (qv::param::mix), 3) + ", " + timing + ", speed "
                    + juce::String ((int) value (qv::param::speed)) + ", volume " + juce::String (value (qv::param::volume), 3)
                    + ", " + juce::String ((int) value (qv::param::repeats)) + " repeats"
                    + (qv::isOn (value (qv::param::bypass)) ? ", bypassed" : "");
    return settings;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray positional;
    juce::String stateFileName;
    bool usable = true;
    for (int i = 1; i < argc; ++i)
    {
        if (juce::String (argv[i]) != "--state")
            positional.add (argv[i]);
        else if (i + 1 < argc && stateFileName.isEmpty())
            stateFileName = argv[++i];
        else
            usable = false;
    }
    if (! usable || positional.isEmpty() || positional.size() > 2)
    {
        std::fprintf (stderr, "usage: %s <output folder> [seconds] [--state FILE]\n", argv[0]);
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File folder = cwd.getChildFile (positional[0]);
    folder.createDirectory();
    const double seconds = positional.size() > 1 ? juce::jlimit (1.0, 60.0, positional[1].getDoubleValue()) : 8.0;
    const int numSamples = (int) (seconds * kRate);

    const auto loop = qv::listen::drumLoop (numSamples);
    juce::AudioBuffer<float> input (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, 0, loop.data(), numSamples);

    auto processor = std::make_unique<QVProcessor>();
    processor->setRateAndBufferSizeDetails (kRate, 512);
    juce::String title = "output";
    if (stateFileName.isNotEmpty())
    {
        const auto stateFile = cwd.getChildFile (stateFileName);
        juce::MemoryBlock state;
        if (! stateFile.loadFileAsData (state))
        {
            std::fprintf (stderr, "cannot read %s\n", stateFile.getFullPathName().toRawUTF8());
            return 2;
        }
        processor->setStateInformation (state.getData(), (int) state.getSize());
        title = "output of " + stateFile.getFileNameWithoutExtension();
    }
    else
    {
        // Fully wet, three repeats, the default clock: segments of 1.3371 s.
        setPlainValue (*processor, "mix", 1.0f);
        setPlainValue (*processor, "repeats", 3.0f);
    }
    const auto settings = describe (*processor);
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
    float peak = 0.0f;
    bool finite = true;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const float y = output.getSample (ch, i);
            finite = finite && std::isfinite (y);
            peak = std::max (peak, std::abs (y));
            if (ch == 0)
                sumSquares += (double) y * y;
        }
    const double outputRms = std::sqrt (sumSquares / numSamples);
    std::printf ("input rms %.4f, output rms %.4f, output peak %.4f\n", (double) input.getRMSLevel (0, 0, numSamples), outputRms,
                 (double) peak);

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

        for (const auto& area : { outWave, outSpectrogram })
            drawTimeMarks (g, area, seconds, settings.segmentSeconds, juce::Colours::white.withAlpha (0.5f));
        for (const auto& area : { inWave, inSpectrogram })
            drawTimeMarks (g, area, seconds, 60.0 / kBpm * 4.0, juce::Colours::white.withAlpha (0.3f));

        g.setColour (juce::Colours::white);
        g.setFont (13.0f);
        g.drawText ("input: drum loop and plucked tone, 120 BPM (bar lines)", 6, 2, width, 16, juce::Justification::left);
        g.drawText (title + ": " + settings.text + " (segment lines every " + juce::String (settings.segmentSeconds, 4)
                        + " s), peak " + juce::String (peak, 3),
                    6, 162, width, 16, juce::Justification::left);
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

    return finite && outputRms > 1e-3 && peak < 1.0f ? 0 : 1;
}
