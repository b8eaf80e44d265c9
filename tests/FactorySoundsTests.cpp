// The factory sounds: the data file is read strictly, every sound's state file loads as exactly its
// values, the build's files are what the data file gives today, and every sound plays the listening
// sources at their dry loudness with headroom.

#include "FactorySounds.h"
#include "Listening.h"
#include "ParameterAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using qv::factory::Sound;

const juce::File kDataFile (QUORVEL_FACTORY_SOUNDS_DATA);
const juce::File kBuildFolder (QUORVEL_FACTORY_SOUNDS_DIR); // where the build wrote the sounds' files

std::vector<Sound> shippedSounds()
{
    std::vector<Sound> sounds;
    const auto result = qv::factory::readSounds (kDataFile, sounds);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return sounds;
}

// Each control's value as the processor holds it when set to the sound's value through its parameter.
std::vector<float> heldValues (const Sound& sound)
{
    QVProcessor processor;
    std::vector<float> values;
    for (int i = 0; i < qv::param::count; ++i)
    {
        setPlainValue (processor, qv::kParameters[i].id, sound.values[i]);
        values.push_back (rawValue (processor, qv::kParameters[i].id));
    }
    return values;
}

// Where a loaded state differs from the sound, in words; empty when every control matches exactly.
std::string differences (const QVProcessor& processor, const Sound& sound)
{
    const auto expected = heldValues (sound);
    std::string text;
    for (int i = 0; i < qv::param::count; ++i)
    {
        const float loaded = rawValue (processor, qv::kParameters[i].id);
        if (loaded != expected[(size_t) i])
            text += std::string (qv::kParameters[i].id) + " is " + std::to_string (loaded) + ", not " + std::to_string (expected[(size_t) i]) + "; ";
    }
    return text;
}

// One sound as the data file writes it, with `fields` replacing or adding keys ("key": value).
std::string soundJson (const std::string& fields = {})
{
    std::string object = R"({ "id": "test-sound", "name": "Test Sound", "description": "One line.",
                              "mix": 0.5, "clock": 0.25, "speed": -3, "volume": 0.8, "repeats": 4, "sync": 1, "bypass": 0)";
    return object + (fields.empty() ? "" : ", " + fields) + " }";
}
} // namespace

TEST (FactorySoundData, ShippedListIsValidAndNoSoundIsBypassed)
{
    const auto sounds = shippedSounds();
    EXPECT_FALSE (sounds.empty());
    for (const auto& sound : sounds)
        EXPECT_FALSE (qv::isOn (sound.values[qv::param::bypass])) << sound.name << " would be bypassed";
}

// A data file is read only when it is a complete list of valid sounds; each defect is named.
TEST (FactorySoundData, DefectsAreRefusedWithTheirReason)
{
    struct Case
    {
        const char* what;
        std::string json;
        const char* reason; // a part of the message; nullptr: the data is valid
    };
    const std::string second = R"(, { "id": "other", "name": "Other", "description": "Another.", "mix": 0.1, "clock": 0.9,
                                      "speed": 2, "volume": 0.6, "repeats": 2, "sync": 0, "bypass": 0 })";
    const Case cases[] = {
        { "a valid list", "[" + soundJson() + second + "]", nullptr },
        { "whole numbers written as decimals", "[" + soundJson (R"("speed": -3.0, "repeats": 4.0)") + "]", nullptr },
        { "not JSON", "[" + soundJson(), "not JSON" },
        { "an empty list", "[]", "non-empty array" },
        { "an object instead of a list", soundJson(), "non-empty array" },
        { "a list item that is not an object", "[3]", "sound 1: not an object" },
        { "a missing control", R"([{ "id": "a", "name": "A", "description": "d", "mix": 0.5, "clock": 0.5, "speed": 0,
                                     "volume": 0.8, "repeats": 1, "sync": 0 }])",
          "no \"bypass\"" },
        { "a misspelt control", "[" + soundJson (R"("repeat": 3)") + "]", "unknown key \"repeat\"" },
        { "a value above the range", "[" + soundJson (R"("mix": 1.2)") + "]", "\"mix\" is 1.2, outside 0 to 1" },
        { "a value below the range", "[" + soundJson (R"("speed": -13)") + "]", "\"speed\" is -13, outside -12 to 12" },
        { "a value between two steps", "[" + soundJson (R"("clock": 0.2505)") + "]", "between two steps" },
        { "a fractional count", "[" + soundJson (R"("repeats": 2.5)") + "]", "between two steps" },
        { "a switch half on", "[" + soundJson (R"("sync": 0.5)") + "]", "between two steps" },
        { "a value given as text", "[" + soundJson (R"("volume": "0.8")") + "]", "\"volume\" is not a number" },
        { "a switch given as true", "[" + soundJson (R"("sync": true)") + "]", "\"sync\" is not a number" },
        { "an id with capitals", "[" + soundJson (R"("id": "Test-Sound")") + "]", "\"id\" must be" },
        { "an id with a doubled hyphen", "[" + soundJson (R"("id": "test--sound")") + "]", "\"id\" must be" },
        { "a name with a slash", "[" + soundJson (R"("name": "Up/Down")") + "]", "\"name\" must be" },
        { "a name with a trailing space", "[" + soundJson (R"("name": "Test ")") + "]", "\"name\" must be" },
        { "an empty description", "[" + soundJson (R"("description": " ")") + "]", "\"description\" must be one line" },
        { "a description on two lines", "[" + soundJson (R"("description": "one\ntwo")") + "]", "\"description\" must be one line" },
        { "a repeated id", "[" + soundJson() + ", " + soundJson (R"("name": "Another Name")") + "]",
          "sound 2 (\"test-sound\"): the same id as \"test-sound\"" },
        { "a name repeated in other case", "[" + soundJson() + ", " + soundJson (R"("id": "second", "name": "TEST SOUND")") + "]",
          "the same name as \"test-sound\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<Sound> sounds;
        const auto result = qv::factory::parseSounds (c.json, sounds);
        if (c.reason == nullptr)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_FALSE (sounds.empty());
        }
        else
        {
            EXPECT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
            EXPECT_TRUE (sounds.empty());
        }
    }
}

// Each value lands on its own control, whatever the order of the keys in the file.
TEST (FactorySoundData, EachValueGoesToTheControlItNames)
{
    const std::string json = R"([{ "bypass": 0, "sync": 1, "repeats": 4, "volume": 0.8, "speed": -3, "clock": 0.25, "mix": 0.5,
                                    "description": "One line.", "name": "Test Sound", "id": "test-sound" }])";
    std::vector<Sound> sounds;
    ASSERT_TRUE (qv::factory::parseSounds (json, sounds).wasOk());
    ASSERT_EQ (sounds.size(), 1u);
    const float expected[qv::param::count] = { 0.5f, 0.25f, -3.0f, 0.8f, 4.0f, 1.0f, 0.0f }; // in the order of the parameters
    for (int i = 0; i < qv::param::count; ++i)
        EXPECT_EQ (sounds[0].values[i], expected[i]) << qv::kParameters[i].id;
    EXPECT_EQ (sounds[0].id, "test-sound");
    EXPECT_EQ (sounds[0].name, "Test Sound");
    EXPECT_EQ (sounds[0].description, "One line.");
}

// The state file of every shipped sound, opened as "Load a saved state..." opens it, sets exactly the
// sound's seven values, whatever the processor held before.
TEST (FactorySoundFiles, EveryStateFileLoadsExactlyItsValues)
{
    for (const auto& sound : shippedSounds())
    {
        SCOPED_TRACE (sound.name.toStdString());
        const auto state = qv::factory::stateFile (sound);

        QVProcessor processor;
        // Every control away from the sound first, so that a value the file fails to set shows.
        for (const auto& info : qv::kParameters)
            setPlainValue (processor, info.id, info.maximum);
        processor.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (differences (processor, sound), "");

        // Saving again gives the very same bytes: the file is what the application itself writes.
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        EXPECT_TRUE (saved == state);
    }
}

// The files the build wrote are exactly what the data file gives today, and there are no others.
TEST (FactorySoundFiles, BuildsFilesMatchTheDataFile)
{
    const auto sounds = shippedSounds();
    struct Format
    {
        const char* folder;
        const char* extension;
        juce::MemoryBlock (*write) (const Sound&);
    };
    for (const auto& format : { Format { "state", qv::factory::kStateExtension, qv::factory::stateFile },
                                Format { "vst3", qv::factory::kVst3PresetExtension, qv::factory::vst3PresetFile } })
    {
        const auto formatFolder = kBuildFolder.getChildFile (format.folder);
        juce::StringArray expectedNames;
        for (const auto& sound : sounds)
        {
            const auto name = sound.name + format.extension;
            expectedNames.add (name);
            juce::MemoryBlock written;
            EXPECT_TRUE (formatFolder.getChildFile (name).loadFileAsData (written)) << "no " << name;
            EXPECT_TRUE (written == format.write (sound)) << name << " is not what the data file gives";
        }

        juce::StringArray foundNames;
        for (const auto& file : formatFolder.findChildFiles (juce::File::findFiles, false))
            foundNames.add (file.getFileName());
        expectedNames.sort (false);
        foundNames.sort (false);
        EXPECT_EQ (foundNames.joinIntoString (", "), expectedNames.joinIntoString (", ")) << format.folder;
    }
}

// The loudness meter the level checks use reads what ITU-R BS.1770 says at each rate: a 997 Hz sine
// at full scale in one channel is -3.01 LUFS, a level change moves it as much, and the gate leaves out
// silence.
TEST (FactorySoundLevels, LoudnessMeterReadsTheStandardsReferences)
{
    for (const double rate : { 44100.0, qv::listen::kLoopRate, 96000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        const int numSamples = (int) (10.0 * rate);
        const auto sine = [&] (double amplitude, int silentFrom) {
            std::vector<float> x ((size_t) numSamples, 0.0f);
            for (int i = 0; i < silentFrom; ++i)
                x[(size_t) i] = (float) (amplitude * std::sin (6.283185307179586 * 997.0 * i / rate));
            return x;
        };
        const std::vector<float> silence ((size_t) numSamples, 0.0f);
        struct Case
        {
            const char* what;
            std::vector<float> left, right;
            double lufs, tolerance;
        };
        const Case cases[] = {
            { "full scale in one channel", sine (1.0, numSamples), silence, -3.01, 0.05 },
            { "20 dB lower in one channel", sine (0.1, numSamples), silence, -23.01, 0.05 },
            { "20 dB lower in both channels", sine (0.1, numSamples), sine (0.1, numSamples), -20.0, 0.05 },
            // Ungated it would read 3 dB lower; the blocks that straddle the end still count.
            { "20 dB lower for half the time, then silence", sine (0.1, numSamples / 2), silence, -23.01, 0.2 },
        };
        for (const auto& c : cases)
            EXPECT_NEAR (qv::listen::integratedLoudness ({ c.left.data(), c.right.data() }, numSamples, 0, rate), c.lufs, c.tolerance) << c.what;
    }
}

namespace
{
// The levels of every factory sound on one listening source, against the dry source.
struct SoundLevels
{
    juce::String sound;
    const qv::listen::Source* source;
    qv::listen::Levels levels;
};

std::vector<SoundLevels> levelsOfEverySound (const qv::listen::Source& source)
{
    const int numSamples = (int) (qv::listen::kLevelSeconds * qv::listen::kLoopRate);
    const auto dry = source.make (numSamples);
    std::vector<SoundLevels> all;
    for (const auto& sound : shippedSounds())
    {
        const auto state = qv::factory::stateFile (sound);
        auto processor = std::make_unique<QVProcessor>();
        processor->setStateInformation (state.getData(), (int) state.getSize());
        // Measured over the second half of the render, once the repeats are in.
        all.push_back ({ sound.name, &source, qv::listen::measureLevels (qv::listen::playThrough (*processor, dry), dry, numSamples / 2) });
    }
    return all;
}
} // namespace

// Stepping through the sounds keeps the level: every sound plays the drum loop and the rising tone
// (each peaking at -6 dBFS) to finite output within 1.5 LU of the dry source's integrated loudness
// with no sample above -1 dBFS, through the application's processor.
TEST (FactorySoundFiles, EverySoundPlaysAtTheDryLoudnessWithHeadroom)
{
    constexpr double loudnessTolerance = 1.5, peakCeiling = -1.0;
    for (const char* id : { "loop", "tone" })
        for (const auto& measured : levelsOfEverySound (*qv::listen::findSource (id)))
        {
            SCOPED_TRACE (measured.sound.toStdString() + " on the " + measured.source->description);
            EXPECT_EQ (measured.levels.notFinite, 0);
            EXPECT_NEAR (measured.levels.loudnessDb, 0.0, loudnessTolerance) << "loudness against the dry source, in LU";
            EXPECT_LE (measured.levels.peakDbfs, peakCeiling) << "peak, in dBFS";
        }
}

// The sounds are level-matched on any kind of material: over speech, a bass line, drums, a full mix
// and the other listening sources, each sound's median loudness is within 2 LU of the dry source's,
// none is more than 3 LU off on any source, and no sample passes -0.5 dBFS.
TEST (FactorySoundFiles, EverySoundIsLevelMatchedOnEverySource)
{
    constexpr double medianTolerance = 2.0, anyTolerance = 3.0, peakCeiling = -0.5;
    std::map<juce::String, std::vector<double>> loudnessBySound;
    std::string table;
    for (const auto& source : qv::listen::kSources)
        for (const auto& measured : levelsOfEverySound (source))
        {
            SCOPED_TRACE (measured.sound.toStdString() + " on the " + source.description);
            EXPECT_EQ (measured.levels.notFinite, 0);
            EXPECT_LE (std::abs (measured.levels.loudnessDb), anyTolerance) << "loudness against the dry source, in LU";
            EXPECT_LE (measured.levels.peakDbfs, peakCeiling) << "peak, in dBFS";
            loudnessBySound[measured.sound].push_back (measured.levels.loudnessDb);
            table += (measured.sound + " / " + source.id + ": " + juce::String (measured.levels.loudnessDb, 2) + " LU, peak "
                      + juce::String (measured.levels.peakDbfs, 2) + " dBFS (dry " + juce::String (measured.levels.dryLufs, 1) + " LUFS)\n").toStdString();
        }
    for (auto& [sound, loudness] : loudnessBySound)
    {
        std::sort (loudness.begin(), loudness.end());
        const auto middle = loudness.size() / 2;
        const double median = loudness.size() % 2 == 1 ? loudness[middle] : 0.5 * (loudness[middle - 1] + loudness[middle]);
        EXPECT_LE (std::abs (median), medianTolerance) << sound << "'s median loudness against the dry sources, in LU";
    }
    RecordProperty ("levels", table);
    if (HasFailure())
        ADD_FAILURE() << "every level measured:\n" << table;
}

// The manifest entries are added once: adding them again, or adding changed ones, replaces what was
// there, and what JUCE wrote before them is kept as it was.
TEST (FactorySoundLv2, ManifestEntriesReplaceEarlierOnes)
{
    const juce::String juceManifest = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n\n<urn:x>\n\ta lv2:Plugin .\n";
    const juce::String first = "<urn:x:preset:a> a <urn:p> .\n", second = "<urn:x:preset:b> a <urn:p> .\n";

    const auto once = qv::factory::manifestWithEntries (juceManifest, first);
    EXPECT_TRUE (once.startsWith (juceManifest));
    EXPECT_TRUE (once.endsWith (first));
    EXPECT_EQ (qv::factory::manifestWithEntries (once, first), once);
    EXPECT_EQ (qv::factory::manifestWithEntries (once, second), qv::factory::manifestWithEntries (juceManifest, second));
}
