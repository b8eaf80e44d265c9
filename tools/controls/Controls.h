#pragma once

// The effect's controls as the command-line programs name and read them: by parameter id, in the
// parameter's plain units, with the processor's own ranges and kinds (qv::kParameters).

#include <juce_core/juce_core.h>

namespace qvcontrols
{
// One parameter value to set, by parameter id, in the parameter's plain units
// (0 to 1, semitones, a repeat count, 0 or 1 for a switch).
struct ParameterSetting
{
    juce::String id;
    float value = 0.0f;
};

// Accepts plain decimal numbers only: no hex, no "inf" or "nan", nothing before or after.
bool readNumber (const juce::String& text, double& value);

// Reads a number within `limits` (and a whole one when asked); the message gives the range.
juce::Result readNumberInRange (const juce::String& text, juce::Range<double> limits, bool wholeOnly, double& value);

// A number as the programs print it: as few digits as it takes.
juce::String formatNumber (double value);

// Reads the text of a value for the parameter `id`, checking its range and, for the
// count and switch parameters, that it is a whole number. Fails with a message
// that names the parameter.
juce::Result parseParameterValue (const juce::String& id, const juce::String& text, float& value);

// Reads "ID=VALUE", e.g. "mix=0.3".
juce::Result parseAssignment (const juce::String& text, ParameterSetting& setting);

// Every parameter id the programs can set, in the processor's order.
juce::StringArray settableParameterIds();

// One line of help per control, from the processor's own description: "--speed N  -12 to 12: pitch ..."
// as options (a switch given as an option turns it on), "speed=N  -12 to 12: pitch ..." as assignments.
enum class HelpForm
{
    options,
    assignments
};
juce::String controlHelp (HelpForm form);
} // namespace qvcontrols
