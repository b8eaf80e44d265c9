#include "Interruption.h"

#include <atomic>
#include <csignal>
#include <cstring>

#if JUCE_WINDOWS
 #include <io.h>
#else
 #include <unistd.h>
#endif

namespace qvrender
{
namespace
{
// The handler may only touch plain memory: the paths to remove are kept as fixed C strings.
constexpr int kSlots = 4;
constexpr size_t kLongestPath = 4096;
char pathsToRemove[kSlots][kLongestPath];
std::atomic<bool> slotInUse[kSlots];

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t filesPlaced = 0;
// While files are put in place an interrupt only notes its signal, whichever thread receives it.
volatile std::sig_atomic_t holding = 0;

#if ! JUCE_WINDOWS
volatile std::sig_atomic_t heldSignal = 0;

void writeError (const char* text)
{
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, std::strlen (text));
}

extern "C" void stopNow (int signalNumber)
{
    if (holding != 0)
    {
        heldSignal = signalNumber;
        return;
    }
    for (int i = 0; i < kSlots; ++i)
        if (slotInUse[i].load())
            ::unlink (pathsToRemove[i]);
    writeError (filesPlaced != 0 ? "\nquorvel-render: interrupted after the files were written\n"
                                 : "\nquorvel-render: interrupted; nothing was written\n");
    ::_exit (128 + signalNumber);
}
#else
extern "C" void askToStop (int signalNumber)
{
    stopRequested = 1;
    // A second interrupt ends the program at once.
    std::signal (signalNumber, SIG_DFL);
}
#endif
} // namespace

void stopOnFirstInterrupt()
{
#if JUCE_WINDOWS
    std::signal (SIGINT, askToStop);
    std::signal (SIGTERM, askToStop);
#else
    // A closed terminal (SIGHUP) and Ctrl-\ (SIGQUIT) stop it as Ctrl-C does.
    const int signals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
    struct sigaction action
    {};
    action.sa_handler = stopNow;
    sigemptyset (&action.sa_mask);
    for (auto signalNumber : signals)
        sigaddset (&action.sa_mask, signalNumber);
    for (auto signalNumber : signals)
    {
        // A SIGHUP or SIGQUIT ignored when the renderer started (nohup, a background job) stays ignored.
        struct sigaction before
        {};
        if ((signalNumber == SIGHUP || signalNumber == SIGQUIT) && ::sigaction (signalNumber, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction (signalNumber, &action, nullptr);
    }
#endif
}

bool interruptRequested()
{
    return stopRequested != 0;
}

RemovedOnInterrupt::RemovedOnInterrupt (const juce::File& file)
{
    const auto* path = file.getFullPathName().toRawUTF8();
    if (file == juce::File() || std::strlen (path) >= kLongestPath)
        return;
    // Only the message thread registers; the handler reads a slot only once it is marked in use.
    for (int i = 0; i < kSlots; ++i)
    {
        if (! slotInUse[i].load())
        {
            std::strcpy (pathsToRemove[i], path);
            slotInUse[i].store (true);
            slot = i;
            return;
        }
    }
    jassertfalse; // more files than slots: raise kSlots
}

RemovedOnInterrupt::~RemovedOnInterrupt()
{
    if (slot < 0)
        return;
    slotInUse[slot].store (false);
}

InterruptsHeld::InterruptsHeld()
{
    holding = 1;
}

void InterruptsHeld::filesWritten()
{
    filesPlaced = 1;
}

InterruptsHeld::~InterruptsHeld()
{
    holding = 0;
#if ! JUCE_WINDOWS
    if (heldSignal != 0)
        stopNow (heldSignal);
#endif
}
} // namespace qvrender
