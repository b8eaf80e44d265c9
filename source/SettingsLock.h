#pragma once

#include <juce_core/juce_core.h>

namespace qv
{
// A lock on a file beside the settings file ("<settings>.lock"). Every running application holds it
// shared for its whole life; a program that writes the settings while no application runs holds it
// exclusively, and so learns that one runs when it cannot. The system drops the lock when its holder
// ends, however it ends, so a crashed application leaves nothing behind that blocks the next start.
class SettingsLock
{
public:
    enum class Mode
    {
        shared,   // the application: any number at once
        exclusive // a writer of the settings: only while no application holds the lock
    };

    explicit SettingsLock (const juce::File& settingsFile);
    ~SettingsLock();

    // Takes the lock without waiting. Fails saying why: heldByOthers() tells whether it failed only
    // because another process holds it in the other mode.
    juce::Result acquire (Mode mode);
    bool heldByOthers() const { return busy; }

    static juce::File lockFileFor (const juce::File& settingsFile);

private:
    juce::File lockFile;
    bool busy = false;
#if JUCE_WINDOWS
    void* handle = nullptr;
#else
    int fd = -1;
#endif

    JUCE_DECLARE_NON_COPYABLE (SettingsLock)
};
} // namespace qv
