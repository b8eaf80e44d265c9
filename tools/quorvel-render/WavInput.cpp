#include "WavInput.h"

#include <algorithm>
#include <cstring>

namespace qvrender
{
namespace
{
// Rates outside this range are almost certainly a damaged header.
constexpr juce::uint32 kLowestSampleRate = 8000;
constexpr juce::uint32 kHighestSampleRate = 768000;

constexpr juce::uint16 kFormatPcm = 1;
constexpr juce::uint16 kFormatFloat = 3;
constexpr juce::uint16 kFormatExtensible = 0xfffe;
// The part of an extensible format's sub-format GUID that follows its format code.
constexpr unsigned char kSubFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

juce::Result failure (const juce::File& file, const juce::String& problem)
{
    return juce::Result::fail (file.getFullPathName() + ": " + problem);
}

juce::uint32 chunkId (const char (&name)[5])
{
    return juce::ByteOrder::littleEndianInt (name);
}

// Whether a chunk header can start at `position`: four printable ASCII characters and room for a
// size, and, when asked, a size that fits in the file.
bool chunkStartsAt (juce::InputStream& in, juce::int64 position, juce::int64 fileSize, bool sizeMustFit = false)
{
    char id[4];
    if (position + 8 > fileSize || ! in.setPosition (position) || in.read (id, 4) != 4)
        return false;
    if (! std::all_of (id, id + 4, [] (char c) { return c >= 0x20 && c <= 0x7e; }))
        return false;
    return ! sizeMustFit || position + 8 + static_cast<juce::uint32> (in.readInt()) <= fileSize;
}

// Where the chunk after one of `size` bytes at `body` starts: after its pad byte when the size is
// odd, unless the pad byte was left out (a chunk header starts right after the body, not after the
// pad) or the chunk ends the file.
juce::int64 nextChunk (juce::InputStream& in, juce::int64 body, juce::uint32 size, juce::int64 fileSize)
{
    const auto end = body + size;
    if ((size & 1) == 0)
        return end;
    return chunkStartsAt (in, end, fileSize) && ! chunkStartsAt (in, end + 1, fileSize) ? end : end + 1;
}

// What the header says about the audio, once found and checked.
struct AudioLayout
{
    bool isFloat = false;
    juce::uint16 numChannels = 0;
    juce::uint32 sampleRate = 0;
    juce::uint16 bitsPerSample = 0;
    juce::uint16 blockAlign = 0;
};

juce::Result readFormat (const juce::File& file, juce::InputStream& in, juce::uint32 size, AudioLayout& layout)
{
    if (size < 16)
        return failure (file, "not a WAV file that can be read (its format chunk is " + juce::String (size) + " bytes, too short)");

    unsigned char fmt[40] {};
    const auto wanted = static_cast<int> (juce::jmin<juce::uint32> (size, sizeof (fmt)));
    if (in.read (fmt, wanted) != wanted)
        return failure (file, "not a WAV file that can be read (its format chunk is cut short)");

    auto format = juce::ByteOrder::littleEndianShort (fmt);
    layout.numChannels = juce::ByteOrder::littleEndianShort (fmt + 2);
    layout.sampleRate = juce::ByteOrder::littleEndianInt (fmt + 4);
    layout.blockAlign = juce::ByteOrder::littleEndianShort (fmt + 12);
    layout.bitsPerSample = juce::ByteOrder::littleEndianShort (fmt + 14);

    if (format == kFormatExtensible && size >= 40 && std::memcmp (fmt + 26, kSubFormatTail, sizeof (kSubFormatTail)) == 0)
        format = juce::ByteOrder::littleEndianShort (fmt + 24);

    const auto bits = layout.bitsPerSample;
    if (format != kFormatPcm && format != kFormatFloat)
        return failure (file, "not a WAV file that can be read (its samples are neither PCM nor float)");
    layout.isFloat = format == kFormatFloat;
    if (layout.isFloat ? bits != 32 : (bits != 16 && bits != 24 && bits != 32))
        return failure (file, juce::String (bits) + "-bit " + (layout.isFloat ? "float" : "PCM")
                                  + " samples are not supported (16, 24 or 32-bit PCM, or 32-bit float)");
    if (layout.numChannels != 1 && layout.numChannels != 2)
        return failure (file, juce::String (layout.numChannels) + " channels; only mono and stereo files can be rendered");
    if (layout.sampleRate < kLowestSampleRate || layout.sampleRate > kHighestSampleRate)
        return failure (file, "a sample rate of " + juce::String (layout.sampleRate) + " Hz is not supported (8000 to 768000 Hz)");
    if (layout.blockAlign != layout.numChannels * bits / 8)
        return failure (file, "its header does not add up (" + juce::String (layout.blockAlign) + " bytes per frame for "
                                  + juce::String (layout.numChannels) + " channels of " + juce::String (bits) + " bits)");
    return juce::Result::ok();
}

// The rebuilt header followed by the file's audio data, read in place.
class HeaderThenData final : public juce::InputStream
{
public:
    HeaderThenData (juce::MemoryBlock headerBytes, std::unique_ptr<juce::FileInputStream> source, juce::int64 start, juce::int64 length)
        : header (std::move (headerBytes)), file (std::move (source)), dataStart (start), dataLength (length)
    {
    }

    juce::int64 getTotalLength() override { return headerSize() + dataLength; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit<juce::int64> (0, getTotalLength(), newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*> (destination);
        int done = 0;
        if (position < headerSize() && maxBytes > 0)
        {
            const auto n = static_cast<int> (juce::jmin<juce::int64> (maxBytes, headerSize() - position));
            std::memcpy (out, static_cast<const char*> (header.getData()) + position, static_cast<size_t> (n));
            position += n;
            done = n;
        }
        const auto wanted = static_cast<int> (juce::jmin<juce::int64> (maxBytes - done, getTotalLength() - position));
        if (wanted > 0 && file->setPosition (dataStart + position - headerSize()))
        {
            const auto n = file->read (out + done, wanted);
            if (n > 0)
            {
                position += n;
                done += n;
            }
        }
        return done;
    }

private:
    juce::int64 headerSize() const { return static_cast<juce::int64> (header.getSize()); }

    juce::MemoryBlock header;
    std::unique_ptr<juce::FileInputStream> file;
    juce::int64 dataStart, dataLength;
    juce::int64 position = 0;
};

// An RF64 header (it holds sizes of any length) with exactly a format and a data chunk.
juce::MemoryBlock rebuildHeader (const AudioLayout& layout, juce::int64 dataLength)
{
    juce::MemoryOutputStream out;
    const auto headerSize = 12 + 8 + 28 + 8 + 16 + 8;
    out.writeInt (static_cast<int> (chunkId ("RF64")));
    out.writeInt (-1);
    out.writeInt (static_cast<int> (chunkId ("WAVE")));
    out.writeInt (static_cast<int> (chunkId ("ds64")));
    out.writeInt (28);
    out.writeInt64 (headerSize - 8 + dataLength); // RIFF size
    out.writeInt64 (dataLength);                  // data size
    out.writeInt64 (dataLength / layout.blockAlign);
    out.writeInt (0); // no table
    out.writeInt (static_cast<int> (chunkId ("fmt ")));
    out.writeInt (16);
    out.writeShort (static_cast<short> (layout.isFloat ? kFormatFloat : kFormatPcm));
    out.writeShort (static_cast<short> (layout.numChannels));
    out.writeInt (static_cast<int> (layout.sampleRate));
    out.writeInt (static_cast<int> (layout.sampleRate * layout.blockAlign));
    out.writeShort (static_cast<short> (layout.blockAlign));
    out.writeShort (static_cast<short> (layout.bitsPerSample));
    out.writeInt (static_cast<int> (chunkId ("data")));
    out.writeInt (-1);
    jassert (out.getDataSize() == static_cast<size_t> (headerSize));
    return out.getMemoryBlock();
}
} // namespace

juce::Result openWav (const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader, juce::String& warning)
{
    auto in = std::make_unique<juce::FileInputStream> (file);
    if (in->failedToOpen())
        return failure (file, "cannot be opened: " + in->getStatus().getErrorMessage());

    const auto fileSize = in->getTotalLength();
    const auto notWav = failure (file, "not a WAV file (it has no RIFF WAVE header)");
    if (fileSize < 12)
        return notWav;
    const auto riff = static_cast<juce::uint32> (in->readInt());
    in->readInt(); // the RIFF size, often wrong: the file's own size is used instead
    if ((riff != chunkId ("RIFF") && riff != chunkId ("RF64")) || static_cast<juce::uint32> (in->readInt()) != chunkId ("WAVE"))
        return notWav;

    AudioLayout layout;
    bool haveFormat = false, haveData = false;
    juce::int64 dataStart = 0, dataLength = 0, rf64DataLength = -1;
    bool dataLengthFromDs64 = false;

    // Each chunk is an id, a 32-bit size and the size's bytes, padded to an even length.
    for (juce::int64 position = 12; position + 8 <= fileSize && ! (haveFormat && haveData);)
    {
        in->setPosition (position);
        const auto id = static_cast<juce::uint32> (in->readInt());
        const auto size = static_cast<juce::uint32> (in->readInt());
        const auto body = position + 8;

        if (id == chunkId ("ds64") && riff == chunkId ("RF64") && size >= 16 && body + 16 <= fileSize)
        {
            in->readInt64(); // the RIFF size
            rf64DataLength = in->readInt64();
        }
        else if (id == chunkId ("fmt ") && ! haveFormat)
        {
            if (body + size > fileSize)
                return failure (file, "not a WAV file that can be read (its format chunk runs past the end of the file)");
            if (auto result = readFormat (file, *in, size, layout); result.failed())
                return result;
            haveFormat = true;
        }
        else if (id == chunkId ("data") && ! haveData)
        {
            haveData = true;
            dataStart = body;
            // In RF64 a size of 0xFFFFFFFF means "see the ds64 chunk".
            dataLengthFromDs64 = riff == chunkId ("RF64") && size == 0xffffffffu && rf64DataLength >= 0;
            dataLength = dataLengthFromDs64 ? rf64DataLength : static_cast<juce::int64> (size);
        }

        position = nextChunk (*in, body, size, fileSize);
    }

    if (! haveFormat)
        return failure (file, haveData ? "not a WAV file that can be read (it has no format chunk)" : "not a WAV file (it has neither a format nor a data chunk)");
    if (! haveData)
        return failure (file, "holds no audio (it has no data chunk)");
    // A header that promises more audio than the file holds would be read as silence.
    if (dataLength > fileSize - dataStart)
        return failure (file, "shorter than its header says (damaged, or still being recorded)");

    const auto frames = dataLength / layout.blockAlign;
    if (frames == 0)
        return failure (file, "holds no audio (its data chunk is empty)");

    // A ds64 size short of the audio that follows is read as declared, and said.
    const auto followingBytes = fileSize - dataStart;
    const auto declaredEnd = dataStart + dataLength;
    if (dataLengthFromDs64 && dataLength < followingBytes && declaredEnd + (dataLength & 1) < fileSize
        && ! chunkStartsAt (*in, declaredEnd + (dataLength & 1), fileSize, true))
    {
        warning = file.getFullPathName() + ": its ds64 chunk declares " + juce::String (dataLength) + " bytes of audio, but "
                  + juce::String (followingBytes) + " follow; only the declared " + juce::String (frames) + " frames ("
                  + juce::String (static_cast<double> (frames) / layout.sampleRate, 3) + " s) were rendered";
    }

    const auto audioBytes = frames * layout.blockAlign;
    auto stream = std::make_unique<HeaderThenData> (rebuildHeader (layout, audioBytes), std::move (in), dataStart, audioBytes);
    juce::WavAudioFormat wav;
    reader.reset (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr || reader->lengthInSamples != frames)
        return failure (file, "not a WAV file that can be read");
    return juce::Result::ok();
}
} // namespace qvrender
