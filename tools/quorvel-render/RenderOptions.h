#pragma once

#include "Controls.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace qvrender
{
using qvcontrols::ParameterSetting;

// One automation change read from an events file.
struct TimedSetting
{
    double seconds = 0.0;
    ParameterSetting setting;
};

struct RenderOptions
{
    juce::File input;
    juce::File output;
    std::vector<ParameterSetting> settings; // command-line order: a later one wins
    juce::File stateFile;                   // juce::File() when not given
    juce::File saveStateFile;
    juce::File eventsFile;
    std::optional<double> bpm;
    int blockSize = 512;
    bool tail = false;
    bool quiet = false;
    bool force = false; // replace write-protected output files
};

struct ParsedCommandLine
{
    enum class Outcome
    {
        render,
        help,
        usageError
    };

    Outcome outcome = Outcome::usageError;
    RenderOptions options;
    juce::String error;
};

// The arguments exclude the program name. Relative paths are taken from the working directory.
ParsedCommandLine parseCommandLine (const juce::StringArray& args);

juce::String usageText();

// The text of an events file, which must be valid UTF-8 without control characters other than tabs
// and line ends: a zero byte would otherwise end the text there and silently drop every later line.
// The message names the line of the first byte that is not text.
juce::Result eventsText (const juce::MemoryBlock& bytes, juce::String& text);

// Parses an events file: one "SECONDS ID VALUE" change per line; blank lines and
// lines starting with '#' are skipped. Messages name the line number.
juce::Result parseEvents (const juce::String& text, std::vector<TimedSetting>& events);
} // namespace qvrender
