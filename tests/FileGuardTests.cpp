// Reading within a bound and replacing a file without losing what its path stood for: links,
// FIFOs, devices and permissions, as the renderer and the application's settings meet them.

#include "FileBytes.h"
#include "FileGuard.h"
#include "SettingsGuard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using qv::FileKind;
using qv::FileReplacement;

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits: a plain file's 0100600 becomes 0600. A path that cannot be examined gives -1, which equals
// no real mode.
int modeOf (const juce::File& file)
{
    struct stat info
    {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? static_cast<int> (info.st_mode & 07777) : -1;
}

// Needs lstat as well: stat would follow the link and describe what it leads to. A missing path
// counts as no link.
bool isLink (const juce::File& file)
{
    struct stat info
    {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

// Adds FIFOs, symbolic links and the id of an ended process to the temporary folder fixture.
class FileGuardTest : public TemporaryFolderTest
{
protected:
    // Opening one end of a FIFO normally blocks until the other end is opened, so a test that
    // moves bytes through it needs a second thread. The check is an EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    juce::File fifo (const juce::String& name) const
    {
        const auto path = file (name);
        EXPECT_EQ (::mkfifo (path.getFullPathName().toRawUTF8(), 0600), 0);
        return path;
    }

    // The id of a process that has ended.
    static int endedProcessId()
    {
        // The child leaves through _exit, so it neither runs the test program's exit handlers nor
        // flushes output buffers copied from the parent. Waiting for it matters: until it is
        // reaped, an ended child still holds its process id and would look alive.
        const auto child = ::fork();
        if (child == 0)
            ::_exit (0);
        EXPECT_GT (child, 0);
        ::waitpid (child, nullptr, 0);
        return static_cast<int> (child);
    }

    // The target text is stored as given, so a relative one is resolved from the link's own
    // folder, not from the working directory. It need not exist, which is how the tests make
    // dangling links and loops.
    void link (const juce::String& name, const juce::String& target) const
    {
        ASSERT_EQ (::symlink (target.toRawUTF8(), file (name).getFullPathName().toRawUTF8()), 0);
    }
};

//==============================================================================
TEST_F (FileGuardTest, ReadsAreBoundedByTheBytesThatArriveNotTheReportedSize)
{
    // A FIFO reports a size of 0: only counting the bytes read keeps the bound.
    const struct
    {
        const char* what;
        size_t bytes;
        // Whether the bytes fit the limit of 100000 passed to readAtMost below; exactly the limit
        // still fits.
        bool fits;
    } cases[] = {
        { "empty", 0, true },
        { "exactly the limit", 100000, true },
        { "one byte over", 100001, false },
        { "far over", 3000000, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto pipe = fifo ("pipe");
        // The writer has its own thread because opening the FIFO waits for the reader, and a pipe
        // holds only a limited amount before write() blocks.
        std::thread writer ([&] {
            // A reader that stops early closes its end: the write then fails (with SIGPIPE held
            // back in this thread), as it does for any program writing into a pipe.
            sigset_t pipeSignal;
            sigemptyset (&pipeSignal);
            sigaddset (&pipeSignal, SIGPIPE);
            ::pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);
            const auto fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY);
            const std::string chunk (1000, 'x');
            // With full writes, 100001 bytes go out as 100 chunks of 1000 and a last one of 1
            // byte. For 0 bytes the loop is skipped, but opening and closing the FIFO still gives
            // the reader its end of file.
            for (size_t done = 0; done < c.bytes;)
            {
                const auto n = ::write (fd, chunk.data(), std::min (chunk.size(), c.bytes - done));
                // When the reader has stopped at the limit, write() returns -1. Without this exit
                // the loop would never end and the join below would hang.
                if (n <= 0)
                    break;
                done += static_cast<size_t> (n);
            }
            ::close (fd);
        });
        juce::MemoryBlock data;
        const auto result = qv::readAtMost (pipe, 100000, data);
        // Joined before anything is checked: the thread holds references to this round's pipe and
        // case, and destroying a thread that is still joinable ends the program.
        writer.join();
        EXPECT_EQ (result.wasOk(), c.fits) << result.getErrorMessage();
        if (c.fits)
            EXPECT_EQ (data.getSize(), c.bytes);
        else
            EXPECT_EQ (result.getErrorMessage(), pipe.getFullPathName() + ": larger than 100000 bytes, the most such a file may hold (reading stopped there)");
        // The next round makes a FIFO of the same name, and mkfifo fails on a path that exists.
        pipe.deleteFile();
    }

    juce::MemoryBlock data;
    // This device never reaches an end, so the call returns only because of the bound. The limit
    // of 1 << 20 bytes is worded as 1 MB, while 100000 above was given in bytes.
    EXPECT_EQ (qv::readAtMost (juce::File ("/dev/zero"), 1 << 20, data).getErrorMessage(),
               "/dev/zero: larger than 1 MB, the most such a file may hold (reading stopped there)");
    EXPECT_EQ (qv::readAtMost (folder, 10, data).getErrorMessage(), folder.getFullPathName() + ": is a directory");
    EXPECT_EQ (qv::readAtMost (file ("none"), 10, data).getErrorMessage(), file ("none").getFullPathName() + ": no such file");
}

TEST_F (FileGuardTest, KindsAreThoseOfWhatLinksLeadTo)
{
    write ("plain", "x");
    fifo ("fifo");
    link ("to-plain", "plain");
    link ("to-fifo", "fifo");
    link ("to-device", "/dev/null");
    link ("dangling", "none");
    // Two links that point at each other never lead to a file, so their kind is unreachable,
    // whereas a dangling link has an end that is merely missing.
    link ("loop-a", "loop-b");
    link ("loop-b", "loop-a");

    const struct
    {
        const char* name;
        FileKind kind;
    } cases[] = {
        { "plain", FileKind::plain },
        { "fifo", FileKind::fifo },
        { "to-plain", FileKind::plain },
        { "to-fifo", FileKind::fifo },
        { "to-device", FileKind::device },
        { "dangling", FileKind::missing },
        { "loop-a", FileKind::unreachable },
    };
    for (const auto& c : cases)
        EXPECT_EQ (qv::kindOf (file (c.name)), c.kind) << c.name;
    EXPECT_EQ (qv::kindOf (folder), FileKind::directory);

    juce::File target;
    // A dangling link is followed successfully, to the path where its file would be. Replacing
    // through such a link relies on this to create the target.
    ASSERT_TRUE (qv::followLinks (file ("dangling"), target).wasOk());
    EXPECT_EQ (target, file ("none"));
    EXPECT_EQ (qv::followLinks (file ("loop-a"), target).getErrorMessage(), file ("loop-a").getFullPathName() + ": too many levels of symbolic links");

    // A target cut off inside a character would be read past its end as a string.
    ASSERT_EQ (::symlink ("plain\xc6", file ("to-cut-off-name").getFullPathName().toRawUTF8()), 0);
    // The five letters of "plain" are bytes 0 to 4. Byte 5, 0xC6, starts a two-byte UTF-8
    // character whose second byte is absent.
    EXPECT_EQ (qv::followLinks (file ("to-cut-off-name"), target).getErrorMessage(),
               file ("to-cut-off-name").getFullPathName() + ": its link target is not valid UTF-8 (byte 5)");
}

TEST_F (FileGuardTest, ReplacingKeepsWhatThePathStoodFor)
{
    const auto bytes = asBlock ("new content");
    const auto holdsNew = [&] (const juce::File& f) { return f.loadFileAsString() == "new content"; };

    // A plain file keeps its mode; a link stays a link and its target is replaced in its own folder.
    write ("private", "old");
    // A mode narrower than the usual default for new files, so a replacement that failed to carry
    // the old mode over would show up in the check below.
    ASSERT_EQ (::chmod (file ("private").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (FileReplacement::replace (file ("private"), bytes).wasOk());
    EXPECT_TRUE (holdsNew (file ("private")));
    EXPECT_EQ (modeOf (file ("private")), 0600);

    ASSERT_TRUE (file ("dotfiles").createDirectory().wasOk());
    TemporaryFolderTest::write ("dotfiles/target", "old");
    link ("link", "dotfiles/target");
    ASSERT_TRUE (FileReplacement::replace (file ("link"), bytes).wasOk());
    EXPECT_TRUE (isLink (file ("link")));
    EXPECT_TRUE (holdsNew (file ("dotfiles/target")));
    // One file in the target's folder means the replacement left no temporary beside the target.
    EXPECT_EQ (file ("dotfiles").getNumberOfChildFiles (juce::File::findFiles), 1);

    link ("dangling", "dotfiles/created");
    ASSERT_TRUE (FileReplacement::replace (file ("dangling"), bytes).wasOk());
    EXPECT_TRUE (isLink (file ("dangling")));
    EXPECT_TRUE (holdsNew (file ("dotfiles/created")));

    // A FIFO is written into, and stays a FIFO.
    const auto pipe = fifo ("fifo");
    juce::MemoryBlock received;
    // Writing into the FIFO needs a reader at the same time. The received bytes are looked at only
    // after the join, when the thread no longer changes them.
    std::thread reader ([&] { EXPECT_TRUE (qv::readAtMost (pipe, 1000, received).wasOk()); });
    const auto streamed = FileReplacement::replace (pipe, bytes);
    reader.join();
    EXPECT_TRUE (streamed.wasOk()) << streamed.getErrorMessage();
    EXPECT_EQ (received.toString(), "new content");
    EXPECT_EQ (qv::kindOf (pipe), FileKind::fifo);

    // A device is written into, never replaced.
    ASSERT_TRUE (FileReplacement::replace (juce::File ("/dev/null"), bytes).wasOk());
    // Had the path been replaced by renaming a new file over it, it would now be a plain file.
    EXPECT_EQ (qv::kindOf (juce::File ("/dev/null")), FileKind::device);

    // A new file gets the permissions any new file gets.
    const auto oldMask = ::umask (022);
    // The mask is fixed for this one call so that the result does not depend on the caller's
    // environment: 0666 without the bits of 022 is 0644. It belongs to the whole process, so the
    // old one is put back.
    ASSERT_TRUE (FileReplacement::replace (file ("new"), bytes).wasOk());
    ::umask (oldMask);
    EXPECT_TRUE (holdsNew (file ("new")));
    EXPECT_EQ (modeOf (file ("new")), 0644);

    // Nothing but the files made here is left behind.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, juce::String ("*") + FileReplacement::kTemporarySuffix).size(), 0);
}

// Walks through the steps of a replacement one by one, prepare, open, write and commit, to look at
// the folder just before the commit.
TEST_F (FileGuardTest, TheNewFileHasNoNameUntilItIsComplete)
{
    write ("take.wav", "old");
    FileReplacement replacement (file ("take.wav"));
    ASSERT_TRUE (replacement.prepare().wasOk());
    std::unique_ptr<juce::FileOutputStream> stream;
    ASSERT_TRUE (replacement.open (stream).wasOk());
    // No UTF-16, no byte order mark and no change of line endings: the file receives just the
    // three letters.
    stream->writeText ("new", false, false, nullptr);
    // Destroying the stream flushes its buffer and closes it. This has to come before the commit,
    // or the text could still be in memory when the file gets its name.
    stream.reset();

    // A kill now leaves nothing to clean: the folder holds only the old file.
    EXPECT_EQ (replacement.namedTemporary(), juce::File());
    // The search counts hidden files too, so a temporary with a leading dot would raise the number
    // above 1.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1);
    EXPECT_EQ (file ("take.wav").loadFileAsString(), "old");

    ASSERT_TRUE (replacement.commit().wasOk());
    EXPECT_EQ (file ("take.wav").loadFileAsString(), "new");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1);
}

TEST_F (FileGuardTest, TemporariesOfKilledReplacementsAreRemovedOnceTheirProcessIsGone)
{
    // A process that has ended, and one that runs: this one.
    const auto child = endedProcessId();
    // Builds a name in the form a replacement uses: the target's prefix, the process id, a further
    // part after a hyphen, and the suffix.
    const auto temporaryOf = [&] (const juce::String& target, int pid) {
        return FileReplacement::temporaryPrefix (file (target)) + juce::String (pid) + "-1a2b" + FileReplacement::kTemporarySuffix;
    };
    const struct
    {
        juce::String name;
        bool removed;
    } cases[] = {
        { temporaryOf ("take.wav", child), true },
        { temporaryOf ("take.wav", static_cast<int> (::getpid())), false }, // still being written
        { temporaryOf ("other.wav", child), false },                        // another file's: its own replacement cleans it
        { "." + file ("take.wav").getFileName() + ".notes" + FileReplacement::kTemporarySuffix, false }, // not one of ours
        { "take.wav.bak", false },
    };
    write ("take.wav", "old");
    for (const auto& c : cases)
        write (c.name, "left");

    ASSERT_TRUE (FileReplacement::replace (file ("take.wav"), asBlock ("new")).wasOk());
    // Only the first leftover may be gone. The one for other.wav stays although its process has
    // ended too.
    for (const auto& c : cases)
        EXPECT_EQ (file (c.name).exists(), ! c.removed) << c.name;
    EXPECT_EQ (file ("take.wav").loadFileAsString(), "new");
}

TEST_F (FileGuardTest, TemporariesOfKilledStreamWritesAreRemovedFromTheTemporaryFolder)
{
    // A FIFO's bytes wait in the system's temporary folder (TMPDIR, here a folder of the test's own).
    const auto child = endedProcessId();
    const auto temporaryFolder = file ("tmp");
    ASSERT_TRUE (temporaryFolder.createDirectory());
    // Copied into a string before the variable is changed, since setenv may invalidate the pointer
    // getenv returned.
    const juce::String previous (std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "");
    ::setenv ("TMPDIR", temporaryFolder.getFullPathName().toRawUTF8(), 1);

    const auto pipe = fifo ("take.wav");
    // The name is formed from the FIFO's path, but the file lies in the temporary folder and not
    // beside the FIFO.
    const auto abandoned = temporaryFolder.getChildFile (FileReplacement::temporaryPrefix (pipe) + juce::String (child) + "-1a2b"
                                                        + FileReplacement::kTemporarySuffix);
    ASSERT_TRUE (abandoned.replaceWithText ("left"));
    FileReplacement replacement (pipe);
    // Preparing is enough to trigger the cleaning, so nothing has to read from the FIFO here. From
    // here on the checks are EXPECTs, which let the test go on to restore TMPDIR below.
    EXPECT_TRUE (replacement.prepare().wasOk());
    EXPECT_FALSE (abandoned.exists());

    // A variable that was not set is removed again, not left behind as an empty one.
    if (previous.isEmpty())
        ::unsetenv ("TMPDIR");
    else
        ::setenv ("TMPDIR", previous.toRawUTF8(), 1);
}

// A disk that fills up part-way through a write, shown with a file size limit in a child process:
// every way of replacing a file says it failed and leaves the old file as it was, and a stream says
// so once flushed.
TEST_F (FileGuardTest, AWriteThatRunsOutOfRoomFailsAndKeepsTheOldFile)
{
    // The data is three times the limit, 12288 bytes, so the first 4096 can be written and the
    // failure comes part-way, not at the first byte.
    constexpr rlim_t limit = 4096;
    const std::string old = "the old take", bytes (3 * limit, 'x');
    struct Case
    {
        const char* what;
        // Returns whether the write claims to have succeeded. The lambdas below capture nothing,
        // so they convert to this plain function pointer.
        bool (*replace) (const juce::File&, const std::string&);
    };
    const Case cases[] = {
        { "FileReplacement::replace", [] (const juce::File& target, const std::string& data) {
             return FileReplacement::replace (target, asBlock (data)).wasOk();
         } },
        { "File::replaceWithData", [] (const juce::File& target, const std::string& data) {
             return target.replaceWithData (data.data(), data.size());
         } },
        { "File::replaceWithText", [] (const juce::File& target, const std::string& data) {
             return target.replaceWithText (juce::String (data));
         } },
        { "FileOutputStream, flushed", [] (const juce::File& target, const std::string& data) {
             // Into a file of its own beside the target, which stays as it was.
             juce::FileOutputStream out (target.getSiblingFile ("stream.out"));
             // By default the stream buffers 16384 bytes, so all 12288 can be accepted here
             // without touching the disk. The error then appears only at the flush, which is why
             // the status is read after it.
             const bool written = out.openedOk() && out.write (data.data(), data.size());
             out.flush();
             return written && out.getStatus().wasOk();
         } },
    };
    for (const auto& c : cases)
    {
        // Each way gets a target of its own, with characters awkward in a file name turned into
        // underscores: "File::replaceWithData" gives "File__replaceWithData.take".
        const auto name = juce::String (c.what).replaceCharacters (":, ", "___") + ".take";
        write (name, old);
        // The size limit and the ignored signal apply to a whole process, so they are set in a
        // child and the test program itself stays unlimited.
        const auto child = ::fork();
        if (child == 0)
        {
            // Past the limit write() takes what fits, then fails with EFBIG instead of raising SIGXFSZ.
            ::signal (SIGXFSZ, SIG_IGN);
            // Both the soft and the hard limit are lowered.
            const rlimit fileSizeLimit { limit, limit };
            ::setrlimit (RLIMIT_FSIZE, &fileSizeLimit);
            ::_exit (c.replace (file (name), bytes) ? 1 : 0);
        }
        ASSERT_GT (child, 0);
        int status = 0;
        ::waitpid (child, &status, 0);
        // The child exits with 0 when the write reported failure, as it must here, and with 1 when
        // it claimed success. A child ended by a signal fails this check as well.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << c.what << " reported success";
        EXPECT_EQ (file (name).loadFileAsString().toStdString(), old) << c.what << " did not keep the old file";
    }
}

// Identity is what counts, not content: take.wav and other.wav hold the same byte and are still
// different files. A path without a file is the same as nothing, not even as itself.
TEST_F (FileGuardTest, SameFileMeansTheSameFileByAnyPath)
{
    write ("take.wav", "a");
    write ("other.wav", "a");
    link ("soft.wav", "take.wav");
    // The global link() makes a hard link, a second name for the same file. The fixture's own
    // link(), which makes symbolic ones, hides it unless it is qualified.
    ASSERT_EQ (::link (file ("take.wav").getFullPathName().toRawUTF8(), file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    const struct
    {
        const char *a, *b;
        bool same;
    } cases[] = {
        { "take.wav", "take.wav", true },  { "take.wav", "soft.wav", true },   { "hard.wav", "soft.wav", true },
        { "take.wav", "other.wav", false }, { "take.wav", "missing", false }, { "missing", "missing", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (qv::isSameFile (file (c.a), file (c.b)), c.same) << c.a << " and " << c.b;
    EXPECT_TRUE (qv::isSameFile (file ("take.wav"), juce::File (folder.getFullPathName() + "/./take.wav")));
}

// The three calls build on each other: the first is refused and leaves both files in place, the
// second moves "bad" to a free name, and the third therefore finds no source.
TEST_F (FileGuardTest, MovingAsideNeverReplacesAFile)
{
    write ("bad", "damaged");
    write ("aside", "moved earlier");
    EXPECT_EQ (qv::moveWithoutReplacing (file ("bad"), file ("aside")), qv::MoveOutcome::destinationExists);
    EXPECT_EQ (file ("aside").loadFileAsString(), "moved earlier");
    EXPECT_EQ (file ("bad").loadFileAsString(), "damaged");

    EXPECT_EQ (qv::moveWithoutReplacing (file ("bad"), file ("aside-2")), qv::MoveOutcome::moved);
    EXPECT_EQ (file ("aside-2").loadFileAsString(), "damaged");
    EXPECT_FALSE (file ("bad").exists());
    EXPECT_EQ (qv::moveWithoutReplacing (file ("bad"), file ("aside-3")), qv::MoveOutcome::sourceMissing);
}

TEST_F (FileGuardTest, RefusalsNameThePathAndChangeNothing)
{
    write ("protected", "old");
    ASSERT_EQ (::chmod (file ("protected").getFullPathName().toRawUTF8(), 0444), 0);
    link ("loop-a", "loop-b");
    link ("loop-b", "loop-a");
    // The link itself can be read, but the folder its target would lie in is absent, so unlike a
    // plain dangling link it gives no place to create a file.
    link ("nowhere", "missing-folder/file");

    const struct
    {
        const char* name;
        const char* message;
    } cases[] = {
        { "protected", "is write-protected" }, // for the superuser too, who may write any file
        { "loop-a", "too many levels of symbolic links" },
        { "nowhere", "whose folder does not exist" },
        { "", "is a directory" },
        { "missing-folder/out", "its folder does not exist" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The empty name stands for the test's folder itself, the case of a directory as the
        // target.
        const auto path = juce::String (c.name).isEmpty() ? folder : file (c.name);
        const auto result = FileReplacement::replace (path, asBlock ("new"));
        // The message begins with the path the caller gave, also when the obstacle lies behind a
        // link.
        EXPECT_TRUE (result.getErrorMessage().startsWith (path.getFullPathName() + ": ")) << result.getErrorMessage();
        EXPECT_TRUE (result.getErrorMessage().contains (c.message)) << result.getErrorMessage();
    }
    EXPECT_EQ (file ("protected").loadFileAsString(), "old");

    // A write that runs out of space says so, as it would on a full disk.
    EXPECT_EQ (FileReplacement::replace (juce::File ("/dev/full"), asBlock ("new")).getErrorMessage(),
               "/dev/full: cannot be written: No space left on device");

    // Asked to, a write-protected file is replaced and stays write-protected.
    ASSERT_TRUE (FileReplacement::replace (file ("protected"), asBlock ("new"), FileReplacement::WriteProtection::override).wasOk());
    EXPECT_EQ (file ("protected").loadFileAsString(), "new");
    // The override lifts the refusal only; the new content still takes over the old file's mode.
    EXPECT_EQ (modeOf (file ("protected")), 0444);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, juce::String ("*") + FileReplacement::kTemporarySuffix).size(), 0);
}

//==============================================================================
TEST_F (FileGuardTest, SettingsPathsThatAreNoPlainFileAreNeitherReadNorReplaced)
{
    // Reading these as settings could hang: a FIFO without a writer blocks the open, and /dev/zero
    // never ends.
    fifo ("fifo.settings");
    link ("device.settings", "/dev/zero");
    ASSERT_TRUE (file ("folder.settings").createDirectory().wasOk());
    // A link to itself is the shortest possible loop.
    link ("loop.settings", "loop.settings");

    const struct
    {
        const char* name;
        // The part of the message between the path and the fixed ending. For a link to a device it
        // names the link's target too.
        const char* said;
    } refused[] = {
        { "fifo.settings", " is a FIFO, not a plain file" },
        { "device.settings", " is a device (through its link to /dev/zero), not a plain file" },
        { "folder.settings", " is a directory, not a plain file" },
        { "loop.settings", ": too many levels of symbolic links" },
    };
    for (const auto& c : refused)
    {
        const auto location = qv::locateSettings (file (c.name));
        EXPECT_FALSE (location.usable) << c.name;
        EXPECT_EQ (location.message, "QUORVEL: the settings file " + file (c.name).getFullPathName() + c.said
                                         + "; it is neither read nor replaced, and the default settings are used");
    }

    // Nothing exists at real.settings, so this shows that a missing file is usable, as on a first
    // start. Both names must yield the end of the link, so that a save replaces the target and
    // leaves the link alone.
    link ("linked.settings", "real.settings");
    for (const auto* name : { "linked.settings", "real.settings" })
    {
        const auto location = qv::locateSettings (file (name));
        EXPECT_TRUE (location.usable && location.message.isEmpty()) << name;
        EXPECT_EQ (location.file, file ("real.settings")) << name;
    }
}

TEST_F (FileGuardTest, SavedSettingsReadBackThroughTheFrameworkAndAFailedSaveSaysWhy)
{
    juce::PropertiesFile::Options options;
    {
        juce::PropertiesFile settings (file ("QUORVEL.settings"), options);
        juce::XmlElement setup ("DEVICESETUP");
        // Angle brackets, an ampersand and quotes have to be escaped in XML, so they show whether
        // the writing and the framework's reading agree.
        setup.setAttribute ("audioOutputDeviceName", "Carte <son> & \"plus\"");
        settings.setValue ("audioSetup", &setup);
        settings.setValue ("lastStateFile", "/home/someone/<my> sound & more.state");
        settings.setValue ("windowX", -100);
        const auto saved = qv::saveSettings (settings);
        ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();
        // PropertiesFile saves itself on destruction if changes are pending. With the flag
        // cleared, it does not write the file a second time in its own way.
        EXPECT_FALSE (settings.needsToBeSaved());
    }
    // An empty reason means that the bytes can be read as settings.
    EXPECT_EQ (qv::whySettingsAreUnreadable ([&] { juce::MemoryBlock b; file ("QUORVEL.settings").loadFileAsData (b); return b; }()), "");
    juce::PropertiesFile reread (file ("QUORVEL.settings"), options);
    EXPECT_EQ (reread.getValue ("lastStateFile"), "/home/someone/<my> sound & more.state");
    EXPECT_EQ (reread.getIntValue ("windowX"), -100);
    ASSERT_NE (reread.getXmlValue ("audioSetup"), nullptr);
    EXPECT_EQ (reread.getXmlValue ("audioSetup")->getStringAttribute ("audioOutputDeviceName"), "Carte <son> & \"plus\"");

    // The first save makes the settings folder.
    juce::PropertiesFile fresh (file ("new/folder/QUORVEL.settings"), options);
    fresh.setValue ("windowX", 5);
    ASSERT_TRUE (qv::saveSettings (fresh).wasOk());
    EXPECT_TRUE (file ("new/folder/QUORVEL.settings").existsAsFile());

    // The settings path became a folder: the save fails with the reason, and is not retried silently.
    juce::PropertiesFile settings (file ("gone.settings"), options);
    settings.setValue ("windowX", 5);
    ASSERT_TRUE (file ("gone.settings").createDirectory().wasOk());
    const auto failed = qv::saveSettings (settings);
    EXPECT_EQ (failed.getErrorMessage(), file ("gone.settings").getFullPathName() + ": is a directory");
    // The flag is cleared after a failure too, otherwise the framework would try again by itself
    // when the object is destroyed.
    EXPECT_FALSE (settings.needsToBeSaved());
}

TEST_F (FileGuardTest, AFailedSaveSaysThePreviousFileIsKeptOnlyWhenThereWasOne)
{
    // The settings folder cannot be made: a file stands where it would be.
    write ("blocker", "a file");
    // The parent of this path is a plain file, so the settings folder can neither be found nor
    // created.
    qv::SettingsStore store (file ("blocker/QUORVEL.settings"), {});
    store.properties().setValue ("windowX", 5);
    // Capturing spans just the save, so the text examined is what that call printed.
    testing::internal::CaptureStderr();
    store.save();
    const auto said = testing::internal::GetCapturedStderr();
    EXPECT_NE (said.find ("QUORVEL: the settings could not be saved: "), std::string::npos) << said;
    EXPECT_NE (said.find ("; no settings file was written\n"), std::string::npos) << said;
    // There was no earlier file, so the message must not claim that one was kept.
    EXPECT_EQ (said.find ("previous file"), std::string::npos) << said;
}
} // namespace
