/*
 * Reads, describes and rewrites the sound state kept under one key of a settings file. Values are
 * never picked out of a state directly: it is loaded into a temporary QVProcessor, whose
 * parameters are then read, or changed and saved as a new state. SettingsFile works in steps: the
 * constructor settles the path, read() reports a path problem or loads the keys, and store() needs
 * a successful read() before it.
 */
#include "StoredSound.h"

#include "FactorySoundFiles.h"
#include "FileGuard.h"
#include "PluginProcessor.h"
#include "SettingsGuard.h"
#include "StateGuard.h"

namespace qvsound
{
namespace
{
constexpr const char* kStateKey = "filterState";
// A state file holds a few hundred bytes; the application's own loading reads no more either.
constexpr juce::int64 kLargestStateFile = 1 << 20;

// An empty state is not passed on, which leaves the processor at its defaults.
std::unique_ptr<QVProcessor> processorWith (const juce::MemoryBlock& state)
{
    auto processor = std::make_unique<QVProcessor>();
    if (state.getSize() > 0)
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    return processor;
}

// Continuous values go through three-decimal text and back to shed float noise: 0.1f widened to
// double is about 0.1000000015, but "0.100" reads back as 0.1.
juce::String formatValue (const qv::ParameterInfo& info, float value)
{
    if (info.kind != qv::ParameterKind::continuous)
        return juce::String (static_cast<int> (std::lround (value)));
    return qvcontrols::formatNumber (juce::String (value, 3).getDoubleValue());
}
} // namespace

Sound soundOfState (const juce::MemoryBlock& state)
{
    const auto processor = processorWith (state);
    Sound sound;
    for (const auto& info : qv::kParameters)
        sound.values.push_back (processor->apvts.getRawParameterValue (info.id)->load());
    sound.zoom = processor->uiScale.load();
    return sound;
}

juce::String describe (const Sound& sound)
{
    juce::String text;
    for (size_t i = 0; i < sound.values.size(); ++i)
        text << qv::kParameters[i].id << "=" << formatValue (qv::kParameters[i], sound.values[i]) << "\n";
    return text;
}

// Exact float comparison works because both sides come out of a processor in the same way. Zoom is
// ignored, unreadable files are skipped and the first match wins.
juce::String matchingFactorySound (const Sound& sound)
{
    for (const auto& file : qv::factorySoundFiles (qv::factorySoundsFolder()))
    {
        juce::MemoryBlock state;
        if (readStateFile (file, state).wasOk() && soundOfState (state).values == sound.values)
            return file.getFileNameWithoutExtension();
    }
    return {};
}

// The parsed XML only proves the bytes usable and is dropped. A failed check can leave bytes in
// `state`, so use it only on success.
juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& state)
{
    if (auto result = qv::readAtMost (file, kLargestStateFile, state); result.failed())
        return result;
    juce::String problem;
    if (qv::readStateXml (state.getData(), static_cast<int> (state.getSize()), problem) == nullptr)
        return juce::Result::fail (file.getFullPathName() + ": not a state file saved by QUORVEL (" + problem + ")");
    return juce::Result::ok();
}

juce::MemoryBlock changedState (const juce::MemoryBlock& stored, const juce::MemoryBlock& source,
                                const std::vector<qvcontrols::ParameterSetting>& settings)
{
    auto processor = processorWith (stored);
    if (source.getSize() > 0)
    {
        // The zoom factor belongs to the window, not to the sound.
        const int zoom = processor->uiScale.load();
        // Loading the source may replace the zoom too, hence the save before and the restore
        // after: stored zoom 2 and source zoom 1 give 2.
        processor->setStateInformation (source.getData(), static_cast<int> (source.getSize()));
        processor->uiScale.store (zoom);
    }
    // Unknown ids are skipped, and the last setting for an id wins. The host call takes 0 to 1, so
    // plain values are converted first: 50 in a linear range of 0 to 200 becomes 0.25.
    for (const auto& setting : settings)
        if (auto* parameter = processor->apvts.getParameter (setting.id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    return state;
}

SettingsFile::SettingsFile (const juce::File& path)
{
    const auto options = qv::settingsOptions (JucePlugin_Name);
    const auto located = qv::locateSettings (path == juce::File() ? options.getDefaultFile() : path);
    location = located.file;
    if (! located.usable)
        locationProblem = located.message.fromFirstOccurrenceOf ("QUORVEL: ", false, false);
}

juce::Result SettingsFile::read()
{
    if (locationProblem.isNotEmpty())
        return juce::Result::fail (locationProblem);

    // A missing file skips these checks and yields an empty set of keys.
    if (location.existsAsFile())
    {
        juce::MemoryBlock bytes;
        if (auto result = qv::readAtMost (location, qv::kMaxSettingsFileBytes, bytes); result.failed())
            return result;
        if (const auto problem = qv::whySettingsAreUnreadable (bytes); problem.isNotEmpty())
            return juce::Result::fail ("the settings file " + location.getFullPathName() + " cannot be used: " + problem
                                       + "; it is left as it is (the application moves it aside when it next starts)");
    }

    auto options = qv::settingsOptions (JucePlugin_Name);
    options.millisecondsBeforeSaving = -1; // written only by store(), through the safe replacement
    properties = std::make_unique<juce::PropertiesFile> (location, options);
    return juce::Result::ok();
}

// Gives an empty block before read(), and also when the entry is missing or can't be decoded.
juce::MemoryBlock SettingsFile::storedState() const
{
    juce::MemoryBlock state;
    if (properties != nullptr && ! state.fromBase64Encoding (properties->getValue (kStateKey)))
        state.reset();
    return state;
}

juce::Result SettingsFile::store (const juce::MemoryBlock& state)
{
    jassert (properties != nullptr);
    // JUCE's encoding puts the byte count and a dot before the data, so standard base64 tools
    // can't produce or read this entry.
    if (state.getSize() > 0)
        properties->setValue (kStateKey, state.toBase64Encoding());
    else
        properties->removeValue (kStateKey);
    return qv::saveSettings (*properties);
}
} // namespace qvsound
