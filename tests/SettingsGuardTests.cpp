// The check of the user settings file before the framework reads it.

#include "FileBytes.h"
#include "ParameterAccess.h"
#include "SettingsGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// A settings file with these VALUE elements, as the framework writes one.
std::string settingsFile (const std::string& values)
{
    // With an empty argument this gives a root element without children. The header and the root's
    // opening tag with its line ends take 38 + 2 + 13 = 53 bytes, and the "cut short" case below
    // relies on that count when it keeps the first 53 bytes.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

// Puts both arguments into the element as they are, without escaping. A caller who wants '<' or
// '&' inside a value must write the entity, otherwise the file itself stops being well formed and
// the test checks something else.
std::string value (const std::string& name, const std::string& val)
{
    return "  <VALUE name=\"" + name + "\" val=\"" + val + "\"/>\n";
}

// Gives the tests one settings file inside the fixture's folder and a way to find the copies that
// were moved aside. The tests share these names with the guard: a changed file name or infix in
// the guard makes asideFiles() come back empty.
class SettingsGuardTest : public TemporaryFolderTest
{
protected:
    juce::File settings() const { return file ("QUORVEL.settings"); }

    void write (const std::string& bytes) const { TemporaryFolderTest::write ("QUORVEL.settings", bytes); }

    // The search does not descend into subfolders, so a copy counts only when it lies directly
    // beside the settings file.
    juce::Array<juce::File> asideFiles() const { return folder.findChildFiles (juce::File::findFiles, false, "QUORVEL.settings.unreadable-*"); }
};

//==============================================================================
TEST_F (SettingsGuardTest, FilesTheFrameworkWritesAreLeftAlone)
{
    // A real file: the framework's own writer, a changed processor state and a device setup.
    {
        // The state comes from a processor with a changed parameter and scale, so the stored value
        // passes through the same check of its text as a state saved by a user.
        auto processor = std::make_unique<QVProcessor>();
        setPlainValue (*processor, "mix", 0.3f);
        processor->uiScale = 2;
        juce::MemoryBlock state;
        processor->getStateInformation (state);

        juce::PropertiesFile::Options options;
        juce::PropertiesFile properties (settings(), options);
        // The framework's own base 64 form is the byte count in decimal, a dot and then the data.
        // The cases "0.", "-1.AAAA" and "2000000000.AAAA" imitate this form to vary the claimed
        // length.
        properties.setValue ("filterState", state.toBase64Encoding());
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "ALSA");
        // The literal is split before the last letter because 'e' is a hex digit: written in one
        // piece, the escape would run on and take it in as part of the number.
        setup.setAttribute ("audioOutputDeviceName", "Carte son int\xc3\xa9gr\xc3\xa9"
                                                     "e");
        properties.setValue ("audioSetup", &setup);
        properties.setValue ("shouldMuteInput", false);
        // Holds '<', '>' and '&', which the writer has to escape, so the check also meets entities
        // that the framework produced itself.
        properties.setValue ("lastStateFile", "/home/someone/<my> sound & more.state");
        properties.setValue ("windowX", 120);
        // Writes the file now instead of leaving it to a timer or the destructor, so the block
        // below loads a complete file.
        ASSERT_TRUE (properties.save());
    }
    juce::MemoryBlock written;
    ASSERT_TRUE (settings().loadFileAsData (written));

    // Each of these has to pass in both ways of checking. Several hold values that are useless to
    // the application, such as a state that does not decode, but they are harmless to read and so
    // are no reason to take the user's settings away.
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        { "written by the framework", written.toString().toStdString() },
        { "with a byte order mark", "\xef\xbb\xbf" + written.toString().toStdString() },
        { "no values", settingsFile ("") },
        { "a state that does not decode", settingsFile (value ("filterState", "not base 64")) },
        { "an empty state", settingsFile (value ("filterState", "0.")) },
        { "values that are not XML", settingsFile (value ("a", "1 &lt; 2") + value ("b", " x &lt;a&gt;") + value ("c", "")) },
        { "an empty file", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An empty string means that no problem was found. The bytes are checked directly first,
        // so a failure here points at the rules and one further down at the handling of the file.
        EXPECT_EQ (qv::whySettingsAreUnreadable (asBlock (c.bytes)), "");
        write (c.bytes);
        const auto check = qv::moveAsideIfUnreadable (settings());
        EXPECT_EQ (check.message, "");
        EXPECT_TRUE (check.safeToRead);
        EXPECT_TRUE (settings().existsAsFile());
        EXPECT_TRUE (asideFiles().isEmpty());
    }

    // A first start has no settings file. That counts as readable and gives no message, so the
    // defaults are used without alarming the user.
    const auto missing = qv::moveAsideIfUnreadable (folder.getChildFile ("none.settings"));
    EXPECT_EQ (missing.message, "");
    EXPECT_TRUE (missing.safeToRead);
}

TEST_F (SettingsGuardTest, FilesTheFrameworkCannotReadSafelyAreMovedAsideWithAMessage)
{
    // Builds nesting that appears only once the entities are decoded. In the file it is plain text
    // inside an attribute, two elements deep, so the limit on the file's own nesting does not
    // catch it; the value has to be checked again after decoding.
    const auto escapedNested = [] (int depth) { return repeated ("&lt;a&gt;", depth) + repeated ("&lt;/a&gt;", depth); };

    // The fixed seed gives the same 4000 bytes on every run. The case expects no more than the
    // prefix "it holds ", since the exact complaint depends on which bytes come first.
    juce::Random random (7);
    std::string noise;
    for (int i = 0; i < 4000; ++i)
        noise += (char) random.nextInt (256);

    // The limits are tested just beyond their edge where that is practical: 257 values against
    // 256, and one byte more than the largest size. The long comment takes 4 + 9000 + 3 = 9007
    // bytes, which puts the first element past 8192. The claim 4294967297 is 2^32 + 1, which would
    // shrink to 1 in a 32-bit integer, so the message must show it in full.
    const struct
    {
        const char* what;
        std::string bytes;
        // The start of the expected reason. The same text is looked for again inside the user's
        // message, after the path of the file.
        const char* problem;
    } cases[] = {
        { "random bytes", noise, "it holds " },
        { "text", "audio=loud\n", "it holds text before the root element at byte 0" },
        { "another XML document", "<SETTINGS/>", "it is not a settings file" },
        { "cut short", settingsFile (value ("windowX", "1")).substr (0, 53), "it holds the text ends inside an element" },
        { "UTF-16", std::string ("\xff\xfe<\0P\0/\0>\0", 10), "it holds bytes that are not UTF-8 at byte 0" },
        { "nested too deep", settingsFile ("<VALUE name=\"audioSetup\">" + nestedElements (300) + "</VALUE>"), "it holds elements nested more than 256 deep" },
        { "larger than any real file", std::string ((size_t) qv::kMaxSettingsFileBytes + 1, ' '), "it is larger than any real settings file" },
        { "the first element too far in", "<!--" + std::string (9000, ' ') + "-->" + settingsFile (""),
          "its first element does not begin within its first 8192 bytes" },
        { "too many values", settingsFile (repeated (value ("k", "1"), 257)), "it holds more than 256 values" },
        { "a value that parses as deep XML", settingsFile (value ("audioSetup", escapedNested (300))),
          "its value \"audioSetup\" holds elements nested more than 256 deep" },
        { "a value with a document type", settingsFile (value ("x", "&lt;!DOCTYPE a [&lt;!ENTITY a '&amp;a;'&gt;]&gt;&lt;a&gt;&amp;a;&lt;/a&gt;")),
          "its value \"x\" holds a document type declaration" },
        { "a state claiming a negative length", settingsFile (value ("filterState", "-1.AAAA")), "its stored state claims -1 bytes" },
        { "a state claiming 2 GB", settingsFile (value ("filterState", "2000000000.AAAA")), "its stored state claims 2000000000 bytes" },
        { "a state claiming more than 32 bits", settingsFile (value ("filterState", "4294967297.AAAA")), "its stored state claims 4294967297 bytes" },
        { "a state the processor would refuse",
          settingsFile (value ("filterState", base64 (stateContainer ("<PARAMS ui_scale=\"2\"><?keep?>text</PARAMS>")))),
          "its stored state is unreadable: its text holds a processing instruction followed by text" },
        { "a state with an attribute given twice",
          settingsFile (value ("filterState", base64 (stateContainer ("<PARAMS><PARAM id=\"mix\" value=\"0.9\" value=\"0.05\"/></PARAMS>")))),
          "its stored state is unreadable: its element PARAM has the attribute \"value\" twice" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto why = qv::whySettingsAreUnreadable (asBlock (c.bytes));
        EXPECT_TRUE (why.startsWith (c.problem)) << why;

        write (c.bytes);
        // Safe to read here means that the bad file is out of the way: nothing is left under the
        // settings name, so the framework starts with defaults.
        const auto check = qv::moveAsideIfUnreadable (settings());
        EXPECT_TRUE (check.safeToRead);
        EXPECT_FALSE (settings().exists());

        // Beside it, byte for byte, under a name that says what it is and when it was moved.
        const auto aside = asideFiles();
        // Must stop the test on failure, because the lines below use the first entry.
        ASSERT_EQ (aside.size(), 1);
        juce::MemoryBlock kept;
        ASSERT_TRUE (aside[0].loadFileAsData (kept));
        // Compares raw bytes rather than strings, as the noise and the UTF-16 case can hold zero
        // bytes, at which a string would end.
        EXPECT_TRUE (kept.matches (c.bytes.data(), c.bytes.size()));
        // What follows the prefix must be 15 characters: eight digits, a dash at index 8 and six
        // digits. A further suffix for a name already taken would fail the length test.
        const auto stamp = aside[0].getFileName().fromFirstOccurrenceOf ("QUORVEL.settings.unreadable-", false, false);
        EXPECT_TRUE (stamp.length() == 15 && stamp[8] == '-' && stamp.removeCharacters ("-").containsOnly ("0123456789")) << aside[0].getFileName();

        EXPECT_TRUE (check.message.startsWith ("QUORVEL: the settings file " + settings().getFullPathName() + " cannot be used: " + c.problem))
            << check.message;
        EXPECT_TRUE (check.message.endsWith ("; it was moved to " + aside[0].getFullPathName() + " and the default settings are used"))
            << check.message;
        EXPECT_FALSE (check.message.containsAnyOf ("\r\n"));
        // The next case may run within the same second. Without this it would find the name taken
        // and asideFiles() would return two files.
        aside[0].deleteFile();
    }
}

// Elements that hold text followed by a child element: the framework writes each stored value that
// is XML on one line when it loads the file, and a child after text once wrote a null new-line
// string where its attributes passed the line width or it had children of its own.
const char* const kTextBeforeAChild[] = {
    "<x>t<y p=\"0123456789012345678901234567890123456789012345678901234567890123456789\" q=\"1\"/></x>",
    "<DEVICESETUP><a>t<b name=\"a long device name that runs past sixty columns on its own line\" x=\"1\" y=\"2\"/></a></DEVICESETUP>",
    "<a><b>text<c p=\"0123456789012345678901234567890123456789012345678901234567890123456789\" q=\"1\"><d/></c> after</b></a>",
    "<a>one<b>two<c>three<d p=\"0123456789012345678901234567890123456789012345678901234567890123456789\" q=\"1\" r=\"2\"/></c></b></a>",
    "<x>t<y><z/></y></x>",
};

TEST (JuceXmlSingleLine, TextBeforeAChildElementStaysOnOneLine)
{
    for (const auto* text : kTextBeforeAChild)
    {
        SCOPED_TRACE (text);
        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);
        // The comparison is exact, so entries added to the list must already be in the writer's
        // own form: double quotes, one space between attributes and no space before the closing
        // slash.
        EXPECT_EQ (xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()), text);
    }
}

TEST_F (SettingsGuardTest, ValuesWithTextBeforeAChildElementAreCheckedWithoutBeingWrittenOut)
{
    for (const auto* text : kTextBeforeAChild)
    {
        SCOPED_TRACE (text);
        // The XML is a child element of VALUE here, not an escaped val attribute. The framework
        // turns such a child into single-line text when it loads the file, which is the step these
        // strings exercise.
        const auto bytes = settingsFile ("  <VALUE name=\"k\">" + std::string (text) + "</VALUE>\n");
        EXPECT_EQ (qv::whySettingsAreUnreadable (asBlock (bytes)), "");
        write (bytes);
        EXPECT_EQ (qv::moveAsideIfUnreadable (settings()).message, "");
        EXPECT_TRUE (settings().existsAsFile());
    }
}

TEST_F (SettingsGuardTest, ValuesWithTextBeforeAChildElementLoadAndSaveUnchanged)
{
    for (const auto* text : kTextBeforeAChild)
    {
        SCOPED_TRACE (text);
        write (settingsFile ("  <VALUE name=\"k\">" + std::string (text) + "</VALUE>\n"));
        juce::PropertiesFile::Options options;
        {
            // The inner scope destroys this object before the file is opened again, so no later
            // write of its own can mix with the second reading.
            juce::PropertiesFile loaded (settings(), options);
            EXPECT_EQ (loaded.getValue ("k"), text);
            // Changes a different key, so the file has something new to store while "k" must come
            // through the rewrite untouched.
            loaded.setValue ("windowX", 5);
            ASSERT_TRUE (qv::saveSettings (loaded).wasOk());
        }
        juce::PropertiesFile saved (settings(), options);
        EXPECT_EQ (saved.getValue ("k"), text);
    }
}

TEST_F (SettingsGuardTest, SecondBadFileInTheSameSecondGetsItsOwnName)
{
    for (int i = 0; i < 2; ++i)
    {
        // The number makes the two files differ. The time in the name counts whole seconds, so
        // both moves can ask for the same name, and the first copy must survive the second.
        write ("not settings " + std::to_string (i));
        EXPECT_TRUE (qv::moveAsideIfUnreadable (settings()).safeToRead);
    }
    EXPECT_EQ (asideFiles().size(), 2);
}

TEST_F (SettingsGuardTest, ABadFileThatCannotBeMovedIsLeftAloneAndNotRead)
{
    // Permission bits do not bind the superuser, so the move would succeed and the expectations
    // below would not apply.
    if (::geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop the superuser";
    write ("not settings");
    // Renaming a file needs write permission on its folder, not on the file. The change is not
    // recursive, so the file stays as readable as before and the check can still find it bad.
    ASSERT_TRUE (folder.setReadOnly (true, false));
    const auto check = qv::moveAsideIfUnreadable (settings());
    // Made writable again before the expectations, so the folder can be cleaned up whether they
    // hold or not.
    folder.setReadOnly (false, false);

    EXPECT_FALSE (check.safeToRead);
    EXPECT_TRUE (check.message.endsWith ("; it could not be moved aside, so it is left alone and no settings are read or saved this time"))
        << check.message;
    EXPECT_EQ (settings().loadFileAsString(), "not settings");
}

// Two copies of the application starting at once on a damaged file both move it aside: neither may
// lose it. QUORVEL_TRIALS_SCALE multiplies the trials for a long run by hand.
TEST_F (SettingsGuardTest, TwoCopiesMovingTheSameBadFileAsideBothKeepIt)
{
    // The outer max keeps at least 200 trials when the variable is zero, negative or not a number,
    // which getIntValue() turns into 0. A value of 10 gives 2000 trials.
    const auto trials = 200 * std::max (1, juce::SystemStats::getEnvironmentVariable ("QUORVEL_TRIALS_SCALE", "1").getIntValue());
    int lost = 0;
    for (int trial = 0; trial < trials; ++trial)
    {
        const auto damaged = "damaged " + std::to_string (trial);
        write (damaged);
        std::atomic<int> ready { 0 };
        // Each thread writes its own element, and both are read after the joins, so the array
        // needs no lock.
        qv::SettingsFileCheck checks[2];
        auto start = [&] (int copy) {
            // Each thread counts itself in and spins until the count is 2. This brings the two
            // calls as close together as possible; without it the first thread could finish before
            // the second one starts.
            for (++ready; ready.load() < 2;)
            {
            }
            checks[copy] = qv::moveAsideIfUnreadable (settings());
        };
        std::thread first (start, 0), second (start, 1);
        first.join();
        second.join();

        int holding = 0;
        for (const auto& aside : asideFiles())
        {
            // Counts the copies that hold this trial's text in full. One is right; 0 means that
            // the file was lost and 2 that it was duplicated, and both add to the failures.
            holding += aside.loadFileAsString().toStdString() == damaged ? 1 : 0;
            // Leaves the folder empty for the next trial, whose count would otherwise take in old
            // files.
            aside.deleteFile();
        }
        lost += holding == 1 ? 0 : 1;
        // The copy that comes second may find the file already gone. It must still report that
        // reading is safe, since nothing bad is left under the settings name.
        EXPECT_TRUE (checks[0].safeToRead && checks[1].safeToRead) << checks[0].message << " / " << checks[1].message;
        EXPECT_FALSE (settings().exists());
    }
    EXPECT_EQ (lost, 0) << "the damaged file was lost (or copied) in " << lost << " of " << trials << " trials";
}
} // namespace
