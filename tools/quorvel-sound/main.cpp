// quorvel-sound: lists the factory sounds, and shows or sets the sound the QUORVEL application
// stores in its settings, for a computer without a screen (see usageText).

#include "CommandLine.h"
#include "FactorySoundFiles.h"
#include "PluginProcessor.h"
#include "SettingsLock.h"
#include "StoredSound.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
// kUsageError also covers a `set` whose sound or assignment is rejected after the settings were
// read, not just mistakes found by parse().
enum ExitStatus
{
    kSuccess = 0,
    kFailed = 1,
    kUsageError = 2
};

// The help text is in two halves because main() puts the generated list of controls between them.
const char* const kUsage = R"(Usage: quorvel-sound COMMAND [--settings FILE]

Shows and changes the sound the QUORVEL application starts with (the one it
stored when it last quit), without a window: for a computer without a screen,
over ssh. The application must not be running while the sound is changed: it
stores its own sound when it quits.

Commands:
  list               the factory sounds' names
  show               the stored sound, one control per line (ID=VALUE), and
                     on standard error the factory sound it is, if any
  set [SOUND] [ID=VALUE ...]
                     store a sound: SOUND is a factory sound's name (e.g.
                     "Reverse Cloud") or a state file ("Save current state..."
                     or quorvel-render --save-state); each ID=VALUE then
                     changes one control. Without SOUND the stored sound is
                     changed. The window's zoom is kept.
  reset              forget the stored sound: the application starts with the
                     default sound, as after "Reset to default state"

Controls:
)";

const char* const kUsageEnd = R"(
Options:
  --settings FILE    the settings file to use instead of the application's
                     (~/.config/QUORVEL.settings on Linux)
  --help             show this help

The factory sounds are in /usr/share/quorvel/factory-sounds on Linux and in
"Factory sounds" beside the program on Windows; QUORVEL_FACTORY_SOUNDS names
another folder.

Every other setting in the file (audio device, input mute, window) is kept.
The file is written under a temporary name and renamed over the old one.

Exit status: 0 on success, 1 when the settings cannot be read or written or
the application is running, 2 for a mistake on the command line.
)";

// Also carries remarks that are not errors, such as the matching factory sound, so that standard
// output holds nothing but data and `show` can be redirected to a file.
void printError (const juce::String& message)
{
    qvcontrols::printMessage ("quorvel-sound", message);
}

void printOut (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stdout);
}

// A default settingsFile means that no --settings was given; SettingsFile then picks the
// application's own file.
struct Command
{
    juce::String name;
    juce::StringArray arguments;
    juce::File settingsFile;
};

// Options may stand anywhere. The first other word is the command and the rest are its arguments:
// `set --settings a.settings mix=0.5` gives the name "set" and the single argument "mix=0.5".
// Whether the arguments make sense is left to newState().
juce::Result parse (const juce::StringArray& args, Command& command)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "--settings" || arg.startsWith ("--settings="))
        {
            // Only the first '=' splits, so `--settings=a=b` names the file "a=b". When --settings
            // is the last word, the index runs past the end, where a StringArray returns an empty
            // string, and the check below reports it.
            const auto path = arg.containsChar ('=') ? arg.fromFirstOccurrenceOf ("=", false, false) : args[++i];
            if (path.isEmpty())
                return juce::Result::fail ("--settings needs a file name");
            // A relative path is taken from the current directory; getChildFile() returns an
            // absolute one unchanged.
            command.settingsFile = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        }
        else if (arg.startsWith ("--"))
            return juce::Result::fail ("unknown option '" + arg + "'");
        else if (command.name.isEmpty())
            command.name = arg;
        else
            command.arguments.add (arg);
    }

    if (command.name.isEmpty())
        return juce::Result::fail ("no command given");
    // The name is checked before the arguments, so a mistyped command is reported as unknown
    // rather than as having too many arguments.
    if (! juce::StringArray { "list", "show", "set", "reset" }.contains (command.name))
        return juce::Result::fail ("unknown command '" + command.name + "'");
    if (command.name != "set" && ! command.arguments.isEmpty())
        return juce::Result::fail (command.name + " takes no arguments");
    if (command.name == "set" && command.arguments.isEmpty())
        return juce::Result::fail ("set needs a sound or ID=VALUE");
    return juce::Result::ok();
}

// Finding no sounds counts as a failure, with a hint in place of an empty list.
int listSounds()
{
    const auto names = qv::factorySoundNames (qv::factorySoundsFolder());
    if (names.isEmpty())
    {
        printError (qv::factorySoundsHint());
        return kFailed;
    }
    printOut (names.joinIntoString ("\n") + "\n");
    return kSuccess;
}

// Only reads, so it takes no settings lock. With nothing stored, the values printed are the
// processor's defaults, and the note about that takes precedence over a factory sound they may
// equal.
int showSound (qvsound::SettingsFile& settings)
{
    if (auto result = settings.read(); result.failed())
    {
        printError (result.getErrorMessage());
        return kFailed;
    }
    const auto state = settings.storedState();
    const auto sound = qvsound::soundOfState (state);
    printOut (qvsound::describe (sound));
    const auto factory = qvsound::matchingFactorySound (sound);
    if (state.isEmpty())
        printError ("no sound is stored in " + settings.file().getFullPathName() + ": the application starts with the default sound");
    else if (factory.isNotEmpty())
        printError ("the factory sound \"" + factory + "\"");
    return kSuccess;
}

// The new state for "set" or "reset", or a message saying why there is none.
juce::Result newState (const Command& command, const juce::MemoryBlock& stored, juce::MemoryBlock& state)
{
    if (command.name == "reset")
        return juce::Result::ok(); // an empty state: none is stored

    // Stays empty when no sound is named, which makes changedState() start from the stored sound
    // instead.
    juce::MemoryBlock source;
    std::vector<qvcontrols::ParameterSetting> changes;
    for (int i = 0; i < command.arguments.size(); ++i)
    {
        const auto& argument = command.arguments[i];
        // The first argument names a sound unless it is a control's assignment.
        if (i == 0 && ! (argument.containsChar ('=') && qv::findParameter (argument.upToFirstOccurrenceOf ("=", false, false).trim()) != nullptr))
        {
            // A file name containing '=' also arrives here if the text before the '=' is no
            // control's ID. `set my=take` looks for a sound called "my=take" when there is no
            // control "my", while `set mix=0.5` is treated as an assignment.
            const auto file = qv::stateFileFromArgument (argument);
            if (! file.exists())
                return juce::Result::fail ("'" + argument + "' is neither a file nor a factory sound; " + qv::factorySoundsHint());
            if (auto result = qvsound::readStateFile (file, source); result.failed())
                return result;
            continue;
        }
        qvcontrols::ParameterSetting setting;
        // Every argument after the first must be an assignment; a second sound name is handed to
        // this parser too.
        if (auto result = qvcontrols::parseAssignment (argument, setting); result.failed())
            return result;
        changes.push_back (setting);
    }
    // Reached only once all arguments have been accepted, so one bad assignment means that no new
    // state is built.
    state = qvsound::changedState (stored, source, changes);
    return juce::Result::ok();
}

// The order matters: lock, read, build the new state, store. Reading before the lock was held
// could pick up keys that a running application then replaces, and store() would write the old
// ones back.
int changeSound (const Command& command, qvsound::SettingsFile& settings)
{
    // Held until the file is written, so that an application starting meanwhile waits for it.
    qv::SettingsLock lock (settings.file());
    if (auto result = lock.acquire (qv::SettingsLock::Mode::exclusive); result.failed())
    {
        // Separates a lock held by someone else, which the user can resolve by stopping the
        // application, from a failure to lock at all, where the lock's own message is shown.
        printError (lock.heldByOthers() ? "QUORVEL is running with these settings and would store its own sound over this one when it quits: "
                                          "stop it first (Ctrl-C, kill, or systemctl --user stop quorvel), then run this again; nothing was changed"
                                        : result.getErrorMessage() + "; nothing was changed");
        return kFailed;
    }
    if (auto result = settings.read(); result.failed())
    {
        printError (result.getErrorMessage());
        return kFailed;
    }
    juce::MemoryBlock state;
    // Fails before store() is called, so a bad argument leaves the stored sound as it was.
    if (auto result = newState (command, settings.storedState(), state); result.failed())
    {
        printError (result.getErrorMessage());
        return kUsageError;
    }
    if (auto result = settings.store (state); result.failed())
    {
        printError ("the settings could not be written: " + result.getErrorMessage() + "; the previous file is kept");
        return kFailed;
    }
    // `reset` gets here with an empty state, which store() has turned into removal of the key.
    if (state.isEmpty())
        printError ("the stored sound was removed from " + settings.file().getFullPathName() + ": the application starts with the default sound");
    else
        printError ("stored in " + settings.file().getFullPathName());
    return kSuccess;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    if (const auto checked = qvcontrols::commandLineArguments (argc, argv, args); checked.failed())
    {
        printError (checked.getErrorMessage());
        return kUsageError;
    }

    // Help wins wherever it appears, even beside an unknown command or option, because it is
    // looked for before parsing.
    if (args.contains ("--help") || args.contains ("-h"))
    {
        printOut (kUsage + qvcontrols::controlHelp (qvcontrols::HelpForm::assignments) + kUsageEnd);
        return kSuccess;
    }

    Command command;
    if (auto result = parse (args, command); result.failed())
    {
        printError (result.getErrorMessage() + " (see quorvel-sound --help)");
        return kUsageError;
    }
    // Listing needs only file names, so it returns before JUCE's message manager is started.
    if (command.name == "list")
        return listSounds();

    // The processor, which reads and writes the states, needs JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Declared after the initialiser and therefore destroyed before it, while JUCE is still
    // running.
    qvsound::SettingsFile settings (command.settingsFile);
    if (command.name == "show")
        return showSound (settings);
    // Only "set" and "reset" are left here, as parse() refuses any other name.
    return changeSound (command, settings);
}
