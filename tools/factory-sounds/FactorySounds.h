#pragma once

// The factory sounds: read from their data file (resources/factory-sounds.json) and written in each
// format a musician loads them from. Every format is made from the processor's own state, so a sound
// loads as exactly the values in the data file whichever way it is opened.
//
// The data file is a JSON array with one object per sound:
//   { "id": "octave-down-wash", "name": "Octave-Down Wash", "description": "one line",
//     "mix": 0.6, "clock": 0.1, "speed": -12, "volume": 0.8, "repeats": 10, "sync": 0, "bypass": 0 }
// with every control given by its parameter id, and nothing else.

#include "PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace qv::factory
{
struct Sound
{
    juce::String id;               // lower-case words joined by hyphens; names the LV2 preset
    juce::String name;             // what musicians see; also names the files
    juce::String description;      // one line saying what the sound is for
    float values[param::count] {}; // plain values, in the order of qv::kParameters
};

// Reads the data file's text into `sounds`. Fails, naming the sound and the problem, on anything that
// is not a complete, valid list: a missing or unknown key, a value out of its control's range or off
// its step, a repeated id or name, a name that cannot name a file.
juce::Result parseSounds (const juce::String& json, std::vector<Sound>& sounds);
juce::Result readSounds (const juce::File& dataFile, std::vector<Sound>& sounds);

// The application's state file: exactly what the processor's getStateInformation writes for the
// sound's values, for "Load a saved state..." and quorvel-render --state.
juce::MemoryBlock stateFile (const Sound& sound);
inline constexpr const char* kStateExtension = ".quorvel";

// The component state the VST3 plug-in itself writes for those values (the processor's state, then
// the wrapper's own bypass record), and a .vstpreset file holding it.
juce::MemoryBlock vst3ComponentState (const Sound& sound);
juce::MemoryBlock vst3PresetFile (const Sound& sound);
// A .vstpreset file holding any component state and meta information (the test host's hostile ones).
juce::MemoryBlock vst3PresetFile (const juce::MemoryBlock& componentState, const juce::String& metaInfo);
inline constexpr const char* kVst3PresetExtension = ".vstpreset";

// LV2: the preset's URI, the Turtle file with every preset's label, comment and state, and the
// entries that list the presets in the bundle's manifest.
juce::String lv2PresetUri (const Sound& sound, const juce::String& pluginUri);
juce::String lv2PresetsTurtle (const std::vector<Sound>& sounds, const juce::String& pluginUri);
juce::String lv2ManifestEntries (const std::vector<Sound>& sounds, const juce::String& pluginUri);
inline constexpr const char* kLv2PresetsFileName = "factory-sounds.ttl";

// The bundle's manifest with the entries in place of any written before: JUCE rewrites the manifest
// when it relinks the plug-in, the sounds are added after it, and adding them again replaces them.
juce::String manifestWithEntries (const juce::String& manifest, const juce::String& entries);
} // namespace qv::factory
