#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qv
{
// The framework's strings trust their bytes to be UTF-8: a cut-off or malformed sequence makes
// them read, and even copy, past the end of their text. Every string that comes from outside
// (program arguments, text read from files, link targets) becomes a framework string through
// textFromUtf8, or is checked here first.

// Offset of the first byte that does not begin a well-formed UTF-8 sequence (no overlong forms,
// no surrogates, nothing above U+10FFFF, nothing cut off), or size when all are valid.
std::size_t firstInvalidUtf8 (const char* bytes, std::size_t size);

// The text of these bytes, or a failure "<what> is not valid UTF-8 (byte N)" that leaves `text`
// as it was. `what` names where the bytes came from, for the message.
juce::Result textFromUtf8 (const char* bytes, std::size_t size, const juce::String& what, juce::String& text);

// The program's arguments after its name, each checked as above. A failure names the first bad
// one by its position and shows it with its bytes outside printable ASCII escaped:
// `argument 1 ("-\xC6") is not valid UTF-8 (byte 1)`.
juce::Result argumentsFromUtf8 (int argc, const char* const* argv, juce::StringArray& arguments);

// Windows hands a program its arguments in UTF-16 (main() gets them in the ANSI code page, which
// cannot spell every file name), where a lone surrogate is legal in a file name but would make the
// framework's strings read past their end. These are the arguments of the wide command line, the
// program's name first, as UTF-8 bytes with any lone surrogate encoded as itself, so that
// argumentsFromUtf8 refuses it.
struct WideArgumentsAsUtf8
{
    explicit WideArgumentsAsUtf8 (const std::vector<std::u16string>& wideArguments);
    WideArgumentsAsUtf8 (const WideArgumentsAsUtf8&) = delete; // argv() points into it
    WideArgumentsAsUtf8& operator= (const WideArgumentsAsUtf8&) = delete;

    int argc() const { return static_cast<int> (pointers.size()); }
    const char* const* argv() const { return pointers.data(); }

private:
    std::vector<std::string> bytes;
    std::vector<const char*> pointers;
};

#if JUCE_WINDOWS
// The process's own wide command line, split as the system splits it.
std::vector<std::u16string> wideCommandLine();
#endif
} // namespace qv
