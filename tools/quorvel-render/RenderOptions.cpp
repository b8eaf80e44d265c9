/*
 * Turns the renderer's command line and the text of its events file into plain data that the
 * render then works from. parseCommandLine walks the arguments once and fills a ParsedCommandLine,
 * stopping at the first mistake. An events file takes two steps in a fixed order: eventsText
 * checks the raw bytes and makes a string of them, then parseEvents splits that string into timed
 * changes. Control values from both sources go through parseParameterValue, so an option and an
 * events line accept the same values. Messages about events name the line but not the file, which
 * the caller puts in front.
 */
#include "RenderOptions.h"

#include "PluginProcessor.h"
#include "TextGuard.h"

#include "FactorySoundFiles.h"

namespace qvrender
{
namespace
{
using qvcontrols::formatNumber;
using qvcontrols::parseParameterValue;
using qvcontrols::readNumber;
using qvcontrols::readNumberInRange;

// The help text repeats this number by hand, so change both together.
constexpr int kLargestBlock = 65536;

juce::File fileFromArgument (const juce::String& path)
{
    // An absolute path comes back unchanged, since getChildFile joins only relative ones to the
    // folder.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

// One pass over the bytes: control characters are refused as they are met, UTF-8 is checked a line
// at a time when the line ends. A failure returns before text is set.
juce::Result eventsText (const juce::MemoryBlock& bytes, juce::String& text)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();
    int line = 1;
    for (size_t i = 0, lineStart = 0; i <= size; ++i)
    {
        if (i < size && data[i] != '\n')
        {
            // Where plain char is signed, the bytes of a multi-byte character are negative (0xC3
            // is -61) and would pass for control characters below 0x20.
            const auto byte = static_cast<unsigned char> (data[i]);
            if ((byte < 0x20 && byte != '\t' && byte != '\r') || byte == 0x7f)
                return juce::Result::fail ("line " + juce::String (line) + ": holds a byte that is not text (0x"
                                           + juce::String::toHexString (byte).paddedLeft ('0', 2) + ")");
            continue;
        }
        // Cutting at newlines cannot split a valid character, because no byte of a multi-byte
        // UTF-8 sequence equals '\n'.
        if (qv::firstInvalidUtf8 (data + lineStart, i - lineStart) < i - lineStart)
            return juce::Result::fail ("line " + juce::String (line) + ": is not valid UTF-8");
        ++line;
        lineStart = i + 1;
    }
    return qv::textFromUtf8 (data, size, "the events file", text);
}

// Appends the changes in file order. Times need not ascend, because render() sorts them later and
// keeps the order of equal samples. After a failure, events still holds the lines parsed before
// the bad one.
juce::Result parseEvents (const juce::String& text, std::vector<TimedSetting>& events)
{
    juce::StringArray lines;
    lines.addLines (text);

    for (int index = 0; index < lines.size(); ++index)
    {
        const auto line = lines[index].trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        // Skipped lines count as well, so the number is the one an editor shows.
        const auto where = "line " + juce::String (index + 1) + ": ";
        juce::StringArray fields;
        // Runs of spaces and tabs leave empty tokens, which are dropped so that columns may be
        // aligned. A comment after the value is refused: "4.5 mix 0.8 # up" has five fields.
        fields.addTokens (line, " \t", "");
        fields.removeEmptyStrings();

        if (fields.size() != 3)
            return juce::Result::fail (where + "expected SECONDS ID VALUE, got '" + line + "'");

        TimedSetting event;
        if (! readNumber (fields[0], event.seconds) || event.seconds < 0.0)
            return juce::Result::fail (where + "'" + fields[0] + "' is not a time in seconds");

        event.setting.id = fields[1];
        const auto valueResult = parseParameterValue (fields[1], fields[2], event.setting.value);
        if (valueResult.failed())
            return juce::Result::fail (where + fields[1] + ": " + valueResult.getErrorMessage());

        events.push_back (event);
    }
    return juce::Result::ok();
}

// The outcome stays usageError until the very end, so no early exit can pass for a render. The
// first deciding argument wins: "--help --bogus" shows the help, "--bogus --help" is an error.
ParsedCommandLine parseCommandLine (const juce::StringArray& args)
{
    ParsedCommandLine parsed;
    auto& options = parsed.options;
    juce::StringArray paths;
    bool optionsEnded = false;

    // Returns a copy of parsed, so that a caller can report and leave in one statement.
    auto usageError = [&parsed] (const juce::String& message) {
        parsed.outcome = ParsedCommandLine::Outcome::usageError;
        parsed.error = message;
        return parsed;
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        // A lone "-" is a file of that name in the working directory, not standard input. After
        // "--", names that begin with a dash are paths too.
        if (optionsEnded || ! arg.startsWithChar ('-') || arg == "-")
        {
            paths.add (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // "--name=value" and "--name value" are the same.
        auto name = arg;
        juce::String attachedValue;
        // Only the first '=' separates, so "--state=a=b" gives the value "a=b".
        const bool hasAttachedValue = arg.startsWith ("--") && arg.containsChar ('=');
        if (hasAttachedValue)
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            attachedValue = arg.fromFirstOccurrenceOf ("=", false, false);
        }

        // A following argument that looks like an option is never taken as a value.
        auto takeValue = [&] (juce::String& value) {
            // Only a leading "--" marks an option here, so "-6" is taken as a value; one that
            // begins with "--" needs the "=" form. Advancing i keeps the main loop from reading
            // the value again as a path. An empty value counts as missing.
            if (hasAttachedValue)
                value = attachedValue;
            else if (i + 1 < args.size() && ! args[i + 1].startsWith ("--"))
                value = args[++i];
            else
                return false;
            return value.isNotEmpty();
        };

        if (name == "--help" || name == "-h")
        {
            parsed.outcome = ParsedCommandLine::Outcome::help;
            return parsed;
        }

        // Controls are looked up before the fixed options, so a parameter with the id "tail" would
        // take over --tail. A name with a single dash skips the lookup and ends as an unknown
        // option.
        const auto optionName = name.substring (2);
        if (const auto* info = name.startsWith ("--") ? qv::findParameter (optionName) : nullptr)
        {
            // A switch given as an option turns it on.
            if (info->kind == qv::ParameterKind::toggle)
            {
                // A value after a space is not consumed either: the 0 in "--name 0" would count as
                // a path.
                if (hasAttachedValue)
                    return usageError (name + " takes no value");
                options.settings.push_back ({ info->id, 1.0f });
                continue;
            }
            juce::String text;
            if (! takeValue (text))
                return usageError (name + " needs a value");
            ParameterSetting setting { info->id, 0.0f };
            const auto result = parseParameterValue (info->id, text, setting.value);
            if (result.failed())
                return usageError (name + ": " + result.getErrorMessage());
            options.settings.push_back (setting);
        }
        else if (name == "--state" || name == "--save-state" || name == "--events")
        {
            juce::String path;
            if (! takeValue (path))
                return usageError (name + " needs a file name");
            auto& file = name == "--state" ? options.stateFile : name == "--save-state" ? options.saveStateFile
                                                                                        : options.eventsFile;
            // --state also takes a factory sound's name.
            file = name == "--state" ? qv::stateFileFromArgument (path) : fileFromArgument (path);
        }
        else if (name == "--bpm")
        {
            juce::String text;
            if (! takeValue (text))
                return usageError (name + " needs a value");
            double bpm = 0.0;
            if (! readNumber (text, bpm))
                return usageError (name + ": '" + text + "' is not a number");
            // The effect treats a tempo of 1 BPM or less as no tempo at all.
            if (bpm <= 1.0)
                return usageError (name + ": " + text + " is out of range (above 1)");
            options.bpm = bpm;
        }
        else if (name == "--block")
        {
            juce::String text;
            if (! takeValue (text))
                return usageError (name + " needs a value");
            double blockSize = 0.0;
            // The lower limit matters to the render loop, which advances by this size and would
            // never end with 0. The check also keeps the cast to int in range.
            const auto result = readNumberInRange (text, { 1.0, static_cast<double> (kLargestBlock) }, true, blockSize);
            if (result.failed())
                return usageError (name + ": " + result.getErrorMessage());
            options.blockSize = static_cast<int> (blockSize);
        }
        else if (name == "--tail" || name == "--quiet" || name == "--force")
        {
            // Refused so that "--force=no" does not turn the switch on.
            if (hasAttachedValue)
                return usageError (name + " takes no value");
            (name == "--tail" ? options.tail : name == "--quiet" ? options.quiet
                                                                 : options.force) = true;
        }
        else
        {
            return usageError ("unknown option '" + arg + "'");
        }
    }

    // Counted only after the loop, because paths may stand between options, as in "in.wav --tail
    // out.wav".
    if (paths.size() < 2)
        return usageError (paths.isEmpty() ? "missing IN.wav and OUT.wav" : "missing OUT.wav");
    if (paths.size() > 2)
        return usageError ("unexpected argument '" + paths[2] + "' (only IN.wav and OUT.wav are given without an option)");
    // An empty argument, such as an unset shell variable in quotes, would otherwise resolve to the
    // working directory itself.
    if (paths.contains (""))
        return usageError ("an empty file name was given");

    options.input = fileFromArgument (paths[0]);
    options.output = fileFromArgument (paths[1]);
    parsed.outcome = ParsedCommandLine::Outcome::render;
    return parsed;
}

// The list of controls comes from controlHelp; the rest is typed by hand. A new fixed option in
// parseCommandLine needs its own lines here, and the default of 512 must follow
// RenderOptions::blockSize. The raw strings print their line breaks and indentation as they stand.
juce::String usageText()
{
    return juce::String (R"(Usage: quorvel-render IN.wav OUT.wav [options]

Runs IN.wav through the QUORVEL effect, exactly as the application would play it,
and writes OUT.wav as 32-bit float at the input's sample rate and channel count.
IN.wav may be mono or stereo, 16, 24 or 32-bit PCM or 32-bit float.

Controls (each keeps the application's default, or the --state value, unless given):
)") + qvcontrols::controlHelp (qvcontrols::HelpForm::options)
           + R"(
Other options:
  --state FILE|NAME  start from a state file saved by the application
                     ("Save current state...") or a factory sound by its name
                     (e.g. "Reverse Cloud"; see quorvel-sound list); the
                     controls above override it
  --save-state FILE  save the state, with the controls applied, for the
                     application's "Load a saved state..."
  --bpm B            tempo the effect follows with --sync, above 1 (120 without it)
  --events FILE      automation, one change per line: SECONDS ID VALUE, e.g.
                     "4.5 mix 0.8"; ID is one of the controls above by its name
                     without "--", VALUE as for the control (0 or 1 for a switch);
                     '#' starts a comment line. A change applies from the first
                     block that starts at or after its time, as a host applies
                     automation
  --block N          host block size in samples, 1 to 65536 (default 512)
  --tail             append silence as long as the effect's tail, so the repeats
                     ring out (the tail follows the controls given here)
  --force            replace OUT.wav and the --save-state file even when they
                     are write-protected (their permissions are kept)
  --quiet            no progress bar
  --help             show this help

Files: IN.wav must be a plain file; --state and --events may also be pipes
(e.g. <(...)). OUT.wav and --save-state are written under a temporary name
and renamed over the old file only once complete, keeping its permissions;
a symbolic link stays a link and the file it points to is replaced. A FIFO
or a device (e.g. /dev/null) is written into, never replaced.

Exit status: 0 on success, 1 when the files cannot be read or written,
2 for a mistake on the command line (an argument that is not valid UTF-8
among them), 130 when interrupted (SIGINT) and 143 when terminated
(SIGTERM); an interrupted render leaves every file as it was.
)";
}
} // namespace qvrender
