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

// Writes a file in place of whatever `path` names, so that a failure at any point leaves it as it
// was. A plain file (or none) is written beside its final target under a temporary name, given the
// old file's permissions and renamed over it: a symbolic link stays a link. A FIFO or a device is
// never replaced: the bytes are collected in a temporary file and written into it at the end.
// A plain file this user may not write is refused as write-protected unless asked otherwise.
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

    // Follows links and checks the target; creates nothing. Messages name `path`.
    juce::Result prepare();
    bool isWriteProtected() const { return writeProtected; }
    bool writesToStream() const { return kind == FileKind::fifo || kind == FileKind::device; }

    // The file written to until the commit; known once prepared.
    const juce::File& temporaryFile() const { return temporary; }
    const juce::File& finalTarget() const { return target; }

    // Creates the temporary file and opens it for writing.
    juce::Result open (std::unique_ptr<juce::FileOutputStream>& stream);

    // Puts the written file in place. The stream from open() must be closed first.
    juce::Result commit();

    // Everything at once, for bytes already in memory.
    static juce::Result replace (const juce::File& path, const juce::MemoryBlock& bytes,
                                 WriteProtection protection = WriteProtection::respect);

private:
    juce::Result failure (const juce::String& problem) const;
    juce::Result copyIntoStream() const;

    juce::File path, target, temporary;
    WriteProtection protection;
    FileKind kind = FileKind::missing;
    bool writeProtected = false, committed = false;

    JUCE_DECLARE_NON_COPYABLE (FileReplacement)
};
} // namespace qv
