#pragma once

// The sound the standalone application stores in its settings file ("filterState"), read and
// changed without the application: as control values, from a factory sound or a state file, or
// back to the defaults. Every other key of the file stays as it is.

#include "Controls.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace qvsound
{
// The plain value of each control, in the order of qv::kParameters, and the zoom factor.
struct Sound
{
    std::vector<float> values;
    int zoom = 1;
};

// The state a fresh processor loads `state` into (nothing loaded when it is empty), as values.
Sound soundOfState (const juce::MemoryBlock& state);

// "mix=0.5" and so on, one control per line, in the processor's order.
juce::String describe (const Sound& sound);

// The name of the factory sound whose controls equal `sound`'s, or an empty string.
juce::String matchingFactorySound (const Sound& sound);

// The application's settings file, opened for reading and, when asked, for writing.
class SettingsFile
{
public:
    // The file the application uses, links followed: the default, or `path` when one is given.
    explicit SettingsFile (const juce::File& path = {});

    const juce::File& file() const { return location; }

    // Reads the file (a missing one has no keys). Fails, changing nothing, on a file the application
    // would not read either.
    juce::Result read();

    // The stored state, or an empty block when none is stored.
    juce::MemoryBlock storedState() const;

    // Stores `state` in place of the stored one (an empty block removes it, as the application's
    // reset does) and writes the file, keeping every other key.
    juce::Result store (const juce::MemoryBlock& state);

private:
    juce::File location;
    juce::String locationProblem;
    std::unique_ptr<juce::PropertiesFile> properties;
};

// The state to store when the stored one (`stored`, maybe empty) is changed: taken from `source` when
// it is not empty, with the stored zoom factor kept, then with `settings` applied in order.
juce::MemoryBlock changedState (const juce::MemoryBlock& stored, const juce::MemoryBlock& source,
                                const std::vector<qvcontrols::ParameterSetting>& settings);

// Reads a state file (a factory sound's or one saved by the application), checking it as the
// application's loading would.
juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& state);
} // namespace qvsound
