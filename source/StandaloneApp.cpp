// The standalone application: JUCE's own plug-in holder and window, as they come, in an application
// object that adds what the stock one lacks. It checks the settings file before the framework reads
// it, and moves aside one that would crash the application or be silently replaced. With no display
// it runs the holder alone (device, settings and stored state as usual) instead of failing to make a
// window; SIGINT, SIGTERM, SIGHUP or SIGQUIT quit it as the close button does, storing the state
// first, also when they arrive during start-up; the state is stored a few seconds after each change
// as well; its audio device thread runs with real-time scheduling where the system allows it; and an
// argument that is not UTF-8 stops it before the framework reads its arguments. The file choosers of
// the Options menu list the factory sounds' folder among their places, and saving never starts in it.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "FactorySoundFiles.h"
#include "RealtimeAudioThread.h"
#include "SettingsGuard.h"
#include "SettingsLock.h"
#include "TextGuard.h"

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

extern "C" void writeQuitRequest (int signalNumber)
{
    const auto savedErrno = errno;
    const auto byte = static_cast<char> (signalNumber);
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

// Routes the quit signals, including any that arrived before, to `onSignal` on the message thread,
// with the signal's number.
void routeQuitSignals (std::function<void (int)> onSignal)
{
    catchQuitSignals();
    if (quitPipe[0] < 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [onSignal = std::move (onSignal)] (int fd) {
        char bytes[16];
        if (const auto read = ::read (fd, bytes, sizeof (bytes)); read > 0)
            onSignal (bytes[0]);
    });
}

void stopRoutingQuitSignals()
{
    if (quitPipe[0] >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);

    // The pipe stays open for the rest of the process, so a late signal never writes to a reused fd.
}
// Runs `open` with standard error collected in a temporary file instead of shown: opening the audio
// device has ALSA and the JACK client library it may load print their probing to standard error,
// a screenful of lines that mean nothing to a musician. They are dropped.
void withStandardErrorHidden (const std::function<void()>& open)
{
    std::fflush (stderr);
    const int savedStderr = ::fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int nowhere = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool hidden = savedStderr >= 0 && nowhere >= 0 && ::dup2 (nowhere, STDERR_FILENO) >= 0;
    if (nowhere >= 0)
        ::close (nowhere);

    open();

    if (hidden)
        ::dup2 (savedStderr, STDERR_FILENO);
    if (savedStderr >= 0)
        ::close (savedStderr);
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
        // What was loaded at the start is already stored: a change from now on is new.
        if (auto* watched = holder(); watched != nullptr && watched->processor != nullptr)
        {
            processor = watched->processor.get();
            watched->processor->getStateInformation (stored);
            previous = stored;
            storedStateSeen = store.properties().containsKey ("filterState");
        }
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
        const auto options = qv::settingsOptions (getApplicationName());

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
            holdSettingsLock (location.file);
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
        const auto factorySounds = qv::factorySoundsFolder();
#if JUCE_LINUX || JUCE_BSD
        // First of all, so that a quit asked for as soon as the start is announced already stores
        // the state; the request is handled on the message thread once the start is done.
        routeQuitSignals ([this] (int signalNumber) {
            quitSignal = signalNumber;
            systemRequestedQuit();
        });
#endif
        if (displayAvailable())
        {
            // The factory sounds are one click away among the file chooser's places.
            if (factorySounds != juce::File())
                juce::FileBrowserComponent::addPlace ("Factory sounds", factorySounds);

            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                userSettings(), false);
            mainWindow->setVisible (true);
        }
        else
        {
            startHeadless();
        }

        if (auto* holder = pluginHolder())
        {
            // The installed sounds are never offered as a file to save over, even to root.
            if (factorySounds != juce::File())
                holder->foldersNotToSaveIn.add (factorySounds);

            realtimeAudio = std::make_unique<qv::RealtimeAudioThread> (holder->deviceManager);
        }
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
        const bool stored = settings != nullptr && settings->save();

#if JUCE_LINUX || JUCE_BSD
        // A service manager's log, or the terminal, then tells what the stop kept.
        if (quitSignal != 0)
            printLine (juce::String ("QUORVEL: stopped by SIG") + (quitSignal == SIGINT ? "INT" : quitSignal == SIGHUP ? "HUP" : quitSignal == SIGQUIT ? "QUIT" : "TERM")
                       + (stored ? "; the sound was stored in " + settings->properties().getFile().getFullPathName()
                                 : juce::String ("; the sound could not be stored")));
#else
        juce::ignoreUnused (stored);
#endif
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
    // The holder alone, and one line saying what it opened, or why it opened nothing and what to try.
    void startHeadless()
    {
        auto open = [this] { headlessHolder = std::make_unique<juce::StandalonePluginHolder> (userSettings(), false); };
#if JUCE_LINUX || JUCE_BSD
        withStandardErrorHidden (open);
#else
        open();
#endif
        const auto stop = juce::String ("; stop with Ctrl-C or kill ") + juce::String (processId());
        auto& devices = headlessHolder->deviceManager;
        auto* device = devices.getCurrentAudioDevice();
        if (device == nullptr)
        {
            // The framework keeps no reason; opening the stored setup once more gives one.
            juce::String why;
            auto reopen = [&devices, &why] { why = devices.setAudioDeviceSetup (devices.getAudioDeviceSetup(), false); };
#if JUCE_LINUX || JUCE_BSD
            withStandardErrorHidden (reopen);
#else
            reopen();
#endif
            if (why.isEmpty())
                why = "neither the stored nor the default device opened";
            auto line = juce::String ("QUORVEL: no display available, running without a window, and no audio device could be opened");
            if (auto* type = devices.getCurrentDeviceTypeObject())
                line << " (" << type->getTypeName() << (why.isNotEmpty() ? ": " + why : juce::String()) << ")";
            line << ". Try: aplay -L lists the devices; is the sound card free (fuser -v /dev/snd/*) and may this user "
                    "use it (the audio group)? A device is chosen in a window's Audio/MIDI Settings"
                 << stop;
            printLine (line);
            return;
        }

        const auto setup = devices.getAudioDeviceSetup();
        auto line = juce::String ("QUORVEL: no display available, running without a window; audio: ") + device->getTypeName() + " ";
        line << (setup.inputDeviceName.isEmpty() || setup.inputDeviceName == setup.outputDeviceName
                     ? "\"" + setup.outputDeviceName + "\""
                     : "\"" + setup.inputDeviceName + "\" to \"" + setup.outputDeviceName + "\"");
        line << " at " << juce::String (device->getCurrentSampleRate(), 0) << " Hz, " << device->getCurrentBufferSizeSamples()
             << " samples per block";
        // The input mute can only be cleared in the window's settings, so say when it is on.
        if (static_cast<bool> (headlessHolder->getMuteInputValue().getValue()))
            line << " (audio input muted: clear \"Mute audio input\" in a window first)";
        printLine (line + stop);
    }

    // Held shared while the application runs, so that quorvel-sound knows not to change the stored
    // sound under it. quorvel-sound holds it only for the moment it writes the settings: the start
    // waits for that rather than read a half-changed file. Without a lock (a read-only folder) the
    // application runs all the same.
    void holdSettingsLock (const juce::File& settingsFile)
    {
        settingsLock = std::make_unique<qv::SettingsLock> (settingsFile);
        for (int attempt = 0; attempt < kLockAttempts; ++attempt)
        {
            if (settingsLock->acquire (qv::SettingsLock::Mode::shared).wasOk() || ! settingsLock->heldByOthers())
                return;
            juce::Thread::sleep (kLockRetryMs);
        }
    }

    static constexpr int kLockAttempts = 50, kLockRetryMs = 20;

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

    std::unique_ptr<qv::SettingsLock> settingsLock;
    std::unique_ptr<qv::SettingsStore> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    std::unique_ptr<qv::RealtimeAudioThread> realtimeAudio;
    int quitSignal = 0; // the signal that asked for the quit, or 0
    std::unique_ptr<StateKeeper> stateKeeper;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QVStandaloneApp(); }

// The framework's own entry point, after one check: the framework makes strings of the arguments
// before the application starts, and one that is not UTF-8 would be read past its end. Such an
// argument ends the program with a message, as a mistake on the command line.
extern "C" JUCE_MAIN_FUNCTION
{
    juce::StringArray arguments;
#if JUCE_WINDOWS
    const qv::WideArgumentsAsUtf8 wide (qv::wideCommandLine());
    const auto checked = qv::argumentsFromUtf8 (wide.argc(), wide.argv(), arguments);
#else
    const auto checked = qv::argumentsFromUtf8 (argc, argv, arguments);
#endif
    if (checked.failed())
    {
        std::fprintf (stderr, "QUORVEL: %s\n", checked.getErrorMessage().toRawUTF8());
        return 2;
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (JUCE_MAIN_FUNCTION_ARGS);
}
