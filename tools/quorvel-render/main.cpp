// quorvel-render: runs a WAV file through the QUORVEL effect offline.

#include "CommandLine.h"
#include "Interruption.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <string>

namespace
{
// 130 follows the shell convention for a program ended by Ctrl-C: 128 plus signal number 2.
enum ExitStatus
{
    kSuccess = 0,
    kRenderFailed = 1,
    kUsageError = 2,
    kInterrupted = 130
};

void printMessage (const juce::String& message)
{
    qvcontrols::printMessage ("quorvel-render", message);
}

// A one-line bar redrawn in place on stderr, for renders long enough to wait for.
class ProgressBar
{
public:
    explicit ProgressBar (bool wanted) : enabled (wanted) {}

    // Redraws only when the whole percentage changes, so a render of many small blocks doesn't
    // flood the terminal. For 45 of 60 seconds, percent is 75 and filled is 75 * 30 / 100 = 22,
    // giving 22 '#', 8 '-' and "0:45 / 1:00". secondsDone must stay between 0 and secondsTotal, or
    // a repeat count would go negative before its cast to size_t.
    void show (double secondsDone, double secondsTotal)
    {
        // The minimum length also keeps a total of zero away from the division below.
        if (! enabled || secondsTotal < kShortestShown)
            return;
        const int percent = static_cast<int> (100.0 * secondsDone / secondsTotal);
        if (percent == shownPercent)
            return;
        shownPercent = percent;
        const int filled = percent * kWidth / 100;
        std::fprintf (stderr, "\r[%s%s] %3d%%  %s / %s",
                      std::string (static_cast<size_t> (filled), '#').c_str(),
                      std::string (static_cast<size_t> (kWidth - filled), '-').c_str(),
                      percent, clock (secondsDone).c_str(), clock (secondsTotal).c_str());
        std::fflush (stderr);
    }

    // Ends the bar's line so that later messages start on their own; if nothing was drawn, no
    // blank line appears.
    void finish()
    {
        if (shownPercent >= 0)
            std::fputc ('\n', stderr);
    }

private:
    static constexpr double kShortestShown = 5.0;
    static constexpr int kWidth = 30;

    // Minutes don't roll over into hours: 3725 seconds gives "62:05".
    static std::string clock (double seconds)
    {
        const auto whole = static_cast<long> (seconds);
        char text[32];
        std::snprintf (text, sizeof (text), "%ld:%02ld", whole / 60, whole % 60);
        return text;
    }

    bool enabled;
    // -1 equals no real percentage, so the first call draws even at 0 %.
    int shownPercent = -1;
};
} // namespace

int main (int argc, char* argv[])
{
    // Before anything is written: a stop from the very start ends the run as one during it does.
    qvrender::stopOnFirstInterrupt();

    juce::StringArray args;
    if (const auto checked = qvcontrols::commandLineArguments (argc, argv, args); checked.failed())
    {
        printMessage (checked.getErrorMessage());
        return kUsageError;
    }
    const auto parsed = qvrender::parseCommandLine (args);
    if (parsed.outcome == qvrender::ParsedCommandLine::Outcome::help)
    {
        std::fputs (qvrender::usageText().toRawUTF8(), stdout);
        return kSuccess;
    }
    if (parsed.outcome == qvrender::ParsedCommandLine::Outcome::usageError)
    {
        printMessage (parsed.error + " (see quorvel-render --help)");
        return kUsageError;
    }

    // The processor's parameters need JUCE's message manager, though no window is ever shown.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    ProgressBar bar (! parsed.options.quiet && qvcontrols::standardErrorIsTerminal());
    qvrender::RenderNotes notes;
    const auto result = qvrender::render (
        parsed.options, [&bar] (double done, double total) {
            bar.show (done, total);
            return ! qvrender::interruptRequested();
        },
        &notes);
    bar.finish();

    // The notes are printed before the result is checked, so a failed render still reports what it
    // noticed in its input.
    if (notes.inputWarning.isNotEmpty())
        printMessage (notes.inputWarning);
    if (notes.nonFiniteInputSamples > 0)
        printMessage (parsed.options.input.getFullPathName() + ": " + juce::String (notes.nonFiniteInputSamples)
                      + " samples are not numbers or are infinite; they were rendered as silence");

    if (result.failed())
    {
        printMessage (result.getErrorMessage());
        // A render stopped by the callback fails like any other, so only the interrupt flag tells
        // the two exit codes apart.
        return qvrender::interruptRequested() ? kInterrupted : kRenderFailed;
    }
    return kSuccess;
}
