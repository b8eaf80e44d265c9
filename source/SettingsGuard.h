#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace qv
{
// The framework reads the user settings file at start-up with its recursive XML parser, decodes
// the stored state with a decoder that allocates whatever length the text claims, parses every
// value again when it saves, and silently replaces a file it cannot read. So the file is checked
// first, and one that would crash the application or be lost is moved aside instead.

// Where and how the application keeps its user settings: "<name>.settings" in ~/.config on Linux, in
// the per-user application-data folder on Windows. Every program that reads them takes these options.
juce::PropertiesFile::Options settingsOptions (const juce::String& applicationName);

// A real settings file holds a few kilobytes.
constexpr juce::int64 kMaxSettingsFileBytes = 4 << 20;
// The framework looks each key up among all the others; a real file holds a handful.
constexpr int kMaxSettingsValues = 256;

// Why the framework must not be given these bytes of a settings file, or an empty string when
// it may: too large; not the framework's XML properties format (root "PROPERTIES") in UTF-8, or
// XML that fails the state guard's checks; too many values; a value that the framework would
// parse as XML and that fails those checks; or a "filterState" that does not decode to a
// container of sane length that the processor would read.
juce::String whySettingsAreUnreadable (const juce::MemoryBlock& fileBytes);

// Where the settings live: the file the settings path finally names, its links followed, so that a
// settings file kept as a link (into a folder of dotfiles) is read and written through the link.
struct SettingsLocation
{
    juce::File file;
    juce::String message; // one line for standard error when the settings cannot be used, else empty
    bool usable = true;   // false for a FIFO, a device, a directory or a loop of links: never read or replaced
};

SettingsLocation locateSettings (const juce::File& settingsPath);

// Writes the settings, when they have changed, in the framework's XML properties format, through
// the same safe replacement as every other file: a failure leaves the previous file intact and
// says why. Either way the framework is told there is nothing left to save, so it does not try
// again silently.
juce::Result saveSettings (juce::PropertiesFile& settings);

// The user settings of the application, kept in `file` (see locateSettings) and saved with
// saveSettings a moment after each change, as the framework would save them, and when asked at
// quit. A save that fails prints one line on standard error, once for each different reason.
class SettingsStore final : private juce::ChangeListener, private juce::Timer
{
public:
    SettingsStore (const juce::File& file, juce::PropertiesFile::Options options);
    ~SettingsStore() override;

    juce::PropertiesFile& properties() { return settings; }
    bool save(); // false when the settings could not be written

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    static juce::PropertiesFile::Options savedByThis (juce::PropertiesFile::Options options);

    static constexpr int kSaveDelayMs = 3000;
    juce::PropertiesFile settings;
    juce::String lastFailure;
};

struct SettingsFileCheck
{
    juce::String message;   // one line for standard error ("QUORVEL: ..."), or empty when nothing was wrong
    bool safeToRead = true; // false when the file is unreadable and could not be moved aside
};

// Checks the settings file (a plain file, see locateSettings) before the framework reads it. A file that fails is renamed beside
// itself to "<name>.unreadable-<date and time>", so that nothing in it is lost and the
// application starts with default settings. The message says what was wrong and where the file
// went. A missing or empty file is fine: the framework starts afresh with it. When a bad file
// cannot be renamed, safeToRead is false and the framework must not be given the file.
SettingsFileCheck moveAsideIfUnreadable (const juce::File& settingsFile);
} // namespace qv
