// The standalone application: JUCE's own plug-in holder and window, as they come, in an application
// object that adds what the stock one lacks. It checks the settings file before the framework reads
// it, and moves aside one that would crash the application or be silently replaced. With no display
// it runs the holder alone (device, settings and stored state as usual) instead of failing to make a
// window; SIGINT, SIGTERM, SIGHUP or SIGQUIT quit it as the close button does, storing the state
// first, also when they arrive during start-up; the state is stored a few seconds after each change
// as well; and its audio device thread runs with real-time scheduling where the system allows it.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "RealtimeAudioThread.h"
#include "SettingsGuard.h"

#include <cstdio>
#include <iterator>

#if JUCE_WINDOWS
 #include <process.h>
#else
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
// The signal handler only writes a byte to this pipe; the message thread reads it and quits.
int quitPipe[2] = { -1, -1 };

extern "C" void writeQuitRequest (int)
{
    const auto savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
    errno = savedErrno;
}

// Every way a terminal, a user or the system asks a program to stop: Ctrl-C, a service manager, a
// closed terminal or ssh session, Ctrl-\.
constexpr int kQuitSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

// Makes the quit signals write to the pipe instead of ending the program. Done once before main,
// so that a signal during start-up waits in the pipe until the application can serve it, and
// again by the application, as the framework puts its own SIGINT handler in between, which quits
// without storing the processor's state.
void catchQuitSignals()
{
    if (quitPipe[0] < 0)
    {
        if (::pipe (quitPipe) != 0)
            return;

        for (auto fd : quitPipe)
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);

        ::fcntl (quitPipe[1], F_SETFL, O_NONBLOCK);
    }

    // A SIGHUP or SIGQUIT that was ignored when the program started (nohup, a background job)
    // stays ignored, as the one who started it asked.
    static bool ignoredAtStart[std::size (kQuitSignals)] {};
    static bool firstTime = true;

    struct sigaction action
    {};
    action.sa_handler = writeQuitRequest;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size (kQuitSignals); ++i)
    {
        struct sigaction before
        {};
        if (firstTime && (kQuitSignals[i] == SIGHUP || kQuitSignals[i] == SIGQUIT))
            ignoredAtStart[i] = ::sigaction (kQuitSignals[i], nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
        if (! ignoredAtStart[i])
            ::sigaction (kQuitSignals[i], &action, nullptr);
    }
    firstTime = false;
}

[[maybe_unused]] const bool quitSignalsCaughtBeforeMain = (catchQuitSignals(), true);

// Routes the quit signals, including any that arrived before, to `onSignal` on the message thread.
void routeQuitSignals (std::function<void()> onSignal)
{
    catchQuitSignals();
    if (quitPipe[0] < 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [onSignal = std::move (onSignal)] (int fd) {
        char bytes[16];
        [[maybe_unused]] const auto read = ::read (fd, bytes, sizeof (bytes));
        onSignal();
    });
}

void stopRoutingQuitSignals()
{
    if (quitPipe[0] >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);

    // The pipe stays open for the rest of the process, so a late signal never writes to a reused fd.
}
#endif

int processId()
{
#if JUCE_WINDOWS
    return _getpid();
#else
    return static_cast<int> (::getpid());
#endif
}

bool displayAvailable()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Stores the processor's state in the settings file a short while after the last change, so that
// a crash, a kill or a power cut costs at most the last few seconds of a sound, not the session.
// It looks on the message thread, once in a while, and writes once per pause in the changes.
class StateKeeper final : private juce::Timer
{
public:
    StateKeeper (std::function<juce::StandalonePluginHolder*()> holderToWatch, qv::SettingsStore& settingsStore)
        : holder (std::move (holderToWatch)), store (settingsStore)
    {
        startTimer (kLookEveryMs);
    }

private:
    void timerCallback() override
    {
        auto* watched = holder();
        if (watched == nullptr || watched->processor == nullptr)
            return;
        juce::MemoryBlock now;
        watched->processor->getStateInformation (now);

        // "Reset to default state" makes a new processor and removes the stored state: its
        // defaults are not stored before they change or the program quits.
        const bool hasStoredState = store.properties().containsKey ("filterState");
        const bool reset = watched->processor.get() != processor || (storedStateSeen && ! hasStoredState);
        storedStateSeen = hasStoredState;
        if (reset)
        {
            processor = watched->processor.get();
            stored = previous = now;
            return;
        }
        const bool stillChanging = now != previous;
        previous = now;
        if (now == stored || stillChanging)
            return;

        watched->savePluginState();
        store.save();
        stored = now;
        storedStateSeen = true;
    }

    // A change is stored between one and two of these after it, once the next look finds no other.
    static constexpr int kLookEveryMs = 1500;
    std::function<juce::StandalonePluginHolder*()> holder;
    qv::SettingsStore& store;
    const juce::AudioProcessor* processor = nullptr;
    juce::MemoryBlock stored, previous;
    bool storedStateSeen = false;
};
} // namespace

class QVStandaloneApp final : public juce::JUCEApplication
{
public:
    QVStandaloneApp()
    {
#if JUCE_LINUX || JUCE_BSD
        // Again, as the framework's start replaced the SIGINT handler; any signal so far waits.
        catchQuitSignals();
#endif
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif

#if JUCE_LINUX || JUCE_BSD
        // Listing ALSA's devices opens each one; with ALSA's jack plug-in installed, opening its
        // device would otherwise start a JACK server of its own when none runs, which can take many
        // seconds or end the program. A user's own setting of this variable is kept.
        ::setenv ("JACK_NO_START_SERVER", "1", 0);
#endif

        // The framework's reading of the settings file trusts it; a file that would crash the
        // application or be silently replaced is moved aside first, with a line saying so. A path
        // that is no plain file (a FIFO, a device) is left alone; a link is followed.
        const auto location = qv::locateSettings (options.getDefaultFile());
        printLine (location.message);
        if (location.usable)
        {
            const auto check = qv::moveAsideIfUnreadable (location.file);
            printLine (check.message);
            if (check.safeToRead)
                settings = std::make_unique<qv::SettingsStore> (location.file, options);
        }
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
#if JUCE_LINUX || JUCE_BSD
        // First of all, so that a quit asked for as soon as the start is announced already stores
        // the state; the request is handled on the message thread once the start is done.
        routeQuitSignals ([this] { systemRequestedQuit(); });
#endif
        if (displayAvailable())
        {
            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                userSettings(), false);
            mainWindow->setVisible (true);
        }
        else
        {
            headlessHolder = std::make_unique<juce::StandalonePluginHolder> (userSettings(), false);
            // The input mute can only be cleared in the window's settings, so say when it is on.
            const bool inputMuted = headlessHolder->getMuteInputValue().getValue();
            std::fprintf (stderr, "QUORVEL: no display available, running without a window%s; stop with Ctrl-C or kill %d\n",
                          inputMuted ? " (audio input muted: clear \"Mute audio input\" in a window first)" : "",
                          processId());
            std::fflush (stderr);
        }

        if (auto* holder = pluginHolder())
            realtimeAudio = std::make_unique<qv::RealtimeAudioThread> (holder->deviceManager);
        if (settings != nullptr)
            stateKeeper = std::make_unique<StateKeeper> ([this] { return pluginHolder(); }, *settings);
    }

    void shutdown() override
    {
#if JUCE_LINUX || JUCE_BSD
        stopRoutingQuitSignals();
#endif
        stateKeeper = nullptr;
        realtimeAudio = nullptr;
        mainWindow = nullptr;
        headlessHolder = nullptr;
        if (settings != nullptr)
            settings->save();
    }

    void systemRequestedQuit() override
    {
        if (auto* holder = pluginHolder())
            holder->savePluginState();

        // An open dialog or menu closes first; the quit is asked again once it has.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    // None when the settings path is no plain file or a bad file could not be moved aside: then
    // nothing is read or saved.
    juce::PropertySet* userSettings() { return settings != nullptr ? &settings->properties() : nullptr; }

    static void printLine (const juce::String& line)
    {
        if (line.isEmpty())
            return;
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
        std::fflush (stderr);
    }

    juce::StandalonePluginHolder* pluginHolder() const
    {
        if (mainWindow != nullptr)
            return mainWindow->pluginHolder.get();

        return headlessHolder.get();
    }

    std::unique_ptr<qv::SettingsStore> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    std::unique_ptr<qv::RealtimeAudioThread> realtimeAudio;
    std::unique_ptr<StateKeeper> stateKeeper;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QVStandaloneApp(); }
