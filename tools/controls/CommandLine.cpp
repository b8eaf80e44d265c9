#include "CommandLine.h"

#include <cstdio>

#if JUCE_WINDOWS
 #include <io.h>
 #define NOMINMAX
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
 #include <shellapi.h>
#else
 #include <unistd.h>
#endif

namespace qvcontrols
{
juce::StringArray commandLineArguments (int argc, char* argv[])
{
    juce::StringArray args;
#if JUCE_WINDOWS
    int count = 0;
    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            args.add (juce::String (wide[i]));
        LocalFree (wide);
        return args;
    }
#endif
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return args;
}

bool standardErrorIsTerminal()
{
#if JUCE_WINDOWS
    return _isatty (_fileno (stderr)) != 0;
#else
    return isatty (STDERR_FILENO) != 0;
#endif
}

void printMessage (const char* program, const juce::String& message)
{
    const auto line = juce::String (program) + ": " + message + "\n";
#if JUCE_WINDOWS
    DWORD written = 0;
    const auto console = GetStdHandle (STD_ERROR_HANDLE);
    if (standardErrorIsTerminal() && WriteConsoleW (console, line.toWideCharPointer(), (DWORD) line.length(), &written, nullptr))
        return;
#endif
    std::fputs (line.toRawUTF8(), stderr);
}
} // namespace qvcontrols
