// A settings file at start-up. A file the check passes is read by the framework as the application
// reads it, its stored state loads into the processor as any state does, and the file the
// framework writes back from it passes the check again.

#include "FuzzChecks.h"
#include "SettingsGuard.h"
#include "StateGuard.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    qvfuzz::initialiseJuce();
    const juce::MemoryBlock bytes (data, size);
    if (qv::whySettingsAreUnreadable (bytes).isNotEmpty())
        return 0;

    const auto file = qvfuzz::scratchFolder().getChildFile ("QUORVEL.settings");
    qvfuzz::require (file.replaceWithData (data, size), "cannot write " + file.getFullPathName());
    juce::PropertiesFile::Options options;
    options.applicationName = "QUORVEL";
    {
        juce::PropertiesFile settings (file, options);
        (void) settings.getXmlValue ("audioSetup");

        juce::MemoryBlock state;
        if (state.fromBase64Encoding (settings.getValue ("filterState")) && state.getSize() > 0)
        {
            auto& processor = qvfuzz::processorAtKnownState();
            const auto before = qvfuzz::stateOf (processor);
            const bool accepted = qv::readStateXml (state.getData(), static_cast<int> (state.getSize())) != nullptr;
            processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            qvfuzz::requireStateOutcome (processor, before, accepted);
        }

        settings.setNeedsToBeSaved (true);
        const auto saved = qv::saveSettings (settings);
        qvfuzz::require (saved.wasOk(), "the settings were not saved: " + saved.getErrorMessage());
    }

    juce::MemoryBlock written;
    qvfuzz::require (file.loadFileAsData (written), "cannot read " + file.getFullPathName());
    const auto problem = qv::whySettingsAreUnreadable (written);
    qvfuzz::require (problem.isEmpty(), "the framework wrote back a settings file that fails the check: " + problem + "\n" + written.toString());
    return 0;
}
