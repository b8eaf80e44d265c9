#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace qvrender
{
// Opens a WAV (RIFF or RF64) file for reading, or fails with a message that says what is
// wrong with it. Only the two chunks that describe and hold the audio ("fmt " and "data",
// in either order) are read; every other chunk, metadata included, is skipped unread. The
// audio must be mono or stereo, 16, 24 or 32-bit PCM or 32-bit float, at 8 to 768 kHz, and
// hold at least one frame; the header must agree with itself and with the file's size.
// A final chunk of odd size may lack its pad byte, as many writers leave it out. When an RF64
// file's ds64 chunk declares less audio than follows its data chunk (and no chunk follows the
// declared audio), the declared audio is read and `warning` says so.
// The samples are decoded by the framework's WAV reader, given a header rebuilt from the
// checked values followed by the file's audio data.
juce::Result openWav (const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader, juce::String& warning);
} // namespace qvrender
