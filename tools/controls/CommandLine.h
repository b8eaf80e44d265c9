#pragma once

// What the command-line programs share with the system: their arguments and their messages.

#include <juce_core/juce_core.h>

namespace qvcontrols
{
// The arguments after the program's name, each checked as UTF-8 before it becomes a string; a
// failure names the first bad one. Windows hands main() its arguments in the ANSI code page, which
// cannot spell every file name; they are read from the wide command line instead.
juce::Result commandLineArguments (int argc, char* argv[], juce::StringArray& args);

// Whether standard error is a terminal (a console on Windows).
bool standardErrorIsTerminal();

// "PROGRAM: MESSAGE" on standard error. A Windows console shows text in its own code page: it is
// given the characters themselves.
void printMessage (const char* program, const juce::String& message);
} // namespace qvcontrols
