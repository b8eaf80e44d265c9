#pragma once

#include "RenderOptions.h"

#include <functional>

namespace qvrender
{
// Told after every block how many seconds of the output are done and how many there are
// in all. Returning false stops the render, which then fails and leaves no output.
using ProgressCallback = std::function<bool (double secondsDone, double secondsTotal)>;

// What a successful render has to tell about its input.
struct RenderNotes
{
    juce::int64 nonFiniteInputSamples = 0; // NaN or infinite input samples, rendered as silence
    juce::String inputWarning;             // what was rendered of an input whose header disagrees with it
};

// Runs options.input through a QVProcessor and writes options.output (and the saved state,
// when asked), in this order: construct the processor, load the state, apply the options,
// prepare at the input's rate and the block size, process consecutive blocks in place.
// Nothing is written unless the whole render succeeds: each file is written beside its final
// target (links followed) under a temporary name and renamed over it at the end, keeping the old
// file's permissions; a FIFO or device is written into instead. A write-protected file is refused
// unless options.force is set.
// Must run on the message thread (the processor's parameters and state live there).
// `notes`, when given, receives what the render noticed.
juce::Result render (const RenderOptions& options, const ProgressCallback& progress = {}, RenderNotes* notes = nullptr);
} // namespace qvrender
