#pragma once

#include <juce_core/juce_core.h>

namespace qv
{
// The factory sounds as installed: one state file "<Name>.quorvel" each, in a folder found beside the
// running program, so that the application, the renderer and the companion command all open the
// same files by name.

inline constexpr const char* kFactorySoundsFolderVariable = "QUORVEL_FACTORY_SOUNDS";

// The folder of the factory sounds' state files: $QUORVEL_FACTORY_SOUNDS when set; else, on Windows,
// "Factory sounds" beside the program; on Linux <prefix>/share/quorvel/factory-sounds for a program in
// <prefix>/bin; else the build tree's factory-sounds/state when the program runs from a build tree.
// juce::File() when none of them exists.
juce::File factorySoundsFolder();

// The factory sounds' state files in `folder`, sorted by name.
juce::Array<juce::File> factorySoundFiles (const juce::File& folder);

// Their names (the file names without the extension), sorted.
juce::StringArray factorySoundNames (const juce::File& folder);

// The state file of the factory sound called `name` (letter case ignored), or juce::File() when none is.
juce::File findFactorySound (const juce::File& folder, const juce::String& name);

// Where a state is read from when a program is given `argument`: the file it names (relative to the
// working directory) when one exists, else the factory sound of that name, else the named path (which
// does not exist: reading it fails, and factorySoundsHint() says what could be given instead).
juce::File stateFileFromArgument (const juce::String& argument);

// "the factory sounds (in FOLDER) are: A, B, ...", or how to point the programs at them when none is found.
juce::String factorySoundsHint();
} // namespace qv
