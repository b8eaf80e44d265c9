/*
 * Checks that bytes are UTF-8 before they are decoded into a juce::String. One scanner finds the
 * first bad sequence; textFromUtf8 turns its offset into an error or a string, and
 * argumentsFromUtf8 applies that to the command line. On Windows the arguments start as UTF-16:
 * wideCommandLine fetches them and WideArgumentsAsUtf8 re-encodes them without judging them.
 * Broken UTF-16 thus comes out as invalid bytes, which the same scanner refuses.
 */
#include "TextGuard.h"

#include <cstring>

#if JUCE_WINDOWS
 #define NOMINMAX
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
 #include <shellapi.h>
#endif

namespace qv
{
std::size_t firstInvalidUtf8 (const char* bytes, std::size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*> (bytes);
    std::size_t i = 0;
    while (i < n)
    {
        const unsigned lead = s[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // Zero marks a byte that cannot lead: a continuation byte, 0xc0 or 0xc1 (always overlong),
        // or 0xf5 and up.
        const std::size_t extra = lead >= 0xc2 && lead <= 0xdf ? 1 : lead >= 0xe0 && lead <= 0xef ? 2
                                                                 : lead >= 0xf0 && lead <= 0xf4   ? 3
                                                                                                  : 0;
        // n - i counts the lead byte too, so E2 82 at the end (2 left, 2 extra) is refused and the
        // reads below stay inside the buffer.
        if (extra == 0 || n - i <= extra)
            return i;

        // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
        const unsigned second = s[i + 1];
        const unsigned low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90
                                                                : 0x80;
        // For example ED A0 80, the surrogate U+D800, fails here because A0 is above 9F.
        const unsigned high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f
                                                                 : 0xbf;
        if (second < low || second > high)
            return i;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((s[i + k] & 0xc0) != 0x80)
                return i;

        i += extra + 1;
    }
    // Valid text, including empty text, yields n, so callers test for a result below the size.
    return n;
}

juce::Result textFromUtf8 (const char* bytes, std::size_t size, const juce::String& what, juce::String& text)
{
    if (const auto invalid = firstInvalidUtf8 (bytes, size); invalid < size)
        return juce::Result::fail (what + " is not valid UTF-8 (byte " + juce::String (static_cast<juce::int64> (invalid)) + ")");
    text = juce::String::fromUTF8 (bytes, static_cast<int> (size));
    return juce::Result::ok();
}

namespace
{
// Printable ASCII as it is, every other byte as \xHH, at most 60 bytes of it.
juce::String shownEscaped (const char* bytes)
{
    constexpr std::size_t shown = 60;
    juce::String text;
    std::size_t i = 0;
    // The limit counts source bytes: 60 escaped ones make 240 characters.
    for (; bytes[i] != 0 && i < shown; ++i)
    {
        // Without the unsigned cast a byte such as E9 could turn negative and print as FFFFFFE9.
        const auto byte = static_cast<unsigned char> (bytes[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"')
            text += static_cast<char> (byte);
        else
            text += "\\x" + juce::String::toHexString (static_cast<int> (byte)).toUpperCase().paddedLeft ('0', 2);
    }
    return bytes[i] != 0 ? text + "..." : text;
}
} // namespace

juce::Result argumentsFromUtf8 (int argc, const char* const* argv, juce::StringArray& arguments)
{
    // Filled separately, so a bad argument leaves the caller's list as it was.
    juce::StringArray checked;
    for (int i = 1; i < argc; ++i)
    {
        juce::String argument;
        // The raw argument may not be UTF-8, so the message quotes its escaped form.
        const auto what = "argument " + juce::String (i) + " (\"" + shownEscaped (argv[i]) + "\")";
        if (auto result = textFromUtf8 (argv[i], std::strlen (argv[i]), what, argument); result.failed())
            return result;
        checked.add (argument);
    }
    arguments = checked;
    return juce::Result::ok();
}

namespace
{
// UTF-16 as UTF-8 bytes; a lone surrogate stays one, which is not UTF-8.
std::string utf8FromUtf16 (const std::u16string& text)
{
    std::string bytes;
    const auto put = [&bytes] (unsigned value) {
        if (value < 0x80)
            bytes += static_cast<char> (value);
        else if (value < 0x800)
            bytes += { static_cast<char> (0xc0 | (value >> 6)), static_cast<char> (0x80 | (value & 0x3f)) };
        else if (value < 0x10000)
            bytes += { static_cast<char> (0xe0 | (value >> 12)), static_cast<char> (0x80 | ((value >> 6) & 0x3f)),
                       static_cast<char> (0x80 | (value & 0x3f)) };
        else
            bytes += { static_cast<char> (0xf0 | (value >> 18)), static_cast<char> (0x80 | ((value >> 12) & 0x3f)),
                       static_cast<char> (0x80 | ((value >> 6) & 0x3f)), static_cast<char> (0x80 | (value & 0x3f)) };
    };

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto unit = static_cast<unsigned> (text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned> (text[i + 1]) : 0u;
        if (unit >= 0xd800 && unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff)
        {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, written as F0 9F 98 80.
            put (0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00));
            ++i;
        }
        else
        {
            put (unit); // a lone surrogate stays one, and is refused as UTF-8
        }
    }
    return bytes;
}
} // namespace

WideArgumentsAsUtf8::WideArgumentsAsUtf8 (const std::vector<std::u16string>& wideArguments)
{
    for (const auto& argument : wideArguments)
        bytes.push_back (utf8FromUtf16 (argument));
    // Pointers are taken only once bytes has stopped growing, since a reallocation could move the
    // strings and leave them dangling.
    for (const auto& argument : bytes)
        pointers.push_back (argument.c_str());
}

#if JUCE_WINDOWS
std::vector<std::u16string> wideCommandLine()
{
    std::vector<std::u16string> arguments;
    int count = 0;
    // On failure the pointer is null and the list comes back empty.
    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 0; i < count; ++i)
            arguments.emplace_back (reinterpret_cast<const char16_t*> (wide[i]));
        // One block holds the pointers and their strings, so it is freed only after the copies are
        // made.
        LocalFree (wide);
    }
    return arguments;
}
#endif
} // namespace qv
