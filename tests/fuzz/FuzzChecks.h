#pragma once

// What the fuzz targets check beyond the absence of crashes, and what they share: a failed check
// prints what did not hold and aborts, which libFuzzer reports as a crash and keeps the input.

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Each target's entry point, called by libFuzzer with one input, and the optional one called once
// before the first.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);

namespace qvfuzz
{
[[noreturn]] inline void fail (const juce::String& what)
{
    std::fprintf (stderr, "QUORVEL fuzz check failed: %s\n", what.toRawUTF8());
    std::abort();
}

inline void require (bool holds, const juce::String& what)
{
    if (! holds)
        fail (what);
}

// The framework's message manager, which parameters and the settings need, made once per process
// and never shut down: the framework's own statics are gone by the time a static of ours would.
inline void initialiseJuce()
{
    [[maybe_unused]] static const bool initialised = [] {
        // No display: without one named the framework would open :0, whichever program's it is (a test's
        // private display), and start helper programs to ask it for its scale.
        ::setenv ("DISPLAY", ":no-display-for-fuzzing", 1);
        juce::initialiseJuce_GUI();
        return true;
    }();
}

inline juce::MemoryBlock stateOf (QVProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// Every parameter holds a finite plain value within its range; the whole-number and switch
// parameters hold whole numbers; the zoom is 1 to 4.
inline void requireValuesInRange (QVProcessor& processor)
{
    for (int index = 0; index < qv::param::count; ++index)
    {
        const auto& info = qv::kParameters[index];
        const float value = processor.apvts.getRawParameterValue (info.id)->load();
        require (std::isfinite (value) && value >= info.minimum && value <= info.maximum,
                 juce::String (info.id) + " holds " + juce::String (value, 9) + ", outside its range");
        if (info.kind != qv::ParameterKind::continuous)
            require (value == std::floor (value), juce::String (info.id) + " holds " + juce::String (value, 9) + ", not a whole number");
    }
    const int zoom = processor.uiScale.load();
    require (zoom >= 1 && zoom <= 4, "the zoom is " + juce::String (zoom));
}

// The state the processor saves loads back to itself: saving it again gives the same bytes.
inline void requireStableRoundTrip (QVProcessor& processor)
{
    const auto saved = stateOf (processor);
    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    const auto again = stateOf (processor);
    require (saved == again, "a saved state loads back differently:\n" + saved.toString() + "\n" + again.toString());
}

// Two short blocks of a loud, changing signal through the processor, started afresh at the values
// the state set (fuzzing wants many inputs a second, so the blocks are small); every output sample
// is finite.
inline void requireFiniteOutput (QVProcessor& processor)
{
    constexpr int blockSize = 64;
    processor.prepareToPlay (8000.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < 2; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, std::sin (0.01f * static_cast<float> ((block * blockSize + i) * (channel + 1))));
        processor.processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                require (std::isfinite (buffer.getSample (channel, i)), "the output holds a sample that is not finite");
    }
    processor.releaseResources();
}

// What must hold of the processor after a state was given to it: the values the state set are
// usable, the state round-trips and the sound stays finite; a state that was refused changed nothing.
inline void requireStateOutcome (QVProcessor& processor, const juce::MemoryBlock& before, bool accepted)
{
    if (! accepted)
    {
        require (stateOf (processor) == before, "a refused state changed the processor");
        return;
    }
    requireValuesInRange (processor);
    requireStableRoundTrip (processor);
    requireFiniteOutput (processor);
}

// A folder of this process's own for the files a target writes, in memory where the system has
// such a folder, removed when the process ends normally.
inline juce::File scratchFolder()
{
    static const juce::File folder = [] {
        const juce::File shared ("/dev/shm");
        const auto parent = shared.isDirectory() && shared.hasWriteAccess() ? shared : juce::File::getSpecialLocation (juce::File::tempDirectory);
        auto made = parent.getChildFile ("quorvel-fuzz-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        made.createDirectory();
        return made;
    }();
    static const struct Remover
    {
        ~Remover() { folder.deleteRecursively(); }
    } remover;
    return folder;
}

// A processor whose values differ from the defaults, so that a state which changes anything shows.
inline QVProcessor& processorAtKnownState()
{
    static QVProcessor* processor = [] {
        initialiseJuce();
        auto* made = new QVProcessor();
        for (int index = 0; index < qv::param::count; ++index)
        {
            auto* parameter = made->apvts.getParameter (qv::kParameters[index].id);
            parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 0.75f : 0.25f);
        }
        made->uiScale = 2;
        return made;
    }();
    static const juce::MemoryBlock known = stateOf (*processor);
    processor->setStateInformation (known.getData(), static_cast<int> (known.getSize()));
    return *processor;
}
} // namespace qvfuzz
