// The renderer's command line, its arguments checked and made into strings as the program makes
// them (each argument is one zero-terminated piece of the input). A command line is a render with both files
// named and usable settings, a request for help, or a usage error with a message.

#include "FuzzChecks.h"
#include "RenderOptions.h"
#include "TextGuard.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> pieces { "quorvel-render" };
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    for (std::size_t start = 0; start < bytes.size();)
    {
        const auto end = juce::jmin (bytes.find ('\0', start), bytes.size());
        pieces.push_back (bytes.substr (start, end - start));
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const auto& piece : pieces)
        argv.push_back (piece.c_str());

    juce::StringArray args;
    if (const auto checked = qv::argumentsFromUtf8 (static_cast<int> (argv.size()), argv.data(), args); checked.failed())
    {
        qvfuzz::require (checked.getErrorMessage().contains ("is not valid UTF-8"), "a refused argument without its reason");
        return 0;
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
