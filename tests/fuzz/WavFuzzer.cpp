// A WAV file given to the renderer. A file the reader opens describes audio the renderer can use,
// agrees with its size, and renders to an output of the same length and channels whose every
// sample is finite; a file it refuses is refused with a reason.

#include "FuzzChecks.h"
#include "Renderer.h"
#include "WavInput.h"

#include <cstddef>
#include <cstdint>

// Runs one fuzz input along the whole file path: the bytes go to a scratch WAV file, openWav
// judges it, render turns it into a second file, and that file is read back through JUCE's WAV
// format. A refusal ends the run early, so the later steps deal only with input that openWav
// accepted. The frame and channel counts taken from the first reader are what the output is
// compared with.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    qvfuzz::initialiseJuce();
    const auto input = qvfuzz::scratchFolder().getChildFile ("input.wav");
    const auto output = qvfuzz::scratchFolder().getChildFile ("output.wav");
    qvfuzz::require (input.replaceWithData (data, size), "cannot write " + input.getFullPathName());

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String warning;
    const auto opened = qvrender::openWav (input, reader, warning);
    if (opened.failed())
    {
        qvfuzz::require (opened.getErrorMessage().isNotEmpty(), "a file refused without a reason");
        return 0;
    }
    qvfuzz::require (reader != nullptr, "a file opened without a reader");
    qvfuzz::require (reader->numChannels == 1 || reader->numChannels == 2, juce::String (reader->numChannels) + " channels");
    qvfuzz::require (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0, "a rate of " + juce::String (reader->sampleRate) + " Hz");
    // The audio the reader claims must fit in the bytes given: 100 stereo frames of 16 bits take
    // 100 * 2 * 2 = 400 bytes, so a 300-byte file claiming them fails. The product is 64-bit, as
    // lengthInSamples is.
    qvfuzz::require (reader->lengthInSamples >= 1
                         && reader->lengthInSamples * reader->numChannels * (reader->bitsPerSample / 8) <= static_cast<juce::int64> (size),
                     juce::String (reader->lengthInSamples) + " frames in a file of " + juce::String ((juce::int64) size) + " bytes");
    const auto frames = reader->lengthInSamples;
    const auto channels = static_cast<int> (reader->numChannels);
    // Closes the input file before render opens it by path; the two counts are copied first
    // because the reader is gone after this.
    reader.reset();

    qvrender::RenderOptions options;
    options.input = input;
    options.output = output;
    options.quiet = true;
    const auto rendered = qvrender::render (options);
    qvfuzz::require (rendered.wasOk(), "a file the reader opened did not render: " + rendered.getErrorMessage());

    juce::WavAudioFormat wav;
    // The reader takes ownership of the released stream, and the true makes createReaderFor delete
    // it when the output does not parse as WAV.
    std::unique_ptr<juce::AudioFormatReader> result (wav.createReaderFor (output.createInputStream().release(), true));
    qvfuzz::require (result != nullptr && result->lengthInSamples == frames && static_cast<int> (result->numChannels) == channels,
                     "the output is not the input's length and channels");
    juce::AudioBuffer<float> audio (channels, static_cast<int> (frames));
    // Reads every frame from position 0 as float, so integer and floating-point output go through
    // the same finite check.
    result->read (&audio, 0, static_cast<int> (frames), 0, true, true);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            qvfuzz::require (std::isfinite (audio.getSample (channel, i)), "the output holds a sample that is not finite");
    return 0;
}
