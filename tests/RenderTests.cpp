// The offline renderer, driven through its library: command-line parsing and whole renders
// compared with the same processor driven directly.

#include "BitIdentical.h"
#include "FileBytes.h"
#include "ParameterAccess.h"
#include "PluginProcessor.h"
#include "Renderer.h"
#include "TestPlayHead.h"
#include "TextGuard.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <unistd.h>
#include <limits>
#include <optional>

namespace
{
using qvrender::ParsedCommandLine;

// The fixed seed gives the same noise on every call of the same shape. nextFloat() lies in [0, 1),
// so samples run from -amplitude up to just below amplitude: a draw of 0.75 becomes half the
// amplitude. Channels are filled one after the other from one sequence, so they differ from each
// other and a swap would show.
juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude)
{
    juce::Random random (1234);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

juce::AudioBuffer<float> makeConstant (int numChannels, int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, numSamples);
    return buffer;
}

// JUCE writes 32 bits as float and fewer as PCM.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    // An output stream on an existing file starts at its end, so without the delete a second case
    // would append to the first one's WAV.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the released stream. Its destruction at the end of this function completes
    // the header, so the file is ready once the function returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), sampleRate,
                                                                          static_cast<unsigned int> (audio.getNumChannels()), bits, {}, 0));
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// The defaults, an empty buffer and a rate of 0, are what a caller sees when the file could not be
// read as WAV.
struct WavContents
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    bool isFloat32 = false;
};

WavContents readWav (const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat wav;
    // The last argument makes the format delete the stream if it cannot open it. Otherwise the
    // reader owns it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return contents;
    contents.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    // Integer samples are converted to float here, so files of different bit depths can be
    // compared as floats once both have been read by this function.
    reader->read (&contents.audio, 0, contents.audio.getNumSamples(), 0, true, true);
    contents.sampleRate = reader->sampleRate;
    // Both conditions are needed, since a WAV file can also hold 32-bit integers.
    contents.isFloat32 = reader->usesFloatingPointData && reader->bitsPerSample == 32;
    return contents;
}

// The gain the volume control asks for, as the processor computes it.
double volumeGain (float volume)
{
    // The control is linear in decibels, from -40 dB at 0 to +6 dB at 1. For 0.6 that is 46 x 0.6
    // - 40 = -12.4 dB, a gain of about 0.24; 0.87 gives 0.02 dB, almost unity.
    return std::pow (10.0, (46.0 * static_cast<double> (volume) - 40.0) / 20.0);
}

// Parameters hold plain values, not normalised ones, and are applied in the order listed. An empty
// bpm stands for a host that reports no tempo. The block size matches the renderer's default, so
// {} describes a render without options.
struct DirectSettings
{
    std::vector<std::pair<const char*, float>> parameters;
    std::optional<double> bpm;
    int blockSize = 512;
    bool tail = false;
};

// What a host does with the processor, written out independently of the renderer.
juce::AudioBuffer<float> processDirectly (const juce::AudioBuffer<float>& input, double sampleRate, const DirectSettings& settings)
{
    // A fresh processor for each call keeps delay contents and gliding gains of one case out of
    // the next.
    auto processor = std::make_unique<QVProcessor>();
    const int numChannels = input.getNumChannels();
    // Other channel counts keep the layout the processor is constructed with, which is what the
    // stereo cases rely on. The layout has to be settled before prepareToPlay().
    if (numChannels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        processor->setBusesLayout (mono);
    }
    // Set before the tail length is read, because that length depends on the repeats, and before
    // prepareToPlay(), so that processing starts from these values.
    for (const auto& [id, value] : settings.parameters)
        setPlainValue (*processor, id, value);

    // With repeats at 3 the tail is 12 s, which at 8000 Hz adds 96000 samples.
    const int tailLength = settings.tail ? static_cast<int> (std::llround (processor->getTailLengthSeconds() * sampleRate)) : 0;
    juce::AudioBuffer<float> audio (numChannels, input.getNumSamples() + tailLength);
    // A new AudioBuffer is not zeroed, and the part after the input must be silence for the tail
    // to hold only what the processor adds.
    audio.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        audio.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());

    TestPlayHead playHead (settings.bpm);
    processor->setPlayHead (&playHead);
    // prepareToPlay() alone does not update the rate and block size that the base class reports,
    // so a host sets them first.
    processor->setRateAndBufferSizeDetails (sampleRate, settings.blockSize);
    processor->prepareToPlay (sampleRate, settings.blockSize);

    juce::MidiBuffer midi;
    // The last block is cut to what is left: 72077 samples in blocks of 512 make 140 full blocks
    // and one of 397.
    for (int start = 0; start < audio.getNumSamples(); start += settings.blockSize)
    {
        // This buffer only refers to the memory of audio, so processBlock() writes its result
        // straight into the buffer that is returned.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), numChannels, start,
                                        std::min (settings.blockSize, audio.getNumSamples() - start));
        processor->processBlock (block, midi);
    }
    // The play head is declared after the processor and so is destroyed first. Clearing the
    // pointer keeps the processor from holding a dangling one.
    processor->setPlayHead (nullptr);
    return audio;
}

// The tests reach their files through the base fixture's file() and folder. Some of them count the
// files in that folder to notice anything a render leaves behind.
class RenderTest : public TemporaryFolderTest
{
protected:
    // Renders exactly as the executable does with these arguments.
    juce::Result runRenderer (const juce::StringArray& args)
    {
        // Help and usage errors become a failed Result here, so a mistake in a test's arguments
        // shows its message and no render is attempted with incomplete options.
        const auto parsed = qvrender::parseCommandLine (args);
        if (parsed.outcome != ParsedCommandLine::Outcome::render)
            return juce::Result::fail ("command line rejected: " + parsed.error);
        return qvrender::render (parsed.options);
    }
};

//==============================================================================
TEST (RenderCommandLine, ReadsOptionsInEitherFormAndTheLaterOneWins)
{
    // The -7 after --speed has to be taken as its value although it begins with a dash. After the
    // bare -- nothing is an option any more, so -out.wav is the output path.
    const auto parsed = qvrender::parseCommandLine ({ "in.wav", "--mix=0.25", "--speed", "-7", "--repeats", "4.0", "--mix", "0.5",
                                                      "--sync", "--block=64", "--tail", "--quiet", "--bpm", "98.5", "--", "-out.wav" });
    ASSERT_EQ (parsed.outcome, ParsedCommandLine::Outcome::render) << parsed.error;
    const auto& options = parsed.options;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    EXPECT_EQ (options.input, cwd.getChildFile ("in.wav"));
    EXPECT_EQ (options.output, cwd.getChildFile ("-out.wav"));

    // Both values for mix stay in the list in command-line order; applying them in turn is what
    // makes 0.5 win over 0.25. The bare --sync becomes 1.
    const std::vector<std::pair<juce::String, float>> expected { { "mix", 0.25f }, { "speed", -7.0f }, { "repeats", 4.0f }, { "mix", 0.5f }, { "sync", 1.0f } };
    ASSERT_EQ (options.settings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (options.settings[i].id, expected[i].first);
        EXPECT_EQ (options.settings[i].value, expected[i].second);
    }
    EXPECT_EQ (options.blockSize, 64);
    EXPECT_TRUE (options.tail);
    EXPECT_TRUE (options.quiet);
    EXPECT_EQ (options.bpm, 98.5);
    // Without --state the file stays a default File, which means no state to load.
    EXPECT_EQ (options.stateFile, juce::File());

    EXPECT_EQ (qvrender::parseCommandLine ({ "in.wav", "out.wav" }).options.blockSize, 512);
    // Arguments are judged from left to right and the first decisive one ends the parsing: a bad
    // mix before --help is a usage error, while --help in front hides the same bad mix.
    EXPECT_EQ (qvrender::parseCommandLine ({ "in.wav", "--mix", "2", "--help" }).outcome, ParsedCommandLine::Outcome::usageError);
    EXPECT_EQ (qvrender::parseCommandLine ({ "--help", "--mix", "2" }).outcome, ParsedCommandLine::Outcome::help);
}

TEST (RenderCommandLine, EventsFileLinesAreCheckedOneByOne)
{
    std::vector<qvrender::TimedSetting> events;
    // The comment and the empty line give no event, so three remain and index 1 is the line at 1.5
    // s. The text also mixes both line endings, a tab, surplus spaces and an exponent, all of
    // which must be accepted.
    ASSERT_TRUE (qvrender::parseEvents ("# time id value\r\n0 mix 0.2\n\n  1.5\tspeed  -3 \n2e0 bypass 1\n", events).wasOk());
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[1].seconds, 1.5);
    EXPECT_EQ (events[1].setting.id, "speed");
    EXPECT_EQ (events[1].setting.value, -3.0f);
    EXPECT_EQ (events[2].seconds, 2.0);

    // Lines are counted from 1. Ids are case-sensitive, which is why Mix is unknown, and nan is
    // refused as not a number before any range is considered.
    const struct
    {
        const char* text;
        const char* message;
    } rejected[] = {
        { "0 mix 0.2\n1 mix\n", "line 2: expected SECONDS ID VALUE" },
        { "0 mix 0.2 extra\n", "line 1: expected SECONDS ID VALUE" },
        { "-1 mix 0.2\n", "line 1: '-1' is not a time in seconds" },
        { "soon mix 0.2\n", "line 1: 'soon' is not a time in seconds" },
        { "0 Mix 0.2\n", "line 1: Mix: unknown parameter 'Mix'" },
        { "0 mix 1.2\n", "line 1: mix: 1.2 is out of range (0 to 1)" },
        { "0 repeats 2.5\n", "line 1: repeats: '2.5' is not a whole number (1 to 10)" },
        { "0 sync 2\n", "line 1: sync: 2 is out of range (0 to 1)" },
        { "0 volume nan\n", "line 1: volume: 'nan' is not a number" },
    };
    for (const auto& row : rejected)
    {
        std::vector<qvrender::TimedSetting> ignored;
        const auto result = qvrender::parseEvents (row.text, ignored);
        EXPECT_TRUE (result.failed()) << row.text;
        // The table holds only the beginning of each message, so text that follows it may change
        // without breaking this test.
        EXPECT_TRUE (result.getErrorMessage().startsWith (row.message)) << result.getErrorMessage();
    }
}

TEST (RenderCommandLine, EventsFileBytesThatAreNotTextNameTheirLine)
{
    // The rows with a zero byte give the length explicitly, since a string built from the bare
    // literal would end at that byte. In \0001 the octal escape takes three digits, so it is a
    // zero byte followed by the character 1. Among control characters, the tab and the carriage
    // return in the last row are accepted while 0x1b and 0x7f are not.
    const struct
    {
        const char* what;
        std::string bytes;
        const char* message; // empty: accepted as text
    } cases[] = {
        { "a zero byte", std::string ("0 mix 0.2\n\0001 mix 0.5\n2 mix 0.6\n", 31), "line 2: holds a byte that is not text (0x00)" },
        { "a zero byte at the end", std::string ("0 mix 0.2\n\0", 11), "line 2: holds a byte that is not text (0x00)" },
        { "a control character", "0 mix 0.2\n\n# \x1b[31m\n", "line 3: holds a byte that is not text (0x1b)" },
        { "a delete character", "\x7f", "line 1: holds a byte that is not text (0x7f)" },
        { "a byte that is not UTF-8", "0 mix 0.2\n# caf\xe9\n", "line 2: is not valid UTF-8" },
        { "a character cut off at the end", "0 mix 0.2\n# \xe2\x82", "line 2: is not valid UTF-8" },
        { "an overlong zero (once taken as text)", "# \xc0\x80\n", "line 1: is not valid UTF-8" },
        { "a surrogate", "# \xed\xa0\x80\n", "line 1: is not valid UTF-8" },
        { "tabs, carriage returns and UTF-8", "# caf\xc3\xa9\r\n0\tmix\t0.2\r\n", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String text;
        const auto result = qvrender::eventsText (asBlock (c.bytes), text);
        // A successful Result has an empty message, so this one comparison covers the accepted row
        // as well as the refused ones.
        EXPECT_EQ (result.getErrorMessage(), c.message);
    }

    // Every line after the first zero byte used to be dropped without a word.
    juce::String text;
    ASSERT_TRUE (qvrender::eventsText (asBlock ("0 mix 0.2\n1 mix 0.5\n"), text).wasOk());
    std::vector<qvrender::TimedSetting> events;
    // Text accepted by eventsText() goes on to parseEvents(), the same two steps from raw bytes to
    // events.
    ASSERT_TRUE (qvrender::parseEvents (text, events).wasOk());
    EXPECT_EQ (events.size(), 2u);
}

// Arguments as main() has them, its name first, checked before any becomes a string: a cut-off
// character in any form of option once made the option parser read past the argument's end.
TEST (RenderCommandLine, ArgumentsThatAreNotUtf8AreRefusedWhateverTheirPlace)
{
    // Arguments are numbered without the program name, so the third entry of a row is argument 3.
    // The byte is the zero-based start of the faulty sequence: in --mix=0. eight valid bytes come
    // before 0xC3, hence byte 8. The message writes bytes that cannot be shown as \x escapes.
    const struct
    {
        const char* what;
        std::vector<const char*> argv;
        const char* message; // empty: accepted
    } cases[] = {
        { "a short option cut off after a letter", { "in.wav", "out.wav", "-h\xe2\x82" }, "argument 3 (\"-h\\xE2\\x82\") is not valid UTF-8 (byte 2)" },
        { "a long option cut off", { "in.wav", "out.wav", "--mi\xf0\x9f\x8e" }, "argument 3 (\"--mi\\xF0\\x9F\\x8E\") is not valid UTF-8 (byte 4)" },
        { "a value after '='", { "in.wav", "out.wav", "--mix=0.\xc3" }, "argument 3 (\"--mix=0.\\xC3\") is not valid UTF-8 (byte 8)" },
        { "a value after the option", { "in.wav", "out.wav", "--state", "s\xc3" }, "argument 4 (\"s\\xC3\") is not valid UTF-8 (byte 1)" },
        { "an input path", { "caf\xe9.wav", "out.wav" }, "argument 1 (\"caf\\xE9.wav\") is not valid UTF-8 (byte 3)" },
        { "an output path with a surrogate", { "in.wav", "out\xed\xa0\x80.wav" }, "argument 2 (\"out\\xED\\xA0\\x80.wav\") is not valid UTF-8 (byte 3)" },
        { "a path after '--' with an overlong dot", { "in.wav", "--", "\xc0\xae.wav" }, "argument 3 (\"\\xC0\\xAE.wav\") is not valid UTF-8 (byte 0)" },
        { "characters of every length", { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9.wav", "--mix=0.5", "\"out\".wav" }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<const char*> argv { "quorvel-render" };
        argv.insert (argv.end(), c.argv.begin(), c.argv.end());
        // The earlier content shows whether a refusal leaves the caller's list alone, which is
        // checked below.
        juce::StringArray args { "left as it was" };
        const auto result = qv::argumentsFromUtf8 ((int) argv.size(), argv.data(), args);
        EXPECT_EQ (result.getErrorMessage(), c.message);
        // On success the list begins with the first argument after the program name, so args[0]
        // corresponds to argv[0] of the row.
        if (result.failed())
            EXPECT_EQ (args, juce::StringArray { "left as it was" });
        else
            EXPECT_EQ (args[0], juce::String (juce::CharPointer_UTF8 (c.argv[0])));
    }

    // Windows' wide arguments: a lone surrogate is refused as the same mistake; a pair is a character.
    const qv::WideArgumentsAsUtf8 lone ({ u"quorvel-render", u"in\xd83d.wav", u"out.wav" });
    juce::StringArray args;
    // The lone surrogate U+D83D is written as the three bytes ED A0 BD, which UTF-8 does not
    // allow. It follows the two letters of "in", hence byte 2.
    EXPECT_EQ (qv::argumentsFromUtf8 (lone.argc(), lone.argv(), args).getErrorMessage(),
               "argument 1 (\"in\\xED\\xA0\\xBD.wav\") is not valid UTF-8 (byte 2)");
    // The pair D83C DFB9 combines to U+1F3B9, the four bytes F0 9F 8E B9 expected below.
    const qv::WideArgumentsAsUtf8 pair ({ u"quorvel-render", u"\xd83c\xdfb9 caf\x00e9.wav", u"out.wav" });
    ASSERT_TRUE (qv::argumentsFromUtf8 (pair.argc(), pair.argv(), args).wasOk());
    EXPECT_EQ (args[0], juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb9 caf\xc3\xa9.wav")));
    EXPECT_EQ (args[1], "out.wav");
}

TEST (RenderCommandLine, EveryParameterIsAnOptionThatReachesExactlyTheProcessorsRange)
{
    auto processor = std::make_unique<QVProcessor>();
    // A parameter added to the processor but not to the options, or the other way round, fails
    // here. The loop below then looks each one up by its id.
    ASSERT_EQ (qvcontrols::settableParameterIds().size(), processor->getParameters().size());

    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        const auto range = ranged->getNormalisableRange();
        // Demands that the parsed value equals the number given, so a value silently clamped to
        // the range counts as not accepted. The number is written with three decimals and without
        // an exponent.
        const auto accepts = [&id] (double number) {
            float value = 0.0f;
            return qvcontrols::parseParameterValue (id, juce::String (number, 3, false), value).wasOk() && value == static_cast<float> (number);
        };
        SCOPED_TRACE (id);
        EXPECT_TRUE (accepts (range.start));
        EXPECT_TRUE (accepts (range.end));
        // 0.001 is the smallest step that three decimals can express, so this checks the edges of
        // the range as tightly as the text allows.
        EXPECT_FALSE (accepts (range.start - 0.001));
        EXPECT_FALSE (accepts (range.end + 0.001));
        // The stepped parameters take whole numbers only; the continuous ones any number between.
        EXPECT_EQ (accepts (range.start + 0.5), range.interval < 1.0f);

        // A switch is a flag that turns it on; everything else takes a value.
        const auto withFlag = qvrender::parseCommandLine ({ "in.wav", "out.wav", "--" + id });
        // The flag stands last with no value after it. Only a boolean parameter can be complete
        // that way; any other id must stop the parser from reaching the render outcome.
        EXPECT_EQ (withFlag.outcome == ParsedCommandLine::Outcome::render, dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr);
        EXPECT_TRUE (qvrender::usageText().contains ("--" + id));
    }
}

//==============================================================================
TEST_F (RenderTest, OutputMatchesTheProcessorDrivenDirectly)
{
    // The args go through the command line and direct goes straight into the processor, so each
    // row states the same settings twice and a parsing mistake cannot affect both sides. In the
    // last row 0.12345 is expected to land on the parameter's grid at 0.123.
    const struct
    {
        const char* name;
        int numChannels;
        double sampleRate;
        juce::StringArray args;
        DirectSettings direct;
    } cases[] = {
        // One case per row, its renderer arguments beside the settings they stand for.
        // clang-format off
        { "stereo, settings, uneven last block", 2, 48000.0,
          { "--mix", "0.8", "--clock", "0.3", "--speed", "5", "--repeats", "4", "--volume", "0.7" },
          { { { "mix", 0.8f }, { "clock", 0.3f }, { "speed", 5.0f }, { "repeats", 4.0f }, { "volume", 0.7f } }, {}, 512, false } },
        { "mono, small blocks", 1, 44100.0, { "--block", "100", "--repeats", "10" }, { { { "repeats", 10.0f } }, {}, 100, false } },
        { "sync at 90 BPM", 2, 48000.0, { "--sync", "--bpm", "90", "--clock", "0.9" }, { { { "sync", 1.0f }, { "clock", 0.9f } }, 90.0, 512, false } },
        { "sync without a tempo", 2, 48000.0, { "--sync", "--clock", "0.9" }, { { { "sync", 1.0f }, { "clock", 0.9f } }, {}, 512, false } },
        { "tail, low rate", 2, 8000.0, { "--tail", "--repeats", "2", "--block", "1000" }, { { { "repeats", 2.0f } }, {}, 1000, true } },
        // Snapping: the renderer passes the value through the parameter, as the editor does.
        { "off-grid value", 2, 48000.0, { "--mix", "0.12345" }, { { { "mix", 0.123f } }, {}, 512, false } },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Long enough for the voices to play back more than a segment.
        const auto input = makeNoise (c.numChannels, static_cast<int> (1.5 * c.sampleRate) + 77, 0.8f);
        // Written as 32-bit float, so the renderer reads exactly the samples that
        // processDirectly() gets from memory.
        writeWav (file ("in.wav"), input, c.sampleRate, 32);

        auto args = c.args;
        // The two paths go in front, in the order input then output, and the options of the row
        // follow.
        args.insert (0, file ("in.wav").getFullPathName());
        args.insert (1, file ("out.wav").getFullPathName());
        const auto result = runRenderer (args);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        const auto output = readWav (file ("out.wav"));
        EXPECT_TRUE (output.isFloat32);
        EXPECT_EQ (output.sampleRate, c.sampleRate);
        // Compared bit for bit, so a difference in block splitting, tempo, or the moment a
        // parameter is set shows even when it could not be heard.
        EXPECT_TRUE (bitIdentical (output.audio, processDirectly (input, c.sampleRate, c.direct)));
    }
}

// Checks only the length; the tail row in the test above compares the tail's samples.
TEST_F (RenderTest, TailAppendsTheProcessorTailLength)
{
    writeWav (file ("in.wav"), makeNoise (1, 1000, 0.5f), 8000.0, 32);
    ASSERT_TRUE (runRenderer ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--tail", "--repeats", "3" }).wasOk());
    // (3 + 2) x 2.4 s at 8000 Hz.
    EXPECT_EQ (readWav (file ("out.wav")).audio.getNumSamples(), 1000 + 96000);
}

TEST_F (RenderTest, BypassCopiesTheInputBitForBit)
{
    // The volume of 0 in the arguments below would mean a gain of 0.01, so the copy can only match
    // if bypass leaves out the volume as well. The rows cover float and both common PCM depths,
    // whose values fit a float exactly.
    const struct
    {
        int numChannels;
        int bits;
    } cases[] = { { 2, 32 }, { 1, 32 }, { 2, 16 }, { 1, 24 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numChannels) + " channels, " + juce::String (c.bits) + " bits");
        // Float input goes beyond full scale: the copy must not clip it.
        writeWav (file ("in.wav"), makeNoise (c.numChannels, 5000, c.bits == 32 ? 1.5f : 0.9f), 48000.0, c.bits);
        ASSERT_TRUE (runRenderer ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--bypass", "--volume", "0" }).wasOk());
        // The reference is the input file read back and not the noise itself, because writing 16
        // or 24 bits has already rounded the samples.
        EXPECT_TRUE (bitIdentical (readWav (file ("out.wav")).audio, readWav (file ("in.wav")).audio));
    }
}

TEST_F (RenderTest, MixZeroGivesTheDryInputTimesTheVolumeGainOnceSettled)
{
    constexpr double rate = 48000.0;
    const auto input = makeNoise (2, 24000, 0.5f);
    writeWav (file ("in.wav"), input, rate, 32);
    ASSERT_TRUE (runRenderer ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--mix", "0", "--volume", "0.6",
                                "--repeats", "10" })
                     .wasOk());

    const auto output = readWav (file ("out.wav")).audio;
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
    // About 0.24, clearly different from both unity and silence, so a missing volume stage cannot
    // pass.
    const double gain = volumeGain (0.6f);
    // The gain glides from 1 with a 15 ms time constant: 0.25 s leaves less than 1e-7 of the step.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = static_cast<int> (0.25 * rate); i < output.getNumSamples(); ++i)
        {
            const double expected = input.getSample (ch, i) * gain;
            // The tolerance is relative, with a small absolute part so that samples at or near
            // zero do not demand an exact match.
            ASSERT_NEAR (output.getSample (ch, i), expected, 1e-6 * std::abs (expected) + 1e-9) << "channel " << ch << " sample " << i;
        }
}

TEST_F (RenderTest, OptionsOverrideTheLoadedStateAndTheSavedStateRoundTrips)
{
    // The source sets three parameters and leaves speed and volume at their defaults, so the
    // checks below can tell apart values from the state, values from the options and untouched
    // ones.
    auto source = std::make_unique<QVProcessor>();
    setPlainValue (*source, "mix", 0.3f);
    setPlainValue (*source, "repeats", 7.0f);
    setPlainValue (*source, "sync", 1.0f);
    // Not a parameter, but part of the state all the same. A render that saved only parameters
    // would lose it.
    source->uiScale = 3;
    juce::MemoryBlock stateBytes;
    source->getStateInformation (stateBytes);
    ASSERT_TRUE (file ("sound.qvstate").replaceWithData (stateBytes.getData(), stateBytes.getSize()));

    writeWav (file ("in.wav"), makeNoise (2, 2000, 0.5f), 48000.0, 32);
    // The saved state is expected to hold the options on top of the loaded state, not a copy of
    // the file that was loaded.
    ASSERT_TRUE (runRenderer ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--state",
                                file ("sound.qvstate").getFullPathName(), "--mix", "0.75", "--speed", "-12", "--save-state",
                                file ("saved.qvstate").getFullPathName() })
                     .wasOk());

    juce::MemoryBlock saved;
    ASSERT_TRUE (file ("saved.qvstate").loadFileAsData (saved));
    // Read back by a new processor, so every value checked below must have come from the saved
    // bytes or be a default.
    auto loaded = std::make_unique<QVProcessor>();
    loaded->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    EXPECT_FLOAT_EQ (rawValue (*loaded, "mix"), 0.75f);    // the option wins over the state
    EXPECT_FLOAT_EQ (rawValue (*loaded, "speed"), -12.0f); // an option the state did not set
    EXPECT_FLOAT_EQ (rawValue (*loaded, "repeats"), 7.0f); // kept from the state
    EXPECT_FLOAT_EQ (rawValue (*loaded, "sync"), 1.0f);
    // Set neither in the state nor by an option, so this is the processor's default.
    EXPECT_FLOAT_EQ (rawValue (*loaded, "volume"), 0.87f);
    EXPECT_EQ (loaded->uiScale, 3);

    juce::MemoryBlock savedAgain;
    loaded->getStateInformation (savedAgain);
    // Loading and saving again gives identical bytes, so nothing in the state is dropped or
    // altered on the way through.
    EXPECT_EQ (savedAgain, saved);

    // The render itself used the overridden values.
    EXPECT_TRUE (bitIdentical (readWav (file ("out.wav")).audio,
                               processDirectly (readWav (file ("in.wav")).audio, 48000.0,
                                                { { { "mix", 0.75f }, { "repeats", 7.0f }, { "sync", 1.0f }, { "speed", -12.0f } }, {}, 512, false })));
}

TEST_F (RenderTest, EventsLandAtTheNextBlockBoundary)
{
    // Bypassed, the output is the input; from the block where bypass goes off, the held volume
    // gain applies at once, so the first changed sample marks where the event landed.
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    // A constant makes every sample change visibly once the gain applies. Noise could contain a
    // zero, which looks the same with any gain.
    const auto input = makeConstant (2, 4000, 0.5f);
    writeWav (file ("in.wav"), input, rate, 32);

    // An event takes effect at the first multiple of 256 that is not before it: 1024.0 stays at
    // 1024, but 1024.6 has to wait for 1280. The last block starts at 3840, so an event at 3999
    // would need 4096, past the 4000 samples. -1 means the output never changes, which is not an
    // error, not even for a time beyond the end.
    const struct
    {
        double eventSample; // times the sample rate gives the event's time
        int firstChangedSample;
    } cases[] = { { 0.0, 0 }, { 1000.4, 1024 }, { 1023.6, 1024 }, { 1024.0, 1024 }, { 1024.6, 1280 }, { 3840.0, 3840 }, { 3999.0, -1 }, { 9000.0, -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("event at sample " + juce::String (c.eventSample));
        // Twelve decimals of a second keep the error below a ten-millionth of a sample at 48000
        // Hz, so events written exactly on a boundary do not slip past it.
        ASSERT_TRUE (file ("events.txt").replaceWithText ("# bypass goes off\n" + juce::String (c.eventSample / rate, 12) + " bypass 0\n"));
        ASSERT_TRUE (runRenderer ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--bypass", "--mix", "0",
                                    "--volume", "0.6", "--block", juce::String (block), "--events", file ("events.txt").getFullPathName() })
                         .wasOk());

        const auto output = readWav (file ("out.wav")).audio;
        // For -1 the boundary becomes the end of the output, so the loop expects every sample to
        // be unchanged.
        const int boundary = c.firstChangedSample < 0 ? output.getNumSamples() : c.firstChangedSample;
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const bool bypassed = i < boundary;
            // Works both ways: samples before the boundary must equal the input, and samples from
            // it on must differ.
            ASSERT_EQ (output.getSample (0, i) == input.getSample (0, i), bypassed) << "sample " << i;
        }
        // An event at sample 0 has no bypassed block before it, so there only the change itself is
        // checked and not the exact gain. This check reads channel 1, since the loop above looked
        // at channel 0.
        if (c.firstChangedSample > 0)
        {
            EXPECT_EQ (output.getSample (1, boundary), static_cast<float> (0.5 * volumeGain (0.6f)));
        }
    }
}

//==============================================================================
// WAVE_FORMAT_EXTENSIBLE around a sub-format code.
std::string extensibleBody (int subFormat, int channels, int rate, int bits)
{
    // The array begins with zero bytes, so the string made from it below needs the explicit length
    // of 14.
    static const char guidTail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71";
    // The 22 is the size of the extension that follows: 2 bytes of valid bits, 4 of channel mask
    // and 16 of sub-format. The sub-format is the two-byte code followed by the 14 bytes of the
    // tail.
    return formatBody (0xfffe, channels, rate, bits) + le16 (22) + le16 (bits) + le32 (channels == 2 ? 3u : 4u) + le16 (subFormat)
           + std::string (guidTail, 14);
}

// Lays the samples out as a WAV data chunk holds them: frame by frame, channels interleaved, each
// as four little-endian bytes. Two channels of 3001 samples make 24008 bytes.
std::string floatSamples (const juce::AudioBuffer<float>& audio)
{
    std::string bytes;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            juce::uint32 bits;
            const float sample = audio.getSample (ch, i);
            // Copies the bit pattern unchanged, where a cast would convert the value to an
            // integer.
            std::memcpy (&bits, &sample, 4);
            bytes += le32 (bits);
        }
    return bytes;
}

TEST_F (RenderTest, ReadsOnlyTheAudioOfAnyLayoutOfChunks)
{
    constexpr int rate = 44100;
    const auto input = makeNoise (2, 3001, 0.7f);
    const auto audio = floatSamples (input);
    const auto fmt = chunk ("fmt ", formatBody (3, 2, rate, 32));
    const auto data = chunk ("data", audio);
    // Metadata chunks that the framework's WAV reader would parse (and overflow its stack on).
    const auto ixml = chunk ("iXML", nestedElements (100000));
    const auto axml = chunk ("axml", "<?xml version=\"1.0\"?>" + nestedElements (100000));
    // Three bytes are too few for a real sampler chunk, and the odd size calls for a pad byte
    // before the next chunk.
    const auto lyingSampler = chunk ("smpl", std::string (3, '\x7f'));

    // Every row carries the same samples, so all must render to the same output and only the
    // container is under test. RF64 puts 0xffffffff in the 32-bit sizes and the real ones in ds64.
    // Where the data has three extra bytes, 24011 bytes still make 3001 frames of 8 and the rest
    // is ignored. The chunk that runs past the end is tolerated because the audio has been found
    // by then.
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        { "plain", riff (fmt + data) },
        { "data before fmt", riff (data + fmt) },
        { "deeply nested iXML before the audio", riff (fmt + ixml + data) },
        { "deeply nested axml after the audio", riff (fmt + data + axml) },
        { "an odd-sized chunk and its padding", riff (lyingSampler + fmt + data) },
        { "a RIFF size of zero", riff (fmt + data, 0u) },
        { "an extensible float format", riff (chunk ("fmt ", extensibleBody (3, 2, rate, 32)) + data) },
        { "RF64", "RF64" + le32 (0xffffffffu) + "WAVE" + chunk ("ds64", le64 (0) + le64 (audio.size()) + le64 (3001) + le32 (0))
                      + fmt + chunk ("data", audio, 0xffffffffu) },
        { "a chunk running past the end after the audio", riff (fmt + data + "LIST" + le32 (1000000)) },
        { "a data size that is not a whole number of frames", riff (fmt + chunk ("data", audio + "\x01\x02\x03")) },
        // Many writers leave out the pad byte after an odd-sized chunk.
        { "an odd-sized final data chunk without its pad byte", riff (fmt + "data" + le32 (static_cast<juce::uint32> (audio.size() + 3)) + audio + "\x01\x02\x03") },
        { "an odd-sized chunk without its pad byte before the audio", riff (fmt + "smpl" + le32 (3) + "\x7f\x7f\x7f" + data) },
        { "an odd-sized data chunk without its pad byte before fmt", riff ("data" + le32 (static_cast<juce::uint32> (audio.size() + 3)) + audio + "\x01\x02\x03" + fmt) },
        { "an odd-sized final chunk without its pad byte after the audio", riff (fmt + data + "LIST" + le32 (5) + "INFOx") },
    };

    // Computed once for all rows, with default settings, as the runs below pass no options.
    const auto expected = processDirectly (input, rate, {});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file ("in.wav").replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto result = runRenderer ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName() });
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_TRUE (bitIdentical (readWav (file ("out.wav")).audio, expected));
    }
}

TEST_F (RenderTest, ADs64SizeShortOfTheAudioIsRenderedAsDeclaredAndSaid)
{
    constexpr int rate = 44100;
    const auto input = makeNoise (2, 3001, 0.7f);
    const auto audio = floatSamples (input);
    // A frame is two channels of 4 bytes, so declared / 8 is the frame count that ds64 also
    // carries. Only the declared size varies; the audio behind it is always complete.
    const auto rf64 = [&] (juce::uint64 declared, const std::string& after) {
        return "RF64" + le32 (0xffffffffu) + "WAVE" + chunk ("ds64", le64 (0) + le64 (declared) + le64 (declared / 8) + le32 (0))
               + chunk ("fmt ", formatBody (3, 2, rate, 32)) + "data" + le32 (0xffffffffu) + audio + after;
    };

    // 8000 declared bytes are 1000 frames, at 44100 Hz about 0.023 s, although 24008 bytes follow.
    // In the last row the bytes of the LIST chunk after the audio must not count as undeclared
    // audio, so no warning is expected.
    const struct
    {
        const char* what;
        std::string bytes;
        int framesRendered;
        const char* warning;
    } cases[] = {
        { "short of the audio", rf64 (1000 * 8, ""), 1000, "its ds64 chunk declares 8000 bytes of audio, but 24008 follow; only the declared 1000 frames (0.023 s) were rendered" },
        { "exactly the audio", rf64 (audio.size(), ""), 3001, "" },
        { "the audio, then another chunk", rf64 (audio.size(), chunk ("LIST", "INFO")), 3001, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file ("in.wav").replaceWithData (c.bytes.data(), c.bytes.size()));
        // Calls the library directly instead of runRenderer(), which does not hand back the notes.
        const auto parsed = qvrender::parseCommandLine ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName() });
        qvrender::RenderNotes notes;
        const auto result = qvrender::render (parsed.options, {}, &notes);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (readWav (file ("out.wav")).audio.getNumSamples(), c.framesRendered);
        // The warning names the input file first. Rows with an empty text demand no warning at
        // all.
        EXPECT_EQ (notes.inputWarning, juce::String (c.warning).isEmpty() ? juce::String() : file ("in.wav").getFullPathName() + ": " + c.warning);
    }
}

TEST_F (RenderTest, DamagedHeadersAreErrorsThatSayWhy)
{
    const auto samples = std::string (400, '\x11');
    const auto fmt = chunk ("fmt ", formatBody (1, 2, 48000, 16));
    const auto plain = riff (fmt + chunk ("data", samples));

    // The cuts follow the layout: 12 bytes of RIFF header and 24 of format chunk end at 36, and
    // the data chunk's own header ends at 44, so 43 is one byte short of it. A third argument to
    // chunk() declares a size other than that of its body. In the frame size row, 2 channels of 16
    // bits need 4 bytes per frame, not 6.
    const struct
    {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        { "cut at 36 bytes", plain.substr (0, 36), "holds no audio (it has no data chunk)" },
        { "cut at 43 bytes", plain.substr (0, 43), "holds no audio (it has no data chunk)" },
        { "cut at 11 bytes", plain.substr (0, 11), "not a WAV file (it has no RIFF WAVE header)" },
        { "not RIFF", "RIFX" + plain.substr (4), "not a WAV file (it has no RIFF WAVE header)" },
        { "format size past the end", riff (chunk ("fmt ", formatBody (1, 2, 48000, 16), 1000u)), "its format chunk runs past the end of the file" },
        { "format chunk too short", riff (chunk ("fmt ", formatBody (1, 2, 48000, 16).substr (0, 14)) + chunk ("data", samples)),
          "its format chunk is 14 bytes, too short" },
        { "no format chunk", riff (chunk ("data", samples)), "it has no format chunk" },
        { "no chunks at all", riff (""), "it has neither a format nor a data chunk" },
        { "zero-length data", riff (fmt + chunk ("data", "")), "holds no audio (its data chunk is empty)" },
        { "less than one frame", riff (fmt + chunk ("data", "\x01\x02\x03")), "holds no audio (its data chunk is empty)" },
        { "data larger than the file", riff (fmt + chunk ("data", samples, 100000u)), "shorter than its header says" },
        { "frame size that does not add up", riff (chunk ("fmt ", formatBody (1, 2, 48000, 16, 6)) + chunk ("data", samples)),
          "its header does not add up (6 bytes per frame for 2 channels of 16 bits)" },
        { "compressed samples", riff (chunk ("fmt ", formatBody (2, 2, 48000, 16)) + chunk ("data", samples)), "neither PCM nor float" },
        { "an extensible format of another kind", riff (chunk ("fmt ", extensibleBody (0x55, 2, 48000, 16)) + chunk ("data", samples)),
          "neither PCM nor float" },
        { "no channels", riff (chunk ("fmt ", formatBody (1, 0, 48000, 16)) + chunk ("data", samples)), "0 channels" },
        { "a rate of zero", riff (chunk ("fmt ", formatBody (1, 2, 0, 16)) + chunk ("data", samples)), "a sample rate of 0 Hz" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file ("in.wav").replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto result = runRenderer ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName() });
        ASSERT_TRUE (result.failed());
        // Only the telling part of each message is compared, while the next line requires it to
        // begin with the path of the input.
        EXPECT_TRUE (result.getErrorMessage().contains (c.message)) << result.getErrorMessage();
        EXPECT_TRUE (result.getErrorMessage().startsWith (file ("in.wav").getFullPathName())) << result.getErrorMessage();
        // Every row fails, so no earlier row can have left an output behind and any file here
        // comes from this run.
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

TEST_F (RenderTest, InputThatIsNotANumberIsCountedAndRenderedAsSilence)
{
    constexpr double rate = 48000.0;
    auto input = makeNoise (2, 20000, 0.5f);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    // 700 and 701 test neighbouring samples, and the positions fall in different blocks of 512.
    const int at[] = { 5, 700, 701, 15000 };
    int count = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (const int i : at)
            input.setSample (ch, i, bad[count++ % 3]);
    writeWav (file ("in.wav"), input, rate, 32);

    const auto parsed = qvrender::parseCommandLine ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--mix", "0.7", "--repeats", "5" });
    qvrender::RenderNotes notes;
    const auto result = qvrender::render (parsed.options, {}, &notes);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    // Counts single samples and not frames: four positions in two channels make 8.
    EXPECT_EQ (notes.nonFiniteInputSamples, count);

    // The reference has zeros where the bad values were. Since the whole output is compared, a bad
    // value that reached the repeats would also show far from its own position.
    auto silenced = input;
    for (int ch = 0; ch < 2; ++ch)
        for (const int i : at)
            silenced.setSample (ch, i, 0.0f);
    EXPECT_TRUE (bitIdentical (readWav (file ("out.wav")).audio, processDirectly (silenced, rate, { { { "mix", 0.7f }, { "repeats", 5.0f } }, {}, 512, false })));
}

TEST_F (RenderTest, FailureLeavesTheExistingOutputUntouched)
{
    ASSERT_TRUE (file ("out.wav").replaceWithText ("an earlier render"));
    ASSERT_TRUE (file ("in.wav").replaceWithText ("not audio"));

    const auto result = runRenderer ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName() });
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "an earlier render");
    // Exactly the input and the earlier output; a temporary file left by the failed render would
    // make three.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (RenderTest, NeverWritesOverAFileItReads)
{
    writeWav (file ("take.wav"), makeNoise (2, 3000, 0.5f), 48000.0, 32);
    // This first render also produces a genuine state file for the rows that use --state.
    ASSERT_TRUE (runRenderer ({ file ("take.wav").getFullPathName(), file ("other.wav").getFullPathName(), "--save-state", file ("sound.state").getFullPathName() }).wasOk());
    ASSERT_TRUE (file ("events.txt").replaceWithText ("0 mix 0.4\n"));
    // The hard link shares the file but not its name, and the symbolic link resolves to it within
    // the same folder, so comparing paths alone would miss both.
    ASSERT_EQ (::link (file ("take.wav").getFullPathName().toRawUTF8(), file ("hard-link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("take.wav", file ("soft-link.wav").getFullPathName().toRawUTF8()), 0);

    const auto take = file ("take.wav").getFullPathName(), state = file ("sound.state").getFullPathName(),
               events = file ("events.txt").getFullPathName();
    // refused is the path the message must start with, read is how the message names the input it
    // collides with.
    const struct
    {
        const char* what;
        juce::StringArray args;
        juce::String refused, read;
    } cases[] = {
        { "OUT.wav is IN.wav", { take, take }, take, "IN.wav" },
        { "OUT.wav a hard link to IN.wav", { take, file ("hard-link.wav").getFullPathName() }, file ("hard-link.wav").getFullPathName(), "IN.wav" },
        { "OUT.wav a symbolic link to IN.wav", { take, file ("soft-link.wav").getFullPathName() }, file ("soft-link.wav").getFullPathName(), "IN.wav" },
        { "OUT.wav is --events", { take, events, "--events", events }, events, "--events" },
        { "--save-state is --state", { take, file ("out.wav").getFullPathName(), "--state", state, "--save-state", state }, state, "--state" },
        { "--save-state is IN.wav", { take, file ("out.wav").getFullPathName(), "--save-state", file ("hard-link.wav").getFullPathName() }, file ("hard-link.wav").getFullPathName(), "IN.wav" },
    };
    // Each row runs with and without --force, because that option must not lift this refusal.
    for (const auto& c : cases)
        for (const bool force : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (force ? ", --force" : ""));
            // Counted anew for every run, to be compared afterwards with what the refused render
            // left in the folder.
            const auto before = folder.findChildFiles (juce::File::findFiles, false).size();
            juce::MemoryBlock takeBefore, stateBefore, eventsBefore;
            file ("take.wav").loadFileAsData (takeBefore);
            file ("sound.state").loadFileAsData (stateBefore);
            file ("events.txt").loadFileAsData (eventsBefore);
            // A copy, since the row is used again for the second run and must not keep --force.
            auto args = c.args;
            if (force)
                args.add ("--force");
            const auto result = runRenderer (args);
            ASSERT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().startsWith (c.refused + ": is the same file as " + c.read + " ")) << result.getErrorMessage();
            EXPECT_TRUE (result.getErrorMessage().contains ("writing it would destroy it, so nothing was written")) << result.getErrorMessage();
            juce::MemoryBlock takeAfter, stateAfter, eventsAfter;
            file ("take.wav").loadFileAsData (takeAfter);
            file ("sound.state").loadFileAsData (stateAfter);
            file ("events.txt").loadFileAsData (eventsAfter);
            // All three files are compared in every row, not just the one the row aims at.
            EXPECT_TRUE (takeAfter == takeBefore && stateAfter == stateBefore && eventsAfter == eventsBefore);
            EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), before);
            // The checks above do not stop the test, so an out.wav written by mistake is removed
            // here. Otherwise it would be part of the next count and a second mistake would go
            // unnoticed.
            file ("out.wav").deleteFile();
        }
}
} // namespace
