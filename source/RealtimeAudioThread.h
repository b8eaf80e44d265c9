#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace qv
{
// The standalone's audio device thread must run with real-time scheduling, or any busy program
// at normal priority makes it late and the output drops out. The framework starts its ALSA thread
// at normal priority, so the application raises it itself, once each time the device starts.

// The real-time priority asked for: ahead of ordinary real-time work, below the kernel's watchdog
// threads at 99. A user's RLIMIT_RTPRIO may grant less, which is used then.
constexpr int kWantedRealtimePriority = 70;

// The framework's name for its ALSA device thread.
inline constexpr const char* kAlsaThreadName = "JUCE ALSA";

struct RealtimePromotion
{
    int promoted = 0;        // threads switched to SCHED_FIFO by this call
    int alreadyRealtime = 0; // threads that were SCHED_FIFO or SCHED_RR already
    int refused = 0;         // threads the system would not switch
    int priority = 0;        // the priority given to the promoted threads
    int error = 0;           // errno of the last refusal
};

// The priority to ask for when `wanted` is refused to a process without the privilege to ignore
// its RLIMIT_RTPRIO soft limit `limit`: that limit when it lies between 1 and `wanted`, else 0
// (nothing more to try).
int realtimePriorityWithinLimit (int wanted, long long limit);

// Switches every thread of this process named `threadName` that is not real-time already to
// SCHED_FIFO at `wantedPriority`, or at the highest priority that RLIMIT_RTPRIO grants below it.
// No other thread is touched. Linux only; elsewhere it does nothing.
RealtimePromotion promoteThreadsNamed (const char* threadName, int wantedPriority);

// The one line for standard error when real-time scheduling was refused with `error`.
juce::String realtimeRefusedMessage (int error);

// Gives the device manager's ALSA thread real-time scheduling whenever a device starts, the first
// and after every restart, from the message thread: the framework calls a callback's
// audioDeviceAboutToStart there, not on the audio thread, and then tells its change listeners.
// A refusal is reported once on standard error; the audio runs on as before.
class RealtimeAudioThread final : private juce::ChangeListener
{
public:
    explicit RealtimeAudioThread (juce::AudioDeviceManager& deviceManager);
    ~RealtimeAudioThread() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void promoteRunningDevice();

    juce::AudioDeviceManager& devices;
    bool refusalReported = false;

    JUCE_DECLARE_NON_COPYABLE (RealtimeAudioThread)
};
} // namespace qv
