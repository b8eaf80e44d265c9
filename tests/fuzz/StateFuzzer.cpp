// A state blob as a host hands it to the plug-in: the processor takes what the state check
// accepts, keeps its sound when the check refuses, and stays usable either way.

#include "FuzzChecks.h"
#include "StateGuard.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (1 << 24))
        return 0;
    auto& processor = qvfuzz::processorAtKnownState();
    const auto before = qvfuzz::stateOf (processor);
    const bool accepted = qv::readStateXml (data, static_cast<int> (size)) != nullptr;
    processor.setStateInformation (data, static_cast<int> (size));
    qvfuzz::requireStateOutcome (processor, before, accepted);
    return 0;
}
