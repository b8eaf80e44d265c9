// Seeded, bounded fuzzing of everything QUORVEL reads from a file or a host: processor states,
// WAV files for the renderer and settings files for the application's start-up check. Every
// input must get an outcome: no crash, no hang, and under the sanitizer build no memory error,
// undefined behaviour or leak. Inputs are made from a fixed seed, so a failure names its seed and
// input number and can be run again; QUORVEL_FUZZ_SEED picks another seed and
// QUORVEL_FUZZ_SCALE multiplies the number of inputs, for longer runs by hand.
//
// Inputs that once crashed, hung or emptied the program are kept as named regression cases.

#include "FileBytes.h"
#include "ParameterAccess.h"
#include "Renderer.h"
#include "SettingsGuard.h"
#include "StateGuard.h"
#include "TextGuard.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
juce::int64 fuzzSeed()
{
    const char* text = std::getenv ("QUORVEL_FUZZ_SEED");
    return text != nullptr ? juce::String (text).getLargeIntValue() : 20240917;
}

int fuzzInputs (int count)
{
    const char* text = std::getenv ("QUORVEL_FUZZ_SCALE");
    return count * (text != nullptr ? juce::jmax (1, juce::String (text).getIntValue()) : 1);
}

// What a fuzz run did, printed for the record.
struct FuzzTally
{
    const char* name;
    int inputs = 0;
    int accepted = 0;
    double started = juce::Time::getMillisecondCounterHiRes();

    ~FuzzTally()
    {
        std::printf ("[ fuzz     ] %s: %d inputs (seed %lld), %d accepted, %.1f s\n", name, inputs, (long long) fuzzSeed(), accepted,
                     (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    }

    // A run whose inputs were all accepted or all refused tested one side only: the generator
    // has drifted, or the check now takes or refuses everything.
    ::testing::AssertionResult reachedBothOutcomes() const
    {
        if (accepted > 0 && accepted < inputs)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name << ": " << accepted << " of " << inputs << " inputs accepted";
    }
};

//==============================================================================
// Pieces the generators build from: markup that the parser treats specially, characters cut off
// or badly encoded, and the tricks that once hid nesting from the state check.
const char* const kTokens[] = { "<", ">", "/>", "</", "<a>", "</a>", "<a/>", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "&", ";", "&amp;",
                                "&#x41;", "&#65;", "&#x", "&lt;", "&bogus;", "\"", "'", "=", " ", "\n", "<!DOCTYPE a>", "x=\"1\"", "x=1",
                                "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xf0", "\x80", "\xc0\xbc", "\xed\xa0\x80", "\xc3\xa9", "\xf0\x9f\x98\x80",
                                "<PARAM id=\"mix\" value=\"0.3\"/>", "ui_scale=\"3\"", "<?pi?>x" };

std::string token (juce::Random& random)
{
    return kTokens[random.nextInt ((int) std::size (kTokens))];
}

std::string randomBytes (juce::Random& random, int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += (char) random.nextInt (256);
    return bytes;
}

// Small random edits: replaced, inserted and removed bytes, tokens and repeated pieces, a cut.
std::string mutate (std::string text, juce::Random& random)
{
    const int edits = 1 + random.nextInt (8);
    for (int e = 0; e < edits; ++e)
    {
        const auto at = (size_t) random.nextInt ((int) text.size() + 1);
        switch (random.nextInt (6))
        {
            case 0:
                if (at < text.size())
                    text[at] = (char) random.nextInt (256);
                break;
            case 1: text.insert (at, token (random)); break;
            case 2: text.erase (at, (size_t) random.nextInt (12)); break;
            case 3:
            {
                const auto length = (size_t) random.nextInt (40);
                text.insert ((size_t) random.nextInt ((int) text.size() + 1), text.substr (at, length));
                break;
            }
            case 4: text.insert (at, repeated (token (random), 1 + random.nextInt (20))); break;
            default: text.resize (at); break;
        }
    }
    return text;
}

// Deep nesting, hidden inside or around something the parser or the check skips over.
std::string nestingTrick (juce::Random& random)
{
    static const char* const openers[] = { "<!-- \xc3", "<!-- ", "<![CDATA[", "<?p ", "<b x=\"", "<b x='&#x", "<b x=\"&bogus", "&",
                                           "</b ", "<b ", "<?p?>", "\xf0", "&#x41", "<b x=y ", "\xc3<!--", "\xf0<![CDATA[",
                                           "\xe2\x82<?p ", "<b x=\"\xf0\x9f\"", "&#x41<!--", "<b x=\"&x\"><!--;\"/>",
                                           "<b x='&x'><![CDATA[;'/>", "<b x=\"&x\"><?p ;\"/>", "&<!--;" };
    static const char* const closers[] = { "-->", "]]>", "?>", "\"", "'", ";", ">", "/>", "\">", "" };
    const int depth = random.nextInt (10) != 0 ? 200 + random.nextInt (100) : 1000 + random.nextInt (100000);
    const std::string inner = random.nextBool() ? "<a>" : "<a x=\"1\">";
    std::string text = "<PARAMS ui_scale=\"2\">";
    text += openers[random.nextInt ((int) std::size (openers))];
    text += repeated (inner, depth);
    text += closers[random.nextInt ((int) std::size (closers))];
    if (random.nextBool())
        text += repeated ("</a>", depth);
    return text + "</PARAMS>";
}

std::string validState()
{
    auto processor = std::make_unique<QVProcessor>();
    setPlainValue (*processor, "mix", 0.3f);
    setPlainValue (*processor, "repeats", 6.0f);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    return std::string ((const char*) state.getData(), state.getSize());
}

// One state input of any kind: random, mutated, cut off mid-character, or a nesting trick.
std::string stateInput (juce::Random& random, const std::string& valid)
{
    const auto text = valid.substr (8, valid.size() - 9);
    switch (random.nextInt (5))
    {
        case 0: return random.nextBool() ? randomBytes (random, random.nextInt (200)) : le32 (kStateMagic) + randomBytes (random, random.nextInt (200));
        case 1: return stateContainer (mutate (text, random));
        case 2: return mutate (valid, random);
        case 3:
        {
            // Part of a multi-byte character among the last bytes of the text, or cut off at its
            // end, with a length that may run past the data: a decoder that steps over a whole
            // character from its first byte steps past the end.
            const auto partial = std::string ("\xf0\x9f\x98", (size_t) (1 + random.nextInt (3)));
            auto cut = random.nextBool() ? text.substr (0, (size_t) random.nextInt ((int) text.size())) + token (random) + partial
                                         : std::string (text).insert (text.size() - (size_t) random.nextInt (6), partial);
            return le32 (kStateMagic) + le32 ((juce::uint32) cut.size() + (juce::uint32) random.nextInt (3) * (juce::uint32) random.nextInt (100)) + cut;
        }
        default: return stateContainer (nestingTrick (random));
    }
}

// Every parameter within its range and on its grid.
::testing::AssertionResult parametersSane (const QVProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const float value = rawValue (p, ranged->getParameterID().toRawUTF8());
        const auto& range = ranged->getNormalisableRange();
        if (! std::isfinite (value) || value < range.start || value > range.end || value != range.snapToLegalValue (value))
            return ::testing::AssertionFailure() << ranged->getParameterID() << " holds " << value;
    }
    if (p.uiScale < 1 || p.uiScale > 4)
        return ::testing::AssertionFailure() << "zoom " << p.uiScale.load();
    return ::testing::AssertionSuccess();
}

//==============================================================================
// States that once read past the end of their text, overflowed the stack or hung the parser.
TEST (FuzzRegressions, StatesThatOnceCrashedOrHungAreIgnored)
{
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        { "a multi-byte lead byte at the very end (read past the buffer)", le32 (kStateMagic) + le32 (100) + "<PARAMS ui_scale=\"2\">\xf0" },
        { "a stray lead byte that swallowed a comment's end (stack overflow)",
          stateContainer ("<PARAMS><!-- \xc3-->" + repeated ("<a>", 100000) + "-->" + "</PARAMS>") },
        { "a processing instruction followed by text (endless loop)", stateContainer ("<PARAMS ui_scale=\"2\"><?keep?>text</PARAMS>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = std::make_unique<QVProcessor>();
        setPlainValue (*p, "mix", 0.25f);
        p->setStateInformation (c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (rawValue (*p, "mix"), 0.25f);
        EXPECT_EQ (p->uiScale, 1);
    }
}

class FuzzFiles : public TemporaryFolderTest
{
protected:
    juce::Result render (const juce::StringArray& extra = {}, qvrender::RenderNotes* notes = nullptr) const
    {
        auto args = juce::StringArray { file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--block", "256" };
        args.addArray (extra);
        const auto parsed = qvrender::parseCommandLine (args);
        return qvrender::render (parsed.options, {}, notes);
    }
};

std::string formatChunk (int format = 1, int channels = 2, int rate = 48000, int bits = 16)
{
    return chunk ("fmt ", formatBody (format, channels, rate, bits));
}

// Files that once crashed the renderer, or gave an empty output without a word.
TEST_F (FuzzFiles, RendererFilesThatOnceCrashedGetAnOutcome)
{
    const auto audio = chunk ("data", std::string (4000, '\x10'));
    const auto plain = riff (formatChunk() + audio);
    const auto nestedXml = repeated ("<a>", 200000);
    const struct
    {
        const char* what;
        std::string wav;
        std::string state; // empty: no --state
        bool renders;
    } cases[] = {
        { "iXML of deeply nested elements (stack overflow on open)", riff (formatChunk() + chunk ("iXML", nestedXml) + audio), {}, true },
        { "axml of deeply nested elements (stack overflow on open)", riff (formatChunk() + audio + chunk ("axml", nestedXml)), {}, true },
        { "header cut at 36 bytes (was an empty output)", plain.substr (0, 36), {}, false },
        { "header cut at 43 bytes (was an empty output)", plain.substr (0, 43), {}, false },
        { "format size past the end (was an empty output)", riff (chunk ("fmt ", formatChunk().substr (8), 5000u)), {}, false },
        { "data before the format (was an empty output)", riff (audio + formatChunk()), {}, true },
        { "zero-length data (was an empty output)", riff (formatChunk() + chunk ("data", "")), {}, false },
        { "a state file of nested elements (stack overflow)", plain, stateContainer ("<PARAMS>" + repeated ("<a>", 250000)), false },
        { "a state file ending in a cut-off character (read past its end)", plain, le32 (kStateMagic) + le32 (40) + "<PARAMS ui_scale=\"3\">\xe2\x82", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        write ("in.wav", c.wav);
        juce::StringArray extra;
        if (! c.state.empty())
        {
            write ("in.state", c.state);
            extra.addArray ({ "--state", file ("in.state").getFullPathName() });
        }
        file ("out.wav").deleteFile();
        const auto result = render (extra);
        EXPECT_EQ (result.wasOk(), c.renders) << result.getErrorMessage();
        EXPECT_EQ (file ("out.wav").existsAsFile(), c.renders);
    }
}

// Settings files that once crashed or hung every start, or were silently replaced at quit.
TEST_F (FuzzFiles, SettingsFilesThatOnceBrokeStartUpAreMovedAside)
{
    const auto settings = [] (const std::string& values) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + values + "</PROPERTIES>"; };
    juce::Random random (fuzzSeed());

    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        { "a state of length -1 (2^64 bytes asked for, abort at every start)", settings ("<VALUE name=\"filterState\" val=\"-1.AAAA\"/>") },
        { "50 MB of nested elements (stack overflow at every start)", settings (repeated ("<a>", (50 << 20) / 3)) },
        { "random bytes (silently replaced at quit)", randomBytes (random, 5000) },
        { "a state that makes the parser loop (hang at every start)",
          settings ("<VALUE name=\"filterState\" val=\"" + base64 (stateContainer ("<PARAMS><?p?>x</PARAMS>")) + "\"/>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        write ("QUORVEL.settings", c.bytes);
        const auto check = qv::moveAsideIfUnreadable (file ("QUORVEL.settings"));
        EXPECT_TRUE (check.message.contains ("it was moved to")) << check.message;
        EXPECT_FALSE (file ("QUORVEL.settings").exists());
        const auto aside = folder.findChildFiles (juce::File::findFiles, false, "QUORVEL.settings.unreadable-*");
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (aside[0].getSize(), (juce::int64) c.bytes.size());
        aside[0].deleteFile();
    }
}

// The settings file that crashed every start inside the start-up check (a null new-line string
// written for a child after text), in the shape the fuzzer found: it is now read and kept.
TEST_F (FuzzFiles, SettingsFileThatCrashedTheStartUpCheckIsRead)
{
    const std::string bytes = "<PROPERTIES><VALUE name=\"k\"><x>t<y p=\"" + std::string (70, 'a') + "\" q=\"1\"/></x></VALUE></PROPERTIES>";
    write ("QUORVEL.settings", bytes);
    const auto check = qv::moveAsideIfUnreadable (file ("QUORVEL.settings"));
    EXPECT_EQ (check.message, "");
    EXPECT_TRUE (check.safeToRead);
    juce::PropertiesFile settings (file ("QUORVEL.settings"), {});
    EXPECT_EQ (settings.getValue ("k"), "<x>t<y p=\"" + juce::String::repeatedString ("a", 70) + "\" q=\"1\"/></x>");
}

// The renderer's argument that read past its end in the option parser, as the fuzzer found it.
TEST (FuzzRegressions, RendererArgumentThatReadPastItsEndIsRefused)
{
    const char* argv[] = { "quorvel-render", "-\xc6" };
    juce::StringArray args;
    EXPECT_EQ (qv::argumentsFromUtf8 (2, argv, args).getErrorMessage(), "argument 1 (\"-\\xC6\") is not valid UTF-8 (byte 1)");
    EXPECT_TRUE (args.isEmpty());
}

//==============================================================================
// States: whatever the state check passes, the framework's parser reads no deeper than the
// check counted, and the processor loads it or ignores it and stays coherent.
TEST (Fuzz, States)
{
    FuzzTally tally { "states" };
    juce::Random random (fuzzSeed());
    const auto valid = validState();
    auto p = std::make_unique<QVProcessor>();

    for (int i = 0; i < fuzzInputs (20000); ++i, ++tally.inputs)
    {
        const auto bytes = stateInput (random, valid);
        SCOPED_TRACE ("input " + std::to_string (i));

        // The check on the text exactly as the state reader takes it.
        if (bytes.size() > 8 && juce::ByteOrder::littleEndianInt (bytes.data()) == kStateMagic)
        {
            const auto declared = (int) juce::ByteOrder::littleEndianInt (bytes.data() + 4);
            if (declared > 0)
            {
                auto text = bytes.substr (8, (size_t) juce::jmin ((int) bytes.size() - 8, declared));
                text = text.substr (0, text.find ('\0'));
                const auto check = qv::checkXmlText (text.data(), text.size(), qv::kMaxStateTextBytes);
                if (check.ok())
                {
                    ++tally.accepted;
                    ASSERT_LE (check.depth, qv::kMaxXmlDepth);
                    if (auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size())))
                    {
                        ASSERT_LE (elementDepth (*xml), check.depth) << text.substr (0, 200);
                    }
                }
            }
        }

        p->setStateInformation (bytes.data(), (int) bytes.size());
        ASSERT_TRUE (parametersSane (*p));
    }
    EXPECT_TRUE (tally.reachedBothOutcomes());
}

// WAV files: the renderer either renders (a float WAV of the input's shape, one frame or more)
// or fails with a message naming the file and leaves no output.
TEST_F (FuzzFiles, WavFiles)
{
    FuzzTally tally { "WAV files" };
    juce::Random random (fuzzSeed() + 1);
    static const char* const metadata[] = { "iXML", "axml", "bext", "smpl", "inst", "cue ", "LIST", "acid", "Trkn", "JUNK", "ds64", "fact" };

    for (int i = 0; i < fuzzInputs (400); ++i, ++tally.inputs)
    {
        SCOPED_TRACE ("input " + std::to_string (i));
        const int channels = 1 + random.nextInt (3);
        const bool isFloat = random.nextInt (3) == 0;
        const int bits = isFloat ? 32 : (16 + 8 * random.nextInt (3));
        const int frames = random.nextInt (600);

        std::string samples;
        for (int s = 0; s < frames * channels; ++s)
        {
            if (isFloat)
            {
                const float special[] = { std::nanf (""), INFINITY, -INFINITY, 1.0e30f };
                const float v = random.nextInt (50) == 0 ? special[random.nextInt (4)] : random.nextFloat() * 2.0f - 1.0f;
                juce::uint32 word;
                std::memcpy (&word, &v, 4);
                samples += le32 (word);
            }
            else
            {
                samples += randomBytes (random, bits / 8);
            }
        }

        std::vector<std::string> chunks;
        chunks.push_back (random.nextInt (10) == 0 ? mutate (formatChunk (isFloat ? 3 : 1, channels, 8000 + random.nextInt (100000), bits), random)
                                                   : formatChunk (isFloat ? 3 : 1, channels, 8000 + random.nextInt (100000), bits));
        chunks.push_back (chunk ("data", samples, random.nextInt (8) == 0 ? std::optional<juce::uint32> (random.nextInt (100000)) : std::nullopt));
        for (int m = random.nextInt (4); --m >= 0;)
        {
            const auto* id = metadata[random.nextInt ((int) std::size (metadata))];
            const auto body = random.nextBool() ? nestingTrick (random) : randomBytes (random, random.nextInt (80));
            chunks.insert (chunks.begin() + random.nextInt ((int) chunks.size() + 1),
                           chunk (id, body, random.nextInt (4) == 0 ? std::optional<juce::uint32> (random.nextInt (1 << 30)) : std::nullopt));
        }
        if (random.nextInt (6) == 0)
            std::swap (chunks[0], chunks[(size_t) random.nextInt ((int) chunks.size())]);

        std::string wav;
        for (const auto& c : chunks)
            wav += c;
        wav = riff (wav);
        if (random.nextInt (5) == 0)
            wav = mutate (wav, random);
        if (random.nextInt (8) == 0)
            wav.resize ((size_t) random.nextInt ((int) wav.size() + 1));

        write ("in.wav", wav);
        file ("out.wav").deleteFile();
        qvrender::RenderNotes notes;
        const auto result = render ({}, &notes);
        if (result.wasOk())
        {
            ++tally.accepted;
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file ("out.wav").createInputStream().release(), true));
            ASSERT_NE (reader, nullptr);
            EXPECT_GE (reader->lengthInSamples, 1);
            EXPECT_TRUE (reader->usesFloatingPointData);
            EXPECT_GE (reader->numChannels, 1u);
            EXPECT_LE (reader->numChannels, 2u);
        }
        else
        {
            EXPECT_TRUE (result.getErrorMessage().startsWith (file ("in.wav").getFullPathName() + ": ")) << result.getErrorMessage();
            EXPECT_FALSE (file ("out.wav").exists());
        }
    }
    EXPECT_TRUE (tally.reachedBothOutcomes());
}

// Settings files: one the check passes is then read, used and saved by the framework exactly as
// the application does, under the sanitizers; one it refuses is moved aside intact.
TEST_F (FuzzFiles, SettingsFiles)
{
    FuzzTally tally { "settings files" };
    juce::Random random (fuzzSeed() + 2);
    const auto valid = validState();

    for (int i = 0; i < fuzzInputs (1500); ++i, ++tally.inputs)
    {
        SCOPED_TRACE ("input " + std::to_string (i));
        std::string state;
        switch (random.nextInt (4))
        {
            case 0: state = base64 (valid); break;
            case 1: state = base64 (stateInput (random, valid)); break;
            case 2: state = std::to_string (random.nextInt64()) + "." + randomBytes (random, 8); break;
            default: state = mutate (base64 (valid), random); break;
        }

        std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                            "<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"none\"/></VALUE>\n"
                            "<VALUE name=\"filterState\" val=\""
                            + state + "\"/>\n<VALUE name=\"windowX\" val=\"12\"/>\n</PROPERTIES>\n";
        switch (random.nextInt (4))
        {
            case 0: break;
            case 1: bytes = mutate (bytes, random); break;
            case 2: bytes.insert ((size_t) random.nextInt ((int) bytes.size()), nestingTrick (random)); break;
            default: bytes = random.nextBool() ? randomBytes (random, random.nextInt (400)) : "\xef\xbb\xbf" + mutate (bytes, random); break;
        }

        write ("QUORVEL.settings", bytes);
        const auto check = qv::moveAsideIfUnreadable (file ("QUORVEL.settings"));
        const auto aside = folder.findChildFiles (juce::File::findFiles, false, "QUORVEL.settings.unreadable-*");
        if (check.message.isEmpty())
        {
            ++tally.accepted;
            ASSERT_TRUE (aside.isEmpty());

            // What the application's wrapper does with the file, from start to quit.
            juce::PropertiesFile::Options options;
            juce::PropertiesFile properties (file ("QUORVEL.settings"), options);
            juce::MemoryBlock decoded;
            if (decoded.fromBase64Encoding (properties.getValue ("filterState")) && decoded.getSize() > 0)
            {
                auto p = std::make_unique<QVProcessor>();
                p->setStateInformation (decoded.getData(), (int) decoded.getSize());
                EXPECT_TRUE (parametersSane (*p));
            }
            properties.getXmlValue ("audioSetup");
            properties.setValue ("windowY", 40);
            EXPECT_TRUE (properties.save());
        }
        else
        {
            ASSERT_EQ (aside.size(), 1) << check.message;
            EXPECT_EQ (aside[0].getSize(), (juce::int64) bytes.size());
            aside[0].deleteFile();
        }
    }
    EXPECT_TRUE (tally.reachedBothOutcomes());
}
} // namespace
