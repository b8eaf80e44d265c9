/*
 * Checks that an ALSA-type device's own thread gets real-time scheduling once the device runs, and
 * that other threads keep theirs. A fake manager offers one fake device type, whose device starts
 * a new worker thread on each open and publishes that thread's kernel id. The tests read the id
 * through the manager and ask the kernel for the thread's policy and priority. Nothing runs a
 * message loop here, so each test calls dispatchPendingMessages() before it checks the scheduling.
 * The two tests that need real-time rights skip themselves when a probe thread is refused them.
 */
#include "RealtimeAudioThread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace
{
// The -1 defaults mean the query failed. No Linux policy is negative, so a failed query never
// compares equal to an expected value.
struct Scheduling
{
    int policy = -1;
    int priority = -1;
    bool operator== (const Scheduling& other) const { return policy == other.policy && priority == other.priority; }
};

std::ostream& operator<< (std::ostream& out, const Scheduling& s)
{
    return out << (s.policy == SCHED_OTHER ? "normal" : s.policy == SCHED_FIFO ? "FIFO"
                                                                               : "policy " + std::to_string (s.policy))
               << " " << s.priority;
}

// Returns the -1 defaults when the kernel no longer knows the thread, for example because it has
// ended.
Scheduling schedulingOf (pid_t tid)
{
    sched_param param {};
    if (sched_getparam (tid, &param) != 0)
        return {};
    // Linux adds SCHED_RESET_ON_FORK to the returned policy when that flag is set on the thread.
    // Masking it out leaves a bare policy that can be compared with SCHED_FIFO or SCHED_RR.
    return { sched_getscheduler (tid) & ~SCHED_RESET_ON_FORK, param.sched_priority };
}

// The sched_* calls identify a thread by its kernel id, which a pthread_t is not.
pid_t currentThreadId() { return static_cast<pid_t> (::syscall (SYS_gettid)); }

// Whether this process may switch a thread of its own to real-time scheduling at all.
bool realtimeAllowed()
{
    bool allowed = false;
    // The attempt runs on a short-lived thread, because pid 0 means the calling thread and success
    // would otherwise leave the test thread real-time. The join orders the write to allowed before
    // the read, so a plain bool is enough.
    std::thread probe ([&allowed] {
        sched_param param {};
        param.sched_priority = 1;
        allowed = sched_setscheduler (0, SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

// A device of the type "ALSA" that, like the framework's own, runs a thread named "JUCE ALSA" from
// open to close and is started by its manager from the message thread.
class FakeAlsaDevice final : public juce::AudioIODevice, private juce::Thread
{
public:
    FakeAlsaDevice() : juce::AudioIODevice ("fake", "ALSA"), juce::Thread (qv::kAlsaThreadName) {}
    // The thread has to end while this object is still whole, since run() uses its members.
    ~FakeAlsaDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 1024 }; }
    int getDefaultBufferSize() override { return 1024; }

    // Closes first, so each open gets a fresh thread with its own id. Clearing threadId before
    // startThread() keeps the loop below from accepting the previous thread's id; no thread has id
    // 0, so 0 can mean not yet running.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int bufferSize) override
    {
        close();
        blockSize = bufferSize;
        threadId = 0;
        startThread();
        while (threadId.load() == 0)
            std::this_thread::yield();
        opened = true;
        return {};
    }

    // May be called repeatedly, as open() and the destructor both do: stop() tells the callback
    // only once, and stopping a thread that is not running has no effect.
    void close() override
    {
        stop();
        stopThread (2000);
        opened = false;
    }

    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override
    {
        if (callback != nullptr)
            callback->audioDeviceAboutToStart (this);
        playing = callback != nullptr;
        startedWith = callback;
    }
    void stop() override
    {
        // The exchange clears the pointer before the call, so stop() followed by close() reports
        // audioDeviceStopped() once.
        if (auto* callback = std::exchange (startedWith, nullptr))
            callback->audioDeviceStopped();
        playing = false;
    }
    bool isPlaying() override { return playing; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    // 3 is binary 11: output channels 0 and 1.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    pid_t audioThreadId() const { return threadId.load(); }

private:
    // Publishes the id that open() waits for, then sleeps without a timeout until stopThread()
    // wakes it. No audio callback is ever made.
    void run() override
    {
        threadId = currentThreadId();
        while (! threadShouldExit())
            wait (-1);
    }

    // Written by the device thread and read by the test thread.
    std::atomic<pid_t> threadId { 0 };
    int blockSize = 1024;
    bool opened = false, playing = false;
    juce::AudioIODeviceCallback* startedWith = nullptr;
};

class FakeAlsaType final : public juce::AudioIODeviceType
{
public:
    FakeAlsaType() : juce::AudioIODeviceType ("ALSA") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "fake" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new FakeAlsaDevice(); }
};

class FakeAlsaManager final : public juce::AudioDeviceManager
{
    // The fake type is the only one added, so no real audio device is opened. The array owns it.
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override { types.add (new FakeAlsaType()); }
};

struct SilentCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int, const juce::AudioIODeviceCallbackContext&) override {}
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

// Gives 0 when there is no fake device or it is not playing; callers assert against 0 before using
// the id.
pid_t runningAudioThread (juce::AudioDeviceManager& devices)
{
    auto* device = dynamic_cast<FakeAlsaDevice*> (devices.getCurrentAudioDevice());
    return device != nullptr && device->isPlaying() ? device->audioThreadId() : 0;
}
} // namespace

// A limit helps only strictly between 0 and the wanted priority: 69 gives 69, while 70 gives 0.
TEST (RealtimeAudioThread, PriorityFallsBackToWhatTheLimitGrants)
{
    struct Case
    {
        long long limit;
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        { 0, 0 },   // no real-time priority granted: nothing more to try
        { 1, 1 },
        { 40, 40 },
        { 69, 69 },
        { 70, 0 },  // the wanted priority itself was refused: a lower one will be too
        { 95, 0 },
        { -1, 0 },  // RLIM_INFINITY read as a signed number
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (qv::realtimePriorityWithinLimit (70, c.limit), c.expected) << "RLIMIT_RTPRIO " << c.limit;
}

// The device thread is raised when the device starts and again when a restart brings a new thread;
// the message thread, and a thread that only shares part of the name, stay as they are.
TEST (RealtimeAudioThread, RaisesEachNewDeviceThreadAndNothingElse)
{
    if (! realtimeAllowed())
        GTEST_SKIP() << "this process may not use real-time scheduling";

    const Scheduling normal { SCHED_OTHER, 0 }, raised { SCHED_FIFO, qv::kWantedRealtimePriority };
    std::atomic<bool> bystanderDone { false };
    std::atomic<pid_t> bystanderId { 0 };
    std::thread bystander ([&] {
        // The name is set before the id is published, so once the loop below ends the thread
        // already carries it.
        pthread_setname_np (pthread_self(), "JUCE ALSA 2");
        bystanderId = currentThreadId();
        while (! bystanderDone)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    while (bystanderId.load() == 0)
        std::this_thread::yield();

    FakeAlsaManager devices;
    qv::RealtimeAudioThread realtime (devices);
    SilentCallback callback;
    devices.addAudioCallback (&callback);
    ASSERT_EQ (devices.initialise (0, 2, nullptr, false), juce::String());
    devices.dispatchPendingMessages();

    const auto first = runningAudioThread (devices);
    ASSERT_NE (first, 0);
    EXPECT_EQ (schedulingOf (first), raised) << "at the first start";

    auto setup = devices.getAudioDeviceSetup();
    // The fake device opens with 1024 by default, so 256 is a real change and makes the manager
    // reopen it.
    setup.bufferSize = 256;
    ASSERT_EQ (devices.setAudioDeviceSetup (setup, true), juce::String());
    const auto second = runningAudioThread (devices);
    ASSERT_NE (second, 0);
    // Without a new thread the check below would pass on the priority given at the first start.
    ASSERT_NE (second, first) << "the restart should bring a new device thread";
    devices.dispatchPendingMessages();
    EXPECT_EQ (schedulingOf (second), raised) << "after the restart";

    EXPECT_EQ (schedulingOf (currentThreadId()), normal) << "the message thread";
    EXPECT_EQ (schedulingOf (bystanderId), normal) << "a thread named like the device thread";

    // The callback is destroyed before the manager, so it must be removed first. The bystander
    // loops until its flag is set, so the flag has to come before the join.
    devices.removeAudioCallback (&callback);
    devices.closeAudioDevice();
    bystanderDone = true;
    bystander.join();
}

// A device thread that is real-time already keeps its priority: the manager's other changes (and
// a thread raised by someone else) do not make the application ask again.
TEST (RealtimeAudioThread, LeavesARealtimeThreadAlone)
{
    if (! realtimeAllowed())
        GTEST_SKIP() << "this process may not use real-time scheduling";

    FakeAlsaManager devices;
    SilentCallback callback;
    devices.addAudioCallback (&callback);
    ASSERT_EQ (devices.initialise (0, 2, nullptr, false), juce::String());
    const auto thread = runningAudioThread (devices);
    ASSERT_NE (thread, 0);
    // Round robin at 12 differs from the normal policy and from SCHED_FIFO, so a repeated request
    // would show in the policy.
    sched_param param {};
    param.sched_priority = 12;
    ASSERT_EQ (sched_setscheduler (thread, SCHED_RR, &param), 0);

    qv::RealtimeAudioThread realtime (devices);
    devices.dispatchPendingMessages();
    EXPECT_EQ (schedulingOf (thread), (Scheduling { SCHED_RR, 12 }));

    devices.removeAudioCallback (&callback);
    devices.closeAudioDevice();
}
