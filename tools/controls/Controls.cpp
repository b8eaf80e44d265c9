/*
 * Turns text into checked control values and builds the matching help, both from the
 * qv::kParameters table. An assignment is split into id and value, the id is looked up for its
 * limits and kind, and the number is then parsed and checked against them. Each failure comes back
 * as a message for the user, and output arguments may already have been changed by then.
 */
#include "Controls.h"

#include "PluginProcessor.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qvcontrols
{
juce::String formatNumber (double value)
{
    return juce::String (value, 0, false);
}

bool readNumber (const juce::String& text, double& value)
{
    const auto s = text.toStdString();
    // Filtering characters first keeps out forms strtod would accept: leading spaces, "0x10",
    // "inf" and "nan".
    if (s.empty() || s.find_first_not_of ("0123456789+-.eE") != std::string::npos)
        return false;

    char* end = nullptr;
    errno = 0;
    value = std::strtod (s.c_str(), &end);
    // The filter still lets "1-2" through, but strtod stops after the "1", so `end` falls short of
    // the text's end. "1e999" overflows and sets errno, which is why it is cleared beforehand.
    return end == s.c_str() + s.size() && errno == 0 && std::isfinite (value);
}

juce::Result readNumberInRange (const juce::String& text, juce::Range<double> limits, bool wholeOnly, double& value)
{
    const auto range = "(" + formatNumber (limits.getStart()) + " to " + formatNumber (limits.getEnd()) + ")";

    if (! readNumber (text, value))
        return juce::Result::fail ("'" + text + "' is not a number");
    if (wholeOnly && value != std::floor (value))
        return juce::Result::fail ("'" + text + "' is not a whole number " + range);
    if (value < limits.getStart() || value > limits.getEnd())
        return juce::Result::fail (text + " is out of range " + range);
    return juce::Result::ok();
}

juce::StringArray settableParameterIds()
{
    juce::StringArray ids;
    for (const auto& info : qv::kParameters)
        ids.add (info.id);
    return ids;
}

juce::Result parseParameterValue (const juce::String& id, const juce::String& text, float& value)
{
    const auto* info = qv::findParameter (id);
    if (info == nullptr)
        return juce::Result::fail ("unknown parameter '" + id + "' (known: " + settableParameterIds().joinIntoString (", ") + ")");

    double number = 0.0;
    const juce::Range<double> limits (info->minimum, info->maximum);
    const auto result = readNumberInRange (text, limits, info->kind != qv::ParameterKind::continuous, number);
    // Stored even when the check failed, so callers must test the result before using `value`.
    value = static_cast<float> (number);
    return result;
}

juce::Result parseAssignment (const juce::String& text, ParameterSetting& setting)
{
    if (! text.containsChar ('='))
        return juce::Result::fail ("'" + text + "' is not ID=VALUE (IDs: " + settableParameterIds().joinIntoString (", ") + ")");
    // Only the first "=" splits, so "mix=0=3" leaves "0=3", which is rejected as a number. Spaces
    // around either part are dropped.
    setting.id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto result = parseParameterValue (setting.id, text.fromFirstOccurrenceOf ("=", false, false).trim(), setting.value);
    return result.wasOk() ? result : juce::Result::fail (setting.id + ": " + result.getErrorMessage());
}

juce::String controlHelp (HelpForm form)
{
    juce::String lines;
    for (const auto& info : qv::kParameters)
    {
        const auto kind = info.kind;
        const auto placeholder = kind == qv::ParameterKind::continuous ? "V" : kind == qv::ParameterKind::whole ? "N" : "0|1";
        auto option = juce::String ("  ");
        if (form == HelpForm::options)
            option << "--" << info.id << (kind != qv::ParameterKind::toggle ? juce::String (" ") + placeholder : juce::String());
        else
            option << info.id << "=" << placeholder;

        juce::String help;
        if (kind != qv::ParameterKind::toggle)
            help << formatNumber (info.minimum) << " to " << formatNumber (info.maximum) << ": ";
        help << info.help;

        // Padding never shortens: "  --speed N" is 11 characters and gains 8 spaces, but an option
        // of 19 or more would run straight into its help.
        lines << option.paddedRight (' ', 19) << help << "\n";
    }
    return lines;
}
} // namespace qvcontrols
