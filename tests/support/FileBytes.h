#pragma once

// Files written byte by byte, so that damaged and unusual ones can be made: state containers,
// WAV chunks, nesting, and a temporary folder to put them in.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

inline std::string repeated (const std::string& piece, int times)
{
    std::string text;
    text.reserve (piece.size() * static_cast<size_t> (times));
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// `depth` elements, each inside the one before.
inline std::string nestedElements (int depth)
{
    return repeated ("<a>", depth) + repeated ("</a>", depth);
}

inline std::string le32 (juce::uint32 value)
{
    std::string bytes (4, '\0');
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<char> ((value >> (8 * i)) & 0xff);
    return bytes;
}

inline std::string le16 (int value)
{
    return le32 (static_cast<juce::uint32> (value)).substr (0, 2);
}

inline std::string le64 (juce::uint64 value)
{
    return le32 (static_cast<juce::uint32> (value)) + le32 (static_cast<juce::uint32> (value >> 32));
}

constexpr juce::uint32 kStateMagic = 0x21324356;

// The framework's binary container for XML around any text, with any magic number and length.
inline std::string stateContainer (const std::string& text, std::optional<juce::uint32> length = {}, juce::uint32 magic = kStateMagic)
{
    return le32 (magic) + le32 (length.value_or (static_cast<juce::uint32> (text.size()))) + text + std::string (1, '\0');
}

inline juce::MemoryBlock asBlock (const std::string& bytes)
{
    return { bytes.data(), bytes.size() };
}

inline std::string base64 (const std::string& bytes)
{
    return asBlock (bytes).toBase64Encoding().toStdString();
}

// The depth of a parsed document's elements (text is held in leaves that are not elements).
inline int elementDepth (const juce::XmlElement& e)
{
    int deepest = 0;
    for (auto* child : e.getChildIterator())
        if (! child->isTextElement())
            deepest = juce::jmax (deepest, elementDepth (*child));
    return 1 + deepest;
}

//==============================================================================
// A WAV chunk with its id, size and body, padded to an even length. `size` overrides the size field.
inline std::string chunk (const char* id, const std::string& body, std::optional<juce::uint32> size = {})
{
    return std::string (id, 4) + le32 (size.value_or (static_cast<juce::uint32> (body.size()))) + body
           + (body.size() % 2 != 0 ? std::string (1, '\0') : "");
}

// The body of a "fmt " chunk; `blockAlign` overrides the frame size the other fields give.
inline std::string formatBody (int format, int channels, int rate, int bits, std::optional<int> blockAlign = {})
{
    const int align = blockAlign.value_or (channels * bits / 8);
    return le16 (format) + le16 (channels) + le32 (static_cast<juce::uint32> (rate)) + le32 (static_cast<juce::uint32> (rate * align))
           + le16 (align) + le16 (bits);
}

inline std::string riff (const std::string& chunks, std::optional<juce::uint32> size = {})
{
    return "RIFF" + le32 (size.value_or (static_cast<juce::uint32> (4 + chunks.size()))) + "WAVE" + chunks;
}

//==============================================================================
// A fresh folder in the temporary directory for each test, removed afterwards. Its name is unique
// across processes, as tests run side by side: a name merely unused when looked at could be taken
// by another test before this one creates it.
class TemporaryFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorvel-test-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Writes exactly these bytes, none included.
    void write (const juce::String& name, const std::string& bytes) const
    {
        ASSERT_TRUE (file (name).deleteFile() && file (name).create().wasOk());
        ASSERT_TRUE (file (name).appendData (bytes.data(), bytes.size()));
    }

    juce::File folder;
};
