#pragma once

#include <juce_core/juce_core.h>

namespace qv
{
// The framework reads the user settings file at start-up with its recursive XML parser, decodes
// the stored state with a decoder that allocates whatever length the text claims, parses every
// value again when it saves, and silently replaces a file it cannot read. So the file is checked
// first, and one that would crash the application or be lost is moved aside instead.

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

struct SettingsFileCheck
{
    juce::String message;   // one line for standard error ("QUORVEL: ..."), or empty when nothing was wrong
    bool safeToRead = true; // false when the file is unreadable and could not be moved aside
};

// Checks the settings file before the framework reads it. A file that fails is renamed beside
// itself to "<name>.unreadable-<date and time>", so that nothing in it is lost and the
// application starts with default settings. The message says what was wrong and where the file
// went. A missing or empty file is fine: the framework starts afresh with it. When a bad file
// cannot be renamed, safeToRead is false and the framework must not be given the file.
SettingsFileCheck moveAsideIfUnreadable (const juce::File& settingsFile);
} // namespace qv
