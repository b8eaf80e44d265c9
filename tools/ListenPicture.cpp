// Plays a synthesised source through the processor and draws what went in and what came out:
// waveform envelopes and spectrograms on one time axis, with the segment boundaries marked, so that
// the reversed grains can be seen.
//
//   quorvel-listen <output folder> [seconds] [--state FILE] [--source loop|tone|speech|bass|drums|mix]
//
// The source is one of the listening sources (tests/support/Listening.h), all peaking at -6 dBFS: the
// drum loop with a plucked line ("loop", the default), a rising tone with noise bursts ("tone"),
// synthetic speech, a bass line, the drums alone or a full mix. Without --state the effect is fully
// wet with three repeats at the default clock; with it, the effect starts from that state file (a
// saved sound or a factory sound). Prints the output's integrated loudness over the second half against the dry
// source's, and its peak. Writes listen_input.wav, listen_output.wav and listen.png into the
// folder. Exits with 1 when the output is silent, reaches full scale or holds a sample that is not
// finite.

#include "PluginProcessor.h"
#include "Listening.h"
#include "ParameterAccess.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace
{
constexpr double kRate = qv::listen::kLoopRate;
constexpr double kBpm = qv::listen::kLoopBpm;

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
    const int repeats = (int) value (qv::param::repeats);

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
                    + ", " + juce::String (repeats) + (repeats == 1 ? " repeat" : " repeats")
                    + (qv::isOn (value (qv::param::bypass)) ? ", bypassed" : "");
    return settings;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray positional;
    juce::String stateFileName;
    const qv::listen::Source* source = &qv::listen::kSources[0];
    bool usable = true;
    for (int i = 1; i < argc && usable; ++i)
    {
        const std::string_view argument (argv[i]);
        if (argument != "--state" && argument != "--source")
            positional.add (argv[i]);
        else if (i + 1 >= argc)
            usable = false;
        else if (argument == "--state")
            usable = stateFileName.isEmpty() && (stateFileName = argv[++i]).isNotEmpty();
        else
            usable = (source = qv::listen::findSource (argv[++i])) != nullptr;
    }
    if (! usable || positional.isEmpty() || positional.size() > 2)
    {
        juce::StringArray ids;
        for (const auto& known : qv::listen::kSources)
            ids.add (known.id);
        std::fprintf (stderr, "usage: %s <output folder> [seconds] [--state FILE] [--source %s]\n", argv[0], ids.joinIntoString ("|").toRawUTF8());
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File folder = cwd.getChildFile (positional[0]);
    folder.createDirectory();
    const double seconds = positional.size() > 1 ? juce::jlimit (1.0, 60.0, positional[1].getDoubleValue()) : 8.0;
    const int numSamples = (int) (seconds * kRate);
    const auto dry = source->make (numSamples);

    auto processor = std::make_unique<QVProcessor>();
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
        setPlainValue (*processor, qv::kParameters[qv::param::mix].id, 1.0f);
        setPlainValue (*processor, qv::kParameters[qv::param::repeats].id, 3.0f);
    }
    const auto settings = describe (*processor);

    juce::AudioBuffer<float> input (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, 0, dry.data(), numSamples);
    const auto output = qv::listen::playThrough (*processor, dry);

    const auto levels = qv::listen::measureLevels (output, dry, numSamples / 2);
    std::printf ("loudness %.2f LUFS, %+.2f LU against the dry source's %.2f LUFS; peak %.2f dBFS\n", levels.outputLufs,
                 levels.loudnessDb, levels.dryLufs, levels.peakDbfs);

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
        g.drawText ("input: " + juce::String (source->description) + " (a line every 2 s)", 6, 2, width, 16, juce::Justification::left);
        g.drawText (title + ": " + settings.text + " (segment lines every " + juce::String (settings.segmentSeconds, 4)
                        + " s), peak " + juce::String (levels.peakDbfs, 1) + " dBFS",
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

    return levels.notFinite == 0 && levels.loudnessDb > -40.0 && levels.peakDbfs < 0.0 ? 0 : 1;
}
