#include "FileGuard.h"

#include "TextGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <climits>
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
} // namespace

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
    if (! committed && temporary != juce::File())
        temporary.deleteFile();
}

juce::Result FileReplacement::failure (const juce::String& problem) const
{
    return qv::failure (path, problem);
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
            temporary = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("quorvel_temp" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()), ".tmp", false);
            return juce::Result::ok();
        case FileKind::missing:
            if (! folder.isDirectory())
                return failure (target == path ? "its folder does not exist" : "it links to " + target.getFullPathName() + ", whose folder does not exist");
            break;
        case FileKind::plain:
            writeProtected = ! target.hasWriteAccess();
            if (writeProtected && protection == WriteProtection::respect)
                return failure ("is write-protected");
            break;
    }

    // A short name, so that a name near the longest allowed still leaves room for it.
    temporary = folder.getNonexistentChildFile (target.getFileNameWithoutExtension().substring (0, 40) + "_temp"
                                                    + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
                                                target.getFileExtension().substring (0, 16), false);
    return juce::Result::ok();
}

juce::Result FileReplacement::open (std::unique_ptr<juce::FileOutputStream>& stream)
{
    jassert (temporary != juce::File());
    stream = std::make_unique<juce::FileOutputStream> (temporary);
    if (stream->failedToOpen())
    {
        auto problem = stream->getStatus().getErrorMessage().trim();
        stream.reset();
        return writesToStream()
                   ? failure ("cannot be written: the temporary file " + temporary.getFullPathName() + " cannot be made: " + problem)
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

juce::Result FileReplacement::commit()
{
    if (writesToStream())
        return copyIntoStream();

#if JUCE_WINDOWS
    // Windows refuses to replace a read-only file: the flag is lifted for the moment of the swap
    // and set again on the new file, as its permissions are kept.
    const bool wasReadOnly = kind == FileKind::plain && writeProtected;
    if (wasReadOnly)
        target.setReadOnly (false);
    if (! temporary.replaceFileIn (target))
    {
        if (wasReadOnly)
            target.setReadOnly (true);
        return failure ("cannot be replaced");
    }
    if (wasReadOnly)
        target.setReadOnly (true);
#else
    if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return failure ("cannot be replaced: " + errnoText (errno));
#endif
    committed = true;
    return juce::Result::ok();
}

juce::Result FileReplacement::replace (const juce::File& path, const juce::MemoryBlock& bytes, WriteProtection protection)
{
    FileReplacement replacement (path, protection);
    if (auto result = replacement.prepare(); result.failed())
        return result;

    std::unique_ptr<juce::FileOutputStream> stream;
    if (auto result = replacement.open (stream); result.failed())
        return result;
    stream->write (bytes.getData(), bytes.getSize());
    stream->flush();
    const auto status = stream->getStatus();
    stream.reset();
    if (status.failed())
        return replacement.failure ("cannot be written: " + status.getErrorMessage().trim());
    return replacement.commit();
}
} // namespace qv
