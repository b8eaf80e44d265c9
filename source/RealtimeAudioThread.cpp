/*
 * Raises the ALSA device thread to real-time scheduling from outside that thread. A change from
 * the device manager, or construction, leads to a check that an ALSA device is playing, then to a
 * scan of this process's threads by name under /proc. Each match that is not real-time yet is
 * asked for the wanted priority, then for a lower one if the system forbids that. The counts
 * returned decide whether the refusal line is printed.
 */
#include "RealtimeAudioThread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if JUCE_LINUX
 #include <dirent.h>
 #include <sched.h>
 #include <sys/resource.h>
#endif

namespace qv
{
int realtimePriorityWithinLimit (int wanted, long long limit)
{
    // With 70 wanted, a limit of 50 gives 50, while 0 gives 0. A limit of 70 or more also gives 0,
    // since the refusal then had another cause. An unlimited rlimit, cast to long long, arrives as
    // -1 and gives 0 too.
    return limit >= 1 && limit < wanted ? static_cast<int> (limit) : 0;
}

#if JUCE_LINUX
namespace
{
bool threadIsNamed (const char* tid, const char* name)
{
    char path[sizeof ("/proc/self/task//comm") + 256];
    std::snprintf (path, sizeof (path), "/proc/self/task/%s/comm", tid);
    auto* file = std::fopen (path, "r");
    if (file == nullptr)
        return false;

    // The kernel keeps at most 15 characters of a thread name, so a longer name to look for would
    // never match.
    char comm[32] = {};
    const bool read = std::fgets (comm, sizeof (comm), file) != nullptr;
    std::fclose (file);
    comm[std::strcspn (comm, "\n")] = '\0';
    return read && std::strcmp (comm, name) == 0;
}

// SCHED_RESET_ON_FORK: a process started from this thread does not inherit its real-time policy.
int setFifo (pid_t tid, int priority)
{
    sched_param param {};
    param.sched_priority = priority;
    return sched_setscheduler (tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ? 0 : errno;
}

// Without CAP_SYS_NICE the kernel grants real-time priorities up to RLIMIT_RTPRIO only.
int setFifoWithinLimit (pid_t tid, int wanted, int& given)
{
    auto error = setFifo (tid, wanted);
    given = wanted;
    // Only a lack of privilege can be cured by a lower priority; success and other errors go
    // straight back.
    if (error != EPERM)
        return error;

    rlimit limit {};
    if (getrlimit (RLIMIT_RTPRIO, &limit) != 0)
        return error;

    const auto lowered = realtimePriorityWithinLimit (wanted, static_cast<long long> (limit.rlim_cur));
    if (lowered == 0)
        return error;

    given = lowered;
    return setFifo (tid, lowered);
}
} // namespace

RealtimePromotion promoteThreadsNamed (const char* threadName, int wantedPriority)
{
    RealtimePromotion result;
    auto* tasks = opendir ("/proc/self/task");
    if (tasks == nullptr)
        return result;

    while (auto* entry = readdir (tasks))
    {
        // Skips "." and ".."; a thread that has just ended cannot be opened and counts as not
        // matching.
        if (entry->d_name[0] == '.' || ! threadIsNamed (entry->d_name, threadName))
            continue;

        const auto tid = static_cast<pid_t> (std::atoi (entry->d_name));
        const auto policy = sched_getscheduler (tid);
        if (policy < 0)
            continue; // the thread ended meanwhile

        // The kernel reports the reset flag together with the policy. Without the mask, a thread
        // promoted earlier would look unpromoted and be switched again at every device change.
        if ((policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO || (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR)
        {
            ++result.alreadyRealtime;
            continue;
        }

        int given = 0;
        const auto error = setFifoWithinLimit (tid, wantedPriority, given);
        if (error == 0)
        {
            ++result.promoted;
            result.priority = given;
        }
        else if (error != ESRCH)
        {
            // ESRCH means the thread ended after its policy was read, which is no refusal.
            ++result.refused;
            result.error = error;
        }
    }

    closedir (tasks);
    return result;
}
#else
RealtimePromotion promoteThreadsNamed (const char*, int)
{
    return {};
}
#endif

juce::String realtimeRefusedMessage (int error)
{
    return "QUORVEL: real-time priority for the audio thread was refused (" + juce::String (std::strerror (error))
           + "), so the sound may drop out while the computer is busy. To allow it, add your user to the \"audio\" group"
             " (sudo adduser $USER audio), whose limits jackd2 installs in /etc/security/limits.d/audio.conf"
             " (sudo dpkg-reconfigure jackd2 turns them on), and log in again.";
}

RealtimeAudioThread::RealtimeAudioThread (juce::AudioDeviceManager& deviceManager)
    : devices (deviceManager)
{
    devices.addChangeListener (this);
    // The device may be playing already, and its start would then bring no further change message.
    promoteRunningDevice();
}

RealtimeAudioThread::~RealtimeAudioThread()
{
    devices.removeChangeListener (this);
}

// The device manager also reports other changes; a thread that is real-time already is left alone.
void RealtimeAudioThread::changeListenerCallback (juce::ChangeBroadcaster*)
{
    promoteRunningDevice();
}

void RealtimeAudioThread::promoteRunningDevice()
{
    auto* device = devices.getCurrentAudioDevice();
    if (device == nullptr || ! device->isPlaying() || device->getTypeName() != "ALSA")
        return;

    const auto result = promoteThreadsNamed (kAlsaThreadName, kWantedRealtimePriority);
    if (result.refused > 0 && ! refusalReported)
    {
        refusalReported = true;
        std::fprintf (stderr, "%s\n", realtimeRefusedMessage (result.error).toRawUTF8());
        std::fflush (stderr);
    }
}
} // namespace qv
