/*
 * Holds an advisory lock on a file beside the settings, through LockFileEx on Windows and flock
 * elsewhere. Each attempt opens the lock file, creating it if needed, and tries once without
 * waiting. The open handle or descriptor is the lock: it is kept only on success and closed by the
 * destructor.
 */
#include "SettingsLock.h"

#if JUCE_WINDOWS
 #define NOMINMAX
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

namespace qv
{
juce::File SettingsLock::lockFileFor (const juce::File& settingsFile)
{
    // A separate file, because the settings file itself may be renamed or replaced, and a lock on
    // it would go with the old file.
    return settingsFile.getSiblingFile (settingsFile.getFileName() + ".lock");
}

SettingsLock::SettingsLock (const juce::File& settingsFile) : lockFile (lockFileFor (settingsFile)) {}

#if JUCE_WINDOWS
SettingsLock::~SettingsLock()
{
    if (handle != nullptr)
        CloseHandle (handle); // closing the handle releases the lock
}

juce::Result SettingsLock::acquire (Mode mode)
{
    // Cleared first, so that a failure to open after an earlier busy attempt does not still read
    // as held by others.
    busy = false;
    lockFile.getParentDirectory().createDirectory();
    auto file = CreateFileW (lockFile.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return juce::Result::fail ("cannot open " + lockFile.getFullPathName());

    OVERLAPPED whole {};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == Mode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    // Locks one byte at offset 0, which works even though the file is empty.
    if (! LockFileEx (file, flags, 0, 1, 0, &whole))
    {
        // Read before CloseHandle, which may change the last error.
        busy = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle (file);
        return juce::Result::fail ("cannot lock " + lockFile.getFullPathName());
    }
    handle = file;
    return juce::Result::ok();
}
#else
SettingsLock::~SettingsLock()
{
    if (fd >= 0)
        ::close (fd); // closing the descriptor releases the lock
}

juce::Result SettingsLock::acquire (Mode mode)
{
    busy = false;
    lockFile.getParentDirectory().createDirectory();
    // Not inherited by programs the application starts, which would otherwise keep it held.
    const int file = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0)
        return juce::Result::fail ("cannot open " + lockFile.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")");

    if (::flock (file, (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
    {
        // Saved at once, since close may overwrite errno before the message is built.
        const auto error = errno;
        busy = error == EWOULDBLOCK;
        ::close (file);
        return juce::Result::fail ("cannot lock " + lockFile.getFullPathName() + " (" + juce::String (std::strerror (error)) + ")");
    }
    fd = file;
    return juce::Result::ok();
}
#endif
} // namespace qv
