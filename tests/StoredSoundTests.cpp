// The companion command's reading and writing of the stored sound, the lock that keeps it from
// writing under a running application, and the factory sounds found by name.

#include "FactorySoundFiles.h"
#include "FileBytes.h"
#include "PluginProcessor.h"
#include "SettingsGuard.h"
#include "SettingsLock.h"
#include "StoredSound.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Starts from empty stored and source states, applies the settings, then passes the result through
// a real processor. The returned bytes are therefore a complete state as the processor writes it,
// with the given zoom.
juce::MemoryBlock stateWith (const std::vector<qvcontrols::ParameterSetting>& settings, int zoom)
{
    auto state = qvsound::changedState ({}, {}, settings);
    auto processor = std::make_unique<QVProcessor>();
    processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    processor->uiScale.store (zoom);
    // The block served as input above and is emptied before it takes the output.
    state.reset();
    processor->getStateInformation (state);
    return state;
}

class StoredSoundTest : public TemporaryFolderTest
{
protected:
    // Names the same file that the tests create with write ("QUORVEL.settings", ...).
    juce::File settingsPath() const { return file ("QUORVEL.settings"); }
};

// The build's factory sounds, as an installed program finds its own.
class FactorySoundFolder : public ::testing::Test
{
protected:
    // The final 1 replaces a value that is already set, so the tests see the build's folder
    // whatever the environment holds. The variable belongs to the whole process, hence the removal
    // in TearDown.
    void SetUp() override { ::setenv (qv::kFactorySoundsFolderVariable, QUORVEL_FACTORY_SOUNDS_DIR "/state", 1); }
    void TearDown() override { ::unsetenv (qv::kFactorySoundsFolderVariable); }
};
} // namespace

// The source replaces the stored sound completely, so the stored mix of 0.9 is gone; only the zoom
// of 3 survives. The changes go on last: repeats 9 beats the source's 4, and mix 0.1234 is snapped
// to 0.123. Speed 7 comes from the source, and the rest are defaults.
TEST (StoredSound, ASoundTakenFromAFileKeepsTheStoredZoomAndTakesTheChangesAfterIt)
{
    const auto stored = stateWith ({ { "mix", 0.9f } }, 3);
    const auto source = stateWith ({ { "speed", 7.0f }, { "repeats", 4.0f } }, 1);

    const auto sound = qvsound::soundOfState (qvsound::changedState (stored, source, { { "repeats", 9.0f }, { "mix", 0.1234f } }));

    EXPECT_EQ (sound.zoom, 3);
    EXPECT_EQ (qvsound::describe (sound), "mix=0.123\nclock=0.5\nspeed=7\nvolume=0.87\nrepeats=9\nsync=0\nbypass=0\n");
}

// With an empty source the stored state is the base, so mix 0.9 and sync 1 stay and only volume
// changes.
TEST (StoredSound, ChangesWithoutASourceChangeTheStoredSound)
{
    const auto stored = stateWith ({ { "mix", 0.9f }, { "sync", 1.0f } }, 2);
    const auto sound = qvsound::soundOfState (qvsound::changedState (stored, {}, { { "volume", 0.5f } }));
    EXPECT_EQ (qvsound::describe (sound), "mix=0.9\nclock=0.5\nspeed=0\nvolume=0.5\nrepeats=1\nsync=1\nbypass=0\n");
    EXPECT_EQ (sound.zoom, 2);
}

// Feeds the output of describe back through parseAssignment. The inputs are ones that careless
// formatting would lose: three decimals, the small 0.001 and the negative end of speed's range.
TEST (StoredSound, ShownValuesReadBackAsTheSameValues)
{
    const auto sound = qvsound::soundOfState (stateWith ({ { "mix", 0.333f }, { "volume", 0.001f }, { "speed", -12.0f } }, 1));
    juce::StringArray lines;
    // Trimming drops the newline after the last assignment, so each line handed to the parser is
    // an assignment.
    lines.addLines (qvsound::describe (sound).trim());
    std::vector<qvcontrols::ParameterSetting> settings;
    for (const auto& line : lines)
    {
        qvcontrols::ParameterSetting setting;
        ASSERT_TRUE (qvcontrols::parseAssignment (line, setting).wasOk()) << line;
        settings.push_back (setting);
    }
    // Compares exactly; the shown digits must be enough to restore each value.
    EXPECT_EQ (qvsound::soundOfState (qvsound::changedState ({}, {}, settings)).values, sound.values);
}

// Uses one foreign key with a plain value and one holding nested XML, since both kinds have to
// survive the rewriting of the file.
TEST_F (StoredSoundTest, StoringKeepsEveryOtherKeyAndResetRemovesOnlyTheSound)
{
    write ("QUORVEL.settings", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                               "  <VALUE name=\"windowX\" val=\"321\"/>\n"
                               "  <VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\" audioDeviceRate=\"48000.0\"/></VALUE>\n"
                               "</PROPERTIES>\n");
    const auto state = stateWith ({ { "repeats", 6.0f } }, 2);
    {
        qvsound::SettingsFile settings (settingsPath());
        ASSERT_TRUE (settings.read().wasOk());
        // A file without a stored sound reads successfully and gives an empty state, which is
        // different from a failed read.
        EXPECT_TRUE (settings.storedState().isEmpty());
        ASSERT_TRUE (settings.store (state).wasOk());
    }

    // Reads the result with the framework's own class, so the check does not depend on the code
    // that wrote the file.
    juce::PropertiesFile written (settingsPath(), qv::settingsOptions ("QUORVEL"));
    EXPECT_EQ (written.getValue ("windowX"), "321");
    ASSERT_NE (written.getXmlValue ("audioSetup"), nullptr);
    EXPECT_EQ (written.getXmlValue ("audioSetup")->getStringAttribute ("audioDeviceRate"), "48000.0");

    qvsound::SettingsFile reread (settingsPath());
    ASSERT_TRUE (reread.read().wasOk());
    EXPECT_EQ (reread.storedState(), state);
    // Storing an empty state is the reset: it removes the filterState key instead of writing an
    // empty value.
    ASSERT_TRUE (reread.store ({}).wasOk());

    juce::PropertiesFile reset (settingsPath(), qv::settingsOptions ("QUORVEL"));
    EXPECT_FALSE (reset.containsKey ("filterState"));
    EXPECT_EQ (reset.getValue ("windowX"), "321");
}

// The XML is well formed, so it is the filterState value that makes the read fail. The file must
// then still hold its original text, and the message must tell the user so.
TEST_F (StoredSoundTest, ASettingsFileTheApplicationWouldNotReadIsLeftAsItIs)
{
    const std::string damaged = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"filterState\" val=\"-1.AAAA\"/></PROPERTIES>";
    write ("QUORVEL.settings", damaged);
    qvsound::SettingsFile settings (settingsPath());
    const auto result = settings.read();
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("is left as it is")) << result.getErrorMessage();
    EXPECT_EQ (settingsPath().loadFileAsString().toStdString(), damaged);
}

// Shared locks coexist, but one of them is enough to refuse the exclusive lock. All three objects
// live in one process, so the lock has to work between objects and not just between processes.
TEST_F (StoredSoundTest, TheApplicationsSharedLockKeepsAWriterOut)
{
    qv::SettingsLock firstApplication (settingsPath()), secondApplication (settingsPath()), writer (settingsPath());
    ASSERT_TRUE (firstApplication.acquire (qv::SettingsLock::Mode::shared).wasOk());
    ASSERT_TRUE (secondApplication.acquire (qv::SettingsLock::Mode::shared).wasOk());

    EXPECT_TRUE (writer.acquire (qv::SettingsLock::Mode::exclusive).failed());
    // Tells a lock held elsewhere from other reasons for failure.
    EXPECT_TRUE (writer.heldByOthers());
}

// An application that has ended leaves no lock behind, and one starting waits while a writer writes.
TEST_F (StoredSoundTest, AWriterIsFreeOnceNoApplicationRuns)
{
    {
        // Leaving this scope destroys the lock object, which is what releases the file.
        qv::SettingsLock application (settingsPath());
        ASSERT_TRUE (application.acquire (qv::SettingsLock::Mode::shared).wasOk());
    }
    // Constructing a lock takes nothing; only acquire does. Otherwise the second object would
    // already block the writer.
    qv::SettingsLock writer (settingsPath()), starting (settingsPath());
    ASSERT_TRUE (writer.acquire (qv::SettingsLock::Mode::exclusive).wasOk());
    // Refused with a result rather than blocking the call, so the caller decides how to wait.
    EXPECT_TRUE (starting.acquire (qv::SettingsLock::Mode::shared).failed());
    EXPECT_TRUE (starting.heldByOthers());
}

TEST_F (FactorySoundFolder, NamesFindTheirStateFilesWhateverTheLetterCase)
{
    const auto folder = qv::factorySoundsFolder();
    EXPECT_EQ (folder, juce::File (QUORVEL_FACTORY_SOUNDS_DIR "/state"));
    EXPECT_EQ (qv::factorySoundNames (folder).size(), 12);

    // Letter case and surrounding spaces do not matter, but the name must be complete: "Reverse"
    // does not find "Reverse Cloud". A null file stands for no match, which is returned as an
    // empty juce::File.
    const struct
    {
        const char* name;
        const char* file;
    } cases[] = { { "Reverse Cloud", "Reverse Cloud.quorvel" }, { "reverse cloud", "Reverse Cloud.quorvel" },
                  { " Octave-Down Wash ", "Octave-Down Wash.quorvel" }, { "Reverse", nullptr }, { "", nullptr } };
    for (const auto& c : cases)
        EXPECT_EQ (qv::findFactorySound (folder, c.name), c.file != nullptr ? folder.getChildFile (c.file) : juce::File()) << c.name;
}

// Fixes the order of the search: an existing file in the working directory, then a factory sound,
// and otherwise the plain path in the working directory even though nothing is there.
TEST_F (FactorySoundFolder, AnExistingFileWinsOverAFactorySoundOfTheSameName)
{
    // The working directory belongs to the whole process, so it is remembered here and put back at
    // the end.
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto local = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorvel-cwd", "", false);
    ASSERT_TRUE (local.createDirectory().wasOk());
    local.setAsCurrentWorkingDirectory();
    ASSERT_TRUE (local.getChildFile ("Dark Rewind").replaceWithText ("mine"));

    EXPECT_EQ (qv::stateFileFromArgument ("Dark Rewind"), local.getChildFile ("Dark Rewind"));
    EXPECT_EQ (qv::stateFileFromArgument ("Fifth Above"), qv::factorySoundsFolder().getChildFile ("Fifth Above.quorvel"));
    EXPECT_EQ (qv::stateFileFromArgument ("nothing"), local.getChildFile ("nothing"));
    EXPECT_TRUE (qv::factorySoundsHint().contains ("Backwards Halo, Bright Sparkle")) << qv::factorySoundsHint();

    // Restored before the deletion, so the process does not stand in a folder that is being
    // removed.
    here.setAsCurrentWorkingDirectory();
    local.deleteRecursively();
}
