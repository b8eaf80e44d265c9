// The renderer's command line, its arguments made into strings as the program makes them (each
// argument is one zero-terminated piece of the input). A command line is a render with both files
// named and usable settings, a request for help, or a usage error with a message.

#include "FuzzChecks.h"
#include "RenderOptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    juce::StringArray args;
    for (std::size_t start = 0; start < bytes.size();)
    {
        const auto end = juce::jmin (bytes.find ('\0', start), bytes.size());
        args.add (juce::String::fromUTF8 (bytes.substr (start, end - start).c_str()));
        start = end + 1;
    }

    const auto parsed = qvrender::parseCommandLine (args);
    using Outcome = qvrender::ParsedCommandLine::Outcome;
    if (parsed.outcome == Outcome::usageError)
        qvfuzz::require (parsed.error.isNotEmpty(), "a usage error without a message");
    if (parsed.outcome != Outcome::render)
        return 0;

    const auto& options = parsed.options;
    qvfuzz::require (options.input != juce::File() && options.output != juce::File(), "a render without both files");
    qvfuzz::require (options.blockSize >= 1 && options.blockSize <= 65536, "a block of " + juce::String (options.blockSize));
    qvfuzz::require (! options.bpm.has_value() || (std::isfinite (*options.bpm) && *options.bpm > 1.0), "a tempo of " + juce::String (options.bpm.value_or (0.0)));
    for (const auto& setting : options.settings)
    {
        const auto* info = qv::findParameter (setting.id);
        qvfuzz::require (info != nullptr && std::isfinite (setting.value) && setting.value >= info->minimum && setting.value <= info->maximum,
                         setting.id + " set to " + juce::String (setting.value, 9));
    }
    return 0;
}
