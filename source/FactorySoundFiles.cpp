/*
 * Resolves what a user typed to a state file on disk, and locates the folder such files are kept
 * in. The folder is worked out anew on each call, from the environment variable, then a place
 * relative to the executable, then the build tree. Listing names and searching by name share one
 * sorted scan, so they agree on which sounds exist and in what order.
 */
#include "FactorySoundFiles.h"

namespace qv
{
namespace
{
constexpr const char* kStateExtension = ".quorvel";

juce::File executableFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

// A program run from a build tree sits in its top folder (the renderer, the companion command) or a
// few folders below it (the application, the tests); the top folder holds CMakeCache.txt.
juce::File buildTreeFolder()
{
    auto folder = executableFolder();
    // Five folders at most are checked, starting with the program's own. The root is its own
    // parent, so the climb ends on reaching it.
    for (int up = 0; up < 5 && folder != folder.getParentDirectory(); ++up, folder = folder.getParentDirectory())
        if (folder.getChildFile ("CMakeCache.txt").existsAsFile())
            return folder.getChildFile ("factory-sounds/state");
    return {};
}
} // namespace

juce::File factorySoundsFolder()
{
    const auto chosen = juce::SystemStats::getEnvironmentVariable (kFactorySoundsFolderVariable, {});
    // A set variable wins without a check that its folder exists: a wrong path gives an empty
    // list, not the installed sounds.
    if (chosen.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (chosen);

#if JUCE_WINDOWS
    const auto installed = executableFolder().getChildFile ("Factory sounds");
#else
    // Sibling of the program's folder: /usr/bin leads to /usr/share/quorvel/factory-sounds.
    const auto installed = executableFolder().getSiblingFile ("share/quorvel/factory-sounds");
#endif
    if (installed.isDirectory())
        return installed;

    const auto built = buildTreeFolder();
    return built.isDirectory() ? built : juce::File();
}

juce::Array<juce::File> factorySoundFiles (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};
    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + kStateExtension);
    // Natural order compares digit runs as numbers, so "Pad 2" comes before "Pad 10".
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFileName().compareNatural (b.getFileName()) < 0;
    });
    return files;
}

juce::StringArray factorySoundNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : factorySoundFiles (folder))
        names.add (file.getFileNameWithoutExtension());
    return names;
}

juce::File findFactorySound (const juce::File& folder, const juce::String& name)
{
    // If names differ only in letter case, the first in sorted order is returned.
    for (const auto& file : factorySoundFiles (folder))
        if (file.getFileNameWithoutExtension().equalsIgnoreCase (name.trim()))
            return file;
    return {};
}

juce::File stateFileFromArgument (const juce::String& argument)
{
    // An absolute argument is taken as it is, without the working directory.
    const auto named = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
    if (named.exists())
        return named;
    const auto sound = findFactorySound (factorySoundsFolder(), argument);
    return sound != juce::File() ? sound : named;
}

juce::String factorySoundsHint()
{
    const auto folder = factorySoundsFolder();
    const auto names = factorySoundNames (folder);
    if (names.isEmpty())
        return juce::String ("no factory sounds were found (set ") + kFactorySoundsFolderVariable + " to their folder)";
    return "the factory sounds (in " + folder.getFullPathName() + ") are: " + names.joinIntoString (", ");
}
} // namespace qv
