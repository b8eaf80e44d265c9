// An events file as the renderer reads it. Every change it accepts names a parameter the renderer
// can set, at a usable time, with a value the parameter can hold; written back out in the file's
// own format, the changes read back the same.

#include "FuzzChecks.h"
#include "Controls.h"
#include "RenderOptions.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace
{
template <typename Number>
juce::String shortest (Number value)
{
    char digits[64];
    const auto written = std::to_chars (digits, digits + sizeof (digits), value);
    return juce::String (digits, static_cast<std::size_t> (written.ptr - digits));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::String text;
    if (qvrender::eventsText (juce::MemoryBlock (data, size), text).failed())
        return 0;
    std::vector<qvrender::TimedSetting> events;
    if (qvrender::parseEvents (text, events).failed())
        return 0;

    const auto settable = qvcontrols::settableParameterIds();
    juce::String written;
    for (const auto& event : events)
    {
        qvfuzz::require (std::isfinite (event.seconds) && event.seconds >= 0.0, "a change at " + juce::String (event.seconds) + " s");
        const auto* info = qv::findParameter (event.setting.id);
        qvfuzz::require (info != nullptr && settable.contains (event.setting.id), "a change of '" + event.setting.id + "', which cannot be set");
        const float value = event.setting.value;
        qvfuzz::require (std::isfinite (value) && value >= info->minimum && value <= info->maximum
                             && (info->kind == qv::ParameterKind::continuous || value == std::floor (value)),
                         event.setting.id + " set to " + juce::String (value, 9));
        written << shortest (event.seconds) << ' ' << event.setting.id << ' ' << shortest (value) << '\n';
    }

    std::vector<qvrender::TimedSetting> reread;
    const auto result = qvrender::parseEvents (written, reread);
    qvfuzz::require (result.wasOk() && reread.size() == events.size(), "the changes written out do not read back: " + result.getErrorMessage());
    for (std::size_t i = 0; i < events.size(); ++i)
        qvfuzz::require (reread[i].seconds == events[i].seconds && reread[i].setting.id == events[i].setting.id
                             && reread[i].setting.value == events[i].setting.value,
                         "change " + juce::String ((int) i + 1) + " reads back differently");
    return 0;
}
