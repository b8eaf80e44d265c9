#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qv
{
// Files named by the user, or found in the settings, may be anything a path can name: a symbolic
// link, a FIFO that blocks until someone writes, a device that never ends, a folder. These helpers
// read them within a bound and replace them without losing what the path stood for.

// What a path names, its links followed.
enum class FileKind
{
    missing,
    plain,
    directory,
    fifo,
    device,
    other,      // a socket
    unreachable // the path cannot be looked at: a folder on the way may not be entered, a loop of links
};

FileKind kindOf (const juce::File& path);

// "a FIFO", "a device", ... for messages.
juce::String describe (FileKind kind);

// The file that `path` finally names once every symbolic link on the way is followed; it need not
// exist yet (a link to a file still to be written). Fails on a loop of links. Windows: the path.
juce::Result followLinks (const juce::File& path, juce::File& target);

// Reads the whole of `file` into `data`, counting the bytes that actually arrive: the size the
// system reports is 0 for pipes and devices, so it bounds nothing. Fails, naming the file, when
// the file is missing, a directory, cannot be read, or holds more than `limit` bytes.
juce::Result readAtMost (const juce::File& file, juce::int64 limit, juce::MemoryBlock& data);

// True when both paths name the same existing file, by whatever path or link (same device and
// inode; on Windows the same volume and file index).
bool isSameFile (const juce::File& a, const juce::File& b);

// Renames `from` to `to` only if nothing is at `to`: an existing file there is never replaced, even
// by another program doing the same at the same moment. The folder is flushed to disk afterwards.
enum class MoveOutcome
{
    moved,
    destinationExists,
    sourceMissing,
    failed
};
MoveOutcome moveWithoutReplacing (const juce::File& from, const juce::File& to);

// Writes a file in place of whatever `path` names, so that a failure, a kill or a power cut at any
// point leaves it as it was or holds the complete new file. A plain file (or none) is written
// beside its final target, where the system allows as a file without a name that a kill simply
// drops, otherwise under a temporary name that a later replacement of the same file removes once
// the process that made it is gone. The new file gets the old file's permissions; its data is
// flushed to disk before it takes the target's name, and the folder after: a symbolic link stays a
// link. A FIFO or a device is never replaced: the bytes are collected in an unnamed temporary file
// and written into it at the end. A plain file this user may not write, or that has no write
// permission for anyone, is refused as write-protected unless asked otherwise.
class FileReplacement
{
public:
    enum class WriteProtection
    {
        respect,
        override
    };

    explicit FileReplacement (const juce::File& path, WriteProtection protection = WriteProtection::respect);
    ~FileReplacement(); // removes the temporary file unless it was committed

    // Follows links and checks the target; creates nothing, but removes the temporary files that
    // earlier replacements of this target left when they were killed. Messages name `path`.
    juce::Result prepare();
    bool isWriteProtected() const { return writeProtected; }
    bool writesToStream() const { return kind == FileKind::fifo || kind == FileKind::device; }
    bool existedBefore() const { return kind != FileKind::missing; }

    const juce::File& finalTarget() const { return target; }
    // The temporary file's name while it has one (to remove on an interrupt), else no file.
    juce::File namedTemporary() const { return unnamedFd < 0 ? temporary : juce::File(); }

    // Creates the temporary file and opens it for writing.
    juce::Result open (std::unique_ptr<juce::FileOutputStream>& stream);

    // Creates the temporary file and writes `bytes` into it; fails when not all of them were written.
    juce::Result write (const juce::MemoryBlock& bytes);

    // Puts the written file in place. The stream from open() must be closed first.
    juce::Result commit();

    // Everything at once, for bytes already in memory.
    static juce::Result replace (const juce::File& path, const juce::MemoryBlock& bytes,
                                 WriteProtection protection = WriteProtection::respect);

    // How the temporary names of `target` begin and end, for the cleaning and the tests.
    static juce::String temporaryPrefix (const juce::File& target);
    static constexpr const char* kTemporarySuffix = ".quorvel-tmp";

private:
    juce::Result failure (const juce::String& problem) const;
    juce::Result copyIntoStream() const;
    juce::Result openNamed (std::unique_ptr<juce::FileOutputStream>& stream);
    juce::Result flushAndPlace();
    juce::File temporaryFolder() const;
    juce::File freshTemporaryName() const; // in temporaryFolder(), with a name the sweep recognises
    void removeAbandonedTemporaries() const;

    juce::File path, target, temporary;
    WriteProtection protection;
    FileKind kind = FileKind::missing;
    int unnamedFd = -1; // the unnamed temporary file, reached as /proc/self/fd/N
    bool writeProtected = false, committed = false;

    JUCE_DECLARE_NON_COPYABLE (FileReplacement)
};
} // namespace qv
