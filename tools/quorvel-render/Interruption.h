#pragma once

#include <juce_core/juce_core.h>

namespace qvrender
{
// The renderer stops on the first SIGINT, SIGTERM, SIGHUP or SIGQUIT, wherever it is, even while it
// waits for a FIFO to open: the temporary files it is writing are removed and it exits with 128 +
// the signal's number (130, 143, 129 or 131), leaving every path it was given as it was. On Windows, where nothing the
// renderer opens can block, Ctrl-C only asks the render to stop at the next block.
void stopOnFirstInterrupt();

// True once an interrupt has asked the render to stop (Windows only; elsewhere it never returns).
bool interruptRequested();

// While one lives, an interrupt removes this file before the program ends.
class RemovedOnInterrupt
{
public:
    explicit RemovedOnInterrupt (const juce::File& file);
    ~RemovedOnInterrupt();

private:
    int slot = -1;
    JUCE_DECLARE_NON_COPYABLE (RemovedOnInterrupt)
};

// While one lives, an interrupt waits: the files it puts in place are either all replaced or none.
class InterruptsHeld
{
public:
    InterruptsHeld();
    ~InterruptsHeld();

    // Every file is in place: an interrupt from now on says so instead.
    void filesWritten();

private:
    JUCE_DECLARE_NON_COPYABLE (InterruptsHeld)
};
} // namespace qvrender
