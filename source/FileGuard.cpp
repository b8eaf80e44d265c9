#include "FileGuard.h"

#include "TextGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #include <windows.h>
#else
 #include <climits>
 #include <csignal>
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace qv
{
namespace
{
juce::Result failure (const juce::File& file, const juce::String& problem)
{
    return juce::Result::fail (file.getFullPathName() + ": " + problem);
}

#if ! JUCE_WINDOWS
juce::String errnoText (int error)
{
    return juce::String (std::strerror (error));
}

// The kernel gives up after 40 links in a path; so does this.
constexpr int kMostLinksFollowed = 40;
#endif

// "64 MB" for a whole number of megabytes, else the bytes.
juce::String sizeText (juce::int64 bytes)
{
    constexpr juce::int64 megabyte = 1 << 20;
    return bytes % megabyte == 0 ? juce::String (bytes / megabyte) + " MB" : juce::String (bytes) + " bytes";
}

int processId()
{
#if JUCE_WINDOWS
    return static_cast<int> (GetCurrentProcessId());
#else
    return static_cast<int> (::getpid());
#endif
}

// False only when the process is known to be gone: a process of another user still counts.
bool processMayBeRunning (int pid)
{
#if JUCE_WINDOWS
    const auto process = OpenProcess (SYNCHRONIZE, FALSE, static_cast<DWORD> (pid));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject (process, 0) == WAIT_TIMEOUT;
    CloseHandle (process);
    return running;
#else
    return pid > 0 && (::kill (pid, 0) == 0 || errno != ESRCH);
#endif
}

#if ! JUCE_WINDOWS
// Flushes a folder's entries to disk, so that a rename or link in it survives a power cut.
juce::Result flushFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return juce::Result::fail (errnoText (errno));
    // Some file systems cannot flush a folder and say so; their renames are as safe as they get.
    const bool flushed = ::fsync (fd) == 0 || errno == EINVAL || errno == EROFS;
    const auto error = errno;
    ::close (fd);
    return flushed ? juce::Result::ok() : juce::Result::fail (errnoText (error));
}
#endif
} // namespace

bool isSameFile (const juce::File& a, const juce::File& b)
{
#if JUCE_WINDOWS
    auto identity = [] (const juce::File& file, BY_HANDLE_FILE_INFORMATION& info) {
        const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        const bool known = GetFileInformationByHandle (handle, &info) != 0;
        CloseHandle (handle);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION first {}, second {};
    return identity (a, first) && identity (b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber
           && first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
#else
    struct stat first
    {}, second {};
    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

MoveOutcome moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
#if JUCE_WINDOWS
    // Without MOVEFILE_REPLACE_EXISTING an existing destination stops the move.
    if (MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(), MOVEFILE_WRITE_THROUGH))
        return MoveOutcome::moved;
    const auto error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return MoveOutcome::destinationExists;
    return error == ERROR_FILE_NOT_FOUND ? MoveOutcome::sourceMissing : MoveOutcome::failed;
#else
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* destination = to.getFullPathName().toRawUTF8();
    int result = ::renameat2 (AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS))
    {
        // A file system without the flag: a new link never replaces either.
        result = ::link (source, destination);
        if (result == 0)
            ::unlink (source);
    }
    if (result != 0)
        return errno == EEXIST ? MoveOutcome::destinationExists : errno == ENOENT ? MoveOutcome::sourceMissing : MoveOutcome::failed;
    flushFolder (to.getParentDirectory());
    return MoveOutcome::moved;
#endif
}

FileKind kindOf (const juce::File& path)
{
#if JUCE_WINDOWS
    if (path.isDirectory())
        return FileKind::directory;
    return path.existsAsFile() ? FileKind::plain : FileKind::missing;
#else
    struct stat info
    {};
    if (::stat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileKind::missing : FileKind::unreachable;
    if (S_ISREG (info.st_mode))
        return FileKind::plain;
    if (S_ISDIR (info.st_mode))
        return FileKind::directory;
    if (S_ISFIFO (info.st_mode))
        return FileKind::fifo;
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return FileKind::device;
    return FileKind::other;
#endif
}

juce::String describe (FileKind kind)
{
    switch (kind)
    {
        case FileKind::missing:
            return "a missing file";
        case FileKind::plain:
            return "a plain file";
        case FileKind::directory:
            return "a directory";
        case FileKind::fifo:
            return "a FIFO";
        case FileKind::device:
            return "a device";
        case FileKind::other:
            return "neither a plain file nor a directory";
        case FileKind::unreachable:
            break;
    }
    return "a path that cannot be followed";
}

juce::Result followLinks (const juce::File& path, juce::File& result)
{
    result = path;
#if ! JUCE_WINDOWS
    for (int hops = 0; hops <= kMostLinksFollowed; ++hops)
    {
        char link[PATH_MAX];
        const auto length = ::readlink (result.getFullPathName().toRawUTF8(), link, sizeof (link) - 1);
        if (length < 0)
            return juce::Result::ok(); // not a link (or not there): this is the target
        link[length] = '\0';
        // A relative link is relative to the folder that holds it.
        juce::String target;
        if (const auto read = textFromUtf8 (link, static_cast<std::size_t> (length), "its link target", target); read.failed())
            return failure (result, read.getErrorMessage());
        const auto next = result.getParentDirectory().getChildFile (target);

        // The system's own links to open files (/dev/stdout, /proc/self/fd/1) may name a pipe that
        // has no path: such a link is the target itself, reached through the link.
        struct stat info
        {};
        if (::lstat (next.getFullPathName().toRawUTF8(), &info) != 0 && ::stat (result.getFullPathName().toRawUTF8(), &info) == 0)
            return juce::Result::ok();
        result = next;
    }
    return failure (path, "too many levels of symbolic links");
#else
    return juce::Result::ok();
#endif
}

juce::Result readAtMost (const juce::File& file, juce::int64 limit, juce::MemoryBlock& data)
{
    const auto kind = kindOf (file);
    if (kind == FileKind::missing)
        return failure (file, "no such file");
    if (kind == FileKind::directory)
        return failure (file, "is a directory");

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return failure (file, "cannot be opened: " + in.getStatus().getErrorMessage().trim());

    data.reset();
    juce::MemoryOutputStream out (data, false);
    char buffer[65536];
    for (;;)
    {
        // One byte past the limit is enough to know the file is too large.
        const auto wanted = static_cast<int> (std::min<juce::int64> (sizeof (buffer), limit + 1 - static_cast<juce::int64> (out.getDataSize())));
        const auto got = in.read (buffer, wanted);
        if (got <= 0)
            break;
        out.write (buffer, static_cast<size_t> (got));
        if (static_cast<juce::int64> (out.getDataSize()) > limit)
            return failure (file, "larger than " + sizeText (limit) + ", the most such a file may hold (reading stopped there)");
    }
    if (in.getStatus().failed())
        return failure (file, "cannot be read: " + in.getStatus().getErrorMessage().trim());
    out.flush();
    return juce::Result::ok();
}

//==============================================================================
FileReplacement::FileReplacement (const juce::File& pathToReplace, WriteProtection howToTreatProtection)
    : path (pathToReplace), protection (howToTreatProtection)
{
}

FileReplacement::~FileReplacement()
{
#if ! JUCE_WINDOWS
    if (unnamedFd >= 0)
        ::close (unnamedFd); // an unnamed file that was never linked in is gone with it
#endif
    if (! committed && namedTemporary() != juce::File())
        temporary.deleteFile();
}

juce::Result FileReplacement::failure (const juce::String& problem) const
{
    return qv::failure (path, problem);
}

juce::String FileReplacement::temporaryPrefix (const juce::File& file)
{
    // A short name, so that a name near the longest allowed still leaves room for the rest.
    return "." + file.getFileName().substring (0, 60) + ".";
}

juce::File FileReplacement::temporaryFolder() const
{
    // A stream's bytes wait in the system's temporary folder; a file's beside it, on its file system.
    return writesToStream() ? juce::File::getSpecialLocation (juce::File::tempDirectory) : target.getParentDirectory();
}

juce::File FileReplacement::freshTemporaryName() const
{
    return temporaryFolder().getChildFile (temporaryPrefix (target) + juce::String (processId()) + "-"
                                           + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + kTemporarySuffix);
}

void FileReplacement::removeAbandonedTemporaries() const
{
    // ".<name>.<process id>-<random>.quorvel-tmp": removed once that process has ended.
    const auto prefix = temporaryPrefix (target);
    for (const auto& entry : juce::RangedDirectoryIterator (temporaryFolder(), false, prefix + "*" + kTemporarySuffix,
                                                             juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        const auto middle = name.substring (prefix.length(), name.length() - juce::String (kTemporarySuffix).length());
        const auto pid = middle.upToFirstOccurrenceOf ("-", false, false);
        if (pid.isEmpty() || ! pid.containsOnly ("0123456789") || middle == pid)
            continue;
        if (! processMayBeRunning (pid.getIntValue()))
            entry.getFile().deleteFile();
    }
}

juce::Result FileReplacement::prepare()
{
    if (auto result = followLinks (path, target); result.failed())
        return result;

    kind = kindOf (target);
    const auto folder = target.getParentDirectory();

    switch (kind)
    {
        case FileKind::directory:
            return failure ("is a directory");
        case FileKind::other:
            return failure ("is " + describe (kind) + ": it cannot be written");
        case FileKind::unreachable:
#if JUCE_WINDOWS
            return failure ("cannot be written");
#else
        {
            // A name too long for the file system, a folder on the way that may not be entered.
            struct stat info
            {};
            ::stat (target.getFullPathName().toRawUTF8(), &info);
            return failure ("cannot be written: " + errnoText (errno));
        }
#endif
        case FileKind::fifo:
        case FileKind::device:
            // Written as a stream at the end; the bytes wait in the system's temporary folder.
            break;
        case FileKind::missing:
            if (! folder.isDirectory())
                return failure (target == path ? "its folder does not exist" : "it links to " + target.getFullPathName() + ", whose folder does not exist");
            break;
        case FileKind::plain:
        {
            writeProtected = ! target.hasWriteAccess();
#if ! JUCE_WINDOWS
            // The superuser may write anything: a file nobody may write is write-protected all the same.
            struct stat info
            {};
            if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & 0222) == 0)
                writeProtected = true;
#endif
            if (writeProtected && protection == WriteProtection::respect)
                return failure ("is write-protected");
            break;
        }
    }
    removeAbandonedTemporaries();
    return juce::Result::ok();
}

juce::Result FileReplacement::open (std::unique_ptr<juce::FileOutputStream>& stream)
{
    jassert (target != juce::File() && temporary == juce::File());
    const auto folder = temporaryFolder();
#if defined(O_TMPFILE)
    // A file without a name: a kill or a crash leaves nothing behind. Reached by the framework's
    // streams through the system's link to the open file.
    unnamedFd = ::open (folder.getFullPathName().toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (unnamedFd >= 0)
    {
        temporary = juce::File ("/proc/self/fd/" + juce::String (unnamedFd));
        stream = std::make_unique<juce::FileOutputStream> (temporary);
        if (stream->openedOk())
            return juce::Result::ok();
        stream.reset();
        ::close (unnamedFd);
        unnamedFd = -1;
        temporary = juce::File();
    }
#endif
    temporary = freshTemporaryName();
    return openNamed (stream);
}

juce::Result FileReplacement::write (const juce::MemoryBlock& bytes)
{
    std::unique_ptr<juce::FileOutputStream> stream;
    if (auto result = open (stream); result.failed())
        return result;
    const bool written = stream->write (bytes.getData(), bytes.getSize());
    stream->flush();
    const auto status = stream->getStatus();
    stream.reset();
    if (! written || status.failed())
        return failure ("cannot be written: " + (status.failed() ? status.getErrorMessage().trim() : juce::String ("is the disk full?")));
    return juce::Result::ok();
}

juce::Result FileReplacement::openNamed (std::unique_ptr<juce::FileOutputStream>& stream)
{
    stream = std::make_unique<juce::FileOutputStream> (temporary);
    if (stream->failedToOpen())
    {
        auto problem = stream->getStatus().getErrorMessage().trim();
        stream.reset();
        temporary = juce::File();
        return writesToStream()
                   ? failure ("cannot be written: the temporary file cannot be made: " + problem)
                   : failure ("cannot be written: " + problem);
    }
#if ! JUCE_WINDOWS
    // The old file's permissions from the start, so that a private file is never readable by others.
    struct stat old
    {};
    if (kind == FileKind::plain && ::stat (target.getFullPathName().toRawUTF8(), &old) == 0)
    {
        ::chmod (temporary.getFullPathName().toRawUTF8(), old.st_mode & 07777);
        // Kept where this user may (always as root); otherwise the file becomes this user's.
        [[maybe_unused]] const auto owned = ::chown (temporary.getFullPathName().toRawUTF8(), old.st_uid, old.st_gid);
    }
#endif
    return juce::Result::ok();
}

juce::Result FileReplacement::copyIntoStream() const
{
#if JUCE_WINDOWS
    return failure ("cannot be written: not a file");
#else
    juce::FileInputStream in (temporary);
    if (in.failedToOpen())
        return failure ("cannot be written: " + in.getStatus().getErrorMessage().trim());

    // A FIFO waits here for its reader, as any program writing into one does.
    const auto fd = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return failure ("cannot be written: " + errnoText (errno));

    char buffer[65536];
    juce::Result result = juce::Result::ok();
    for (int got; result.wasOk() && (got = in.read (buffer, sizeof (buffer))) > 0;)
    {
        for (ssize_t done = 0; done < got;)
        {
            const auto n = ::write (fd, buffer + done, static_cast<size_t> (got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                result = failure ("cannot be written: " + errnoText (n < 0 ? errno : EIO));
                break;
            }
            done += n;
        }
    }
    if (::close (fd) != 0 && result.wasOk())
        result = failure ("cannot be written: " + errnoText (errno));
    return result;
#endif
}

#if JUCE_WINDOWS
juce::Result FileReplacement::flushAndPlace()
{
    const auto* temporaryName = temporary.getFullPathName().toWideCharPointer();
    const auto handle = CreateFileW (temporaryName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = handle != INVALID_HANDLE_VALUE && FlushFileBuffers (handle) != 0;
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle (handle);
    if (! flushed)
        return failure ("cannot be written: the new file cannot be flushed to disk");

    // Windows refuses to replace a read-only file: the flag is lifted for the moment of the swap
    // and set again on the new file, as its permissions are kept.
    const bool wasReadOnly = kind == FileKind::plain && writeProtected;
    if (wasReadOnly)
        target.setReadOnly (false);
    const bool moved = MoveFileExW (temporaryName, target.getFullPathName().toWideCharPointer(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (wasReadOnly)
        target.setReadOnly (true);
    return moved ? juce::Result::ok() : failure ("cannot be replaced");
}
#else
juce::Result FileReplacement::flushAndPlace()
{
    const auto targetName = target.getFullPathName();
    struct stat old
    {};
    const bool hadOld = kind == FileKind::plain && ::stat (targetName.toRawUTF8(), &old) == 0;

    if (unnamedFd < 0)
    {
        const auto fd = ::open (temporary.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync (fd) == 0;
        const auto error = errno;
        if (fd >= 0)
            ::close (fd);
        if (! synced)
            return failure ("cannot be written: " + errnoText (error));
        if (::rename (temporary.getFullPathName().toRawUTF8(), targetName.toRawUTF8()) != 0)
            return failure ("cannot be replaced: " + errnoText (errno));
    }
    else
    {
        // The unnamed file gets the old one's permissions, and its owner where this user may; a new
        // one keeps those it was made with, as any new file.
        if (hadOld)
        {
            ::fchmod (unnamedFd, old.st_mode & 07777);
            [[maybe_unused]] const auto owned = ::fchown (unnamedFd, old.st_uid, old.st_gid);
        }
        if (::fsync (unnamedFd) != 0)
            return failure ("cannot be written: " + errnoText (errno));

        // A new file is linked in under its name at once; an old one is replaced through a
        // temporary name, as a link never replaces.
        const auto fdPath = temporary.getFullPathName();
        if (hadOld || ::linkat (AT_FDCWD, fdPath.toRawUTF8(), AT_FDCWD, targetName.toRawUTF8(), AT_SYMLINK_FOLLOW) != 0)
        {
            if (! hadOld && errno != EEXIST)
                return failure ("cannot be written: " + errnoText (errno));
            const auto named = freshTemporaryName();
            if (::linkat (AT_FDCWD, fdPath.toRawUTF8(), AT_FDCWD, named.getFullPathName().toRawUTF8(), AT_SYMLINK_FOLLOW) != 0)
                return failure ("cannot be written: " + errnoText (errno));
            if (::rename (named.getFullPathName().toRawUTF8(), targetName.toRawUTF8()) != 0)
            {
                const auto error = errno;
                named.deleteFile();
                return failure ("cannot be replaced: " + errnoText (error));
            }
        }
    }
    if (const auto flushed = flushFolder (target.getParentDirectory()); flushed.failed())
        return failure ("was written, but its folder cannot be flushed to disk: " + flushed.getErrorMessage());
    return juce::Result::ok();
}
#endif

juce::Result FileReplacement::commit()
{
    if (writesToStream())
        return copyIntoStream();
    if (auto result = flushAndPlace(); result.failed())
        return result;
    committed = true;
    return juce::Result::ok();
}

juce::Result FileReplacement::replace (const juce::File& path, const juce::MemoryBlock& bytes, WriteProtection protection)
{
    FileReplacement replacement (path, protection);
    if (auto result = replacement.prepare(); result.failed())
        return result;
    if (auto result = replacement.write (bytes); result.failed())
        return result;
    return replacement.commit();
}
} // namespace qv
