/*
 * Fetches the program's arguments as checked UTF-8 strings and writes its messages to standard
 * error. On Windows argc and argv are ignored and the process's wide command line is converted
 * instead; elsewhere they are checked as given.
 */
#include "CommandLine.h"

#include "TextGuard.h"

#include <cstdio>

#if JUCE_WINDOWS
 #include <io.h>
 #define NOMINMAX
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
#else
 #include <unistd.h>
#endif

namespace qvcontrols
{
juce::Result commandLineArguments (int argc, char* argv[], juce::StringArray& args)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (argc, argv);
    const qv::WideArgumentsAsUtf8 wide (qv::wideCommandLine());
    return qv::argumentsFromUtf8 (wide.argc(), wide.argv(), args);
#else
    return qv::argumentsFromUtf8 (argc, argv, args);
#endif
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
    // Redirected output, or a failed console write, falls through to fputs, which sends the same
    // line as UTF-8 bytes.
    if (standardErrorIsTerminal() && WriteConsoleW (console, line.toWideCharPointer(), (DWORD) line.length(), &written, nullptr))
        return;
#endif
    std::fputs (line.toRawUTF8(), stderr);
}
} // namespace qvcontrols
