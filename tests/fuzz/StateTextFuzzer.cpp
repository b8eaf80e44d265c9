// The text of a state, through the check that guards the framework's XML parser and then, in its
// container, through the processor. What the check accepts the parser reads without harm and no
// deeper than the check counted; what it refuses is refused before parsing and changes nothing.

#include "FuzzChecks.h"
#include "StateGuard.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;
    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            deepest = juce::jmax (deepest, depthOf (*child));
    return deepest + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > qv::kMaxStateTextBytes)
        return 0;
    const auto* text = reinterpret_cast<const char*> (data);
    // The framework's reading stops at a zero byte, and the check is only ever given what precedes one.
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, size));
    const auto length = zero != nullptr ? static_cast<std::size_t> (zero - text) : size;

    const auto check = qv::checkXmlText (text, length, qv::kMaxStateTextBytes);
    if (check.ok())
    {
        qvfuzz::require (check.depth <= qv::kMaxXmlDepth, "the check passed text " + juce::String (check.depth) + " levels deep");
        if (const auto xml = juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (length))))
            qvfuzz::require (depthOf (*xml) <= check.depth, "the parser went " + juce::String (depthOf (*xml)) + " levels deep where the check counted "
                                                                 + juce::String (check.depth));
    }

    // The same text in the framework's state container, as a host would store it.
    juce::MemoryOutputStream container;
    container.writeInt (0x21324356);
    container.writeInt (static_cast<int> (length + 1));
    container.write (text, length);
    container.writeByte (0);

    juce::String whyNot;
    const bool accepted = qv::readStateXml (container.getData(), static_cast<int> (container.getDataSize()), whyNot) != nullptr;
    if (! check.ok())
        qvfuzz::require (! accepted && whyNot.startsWith ("its text holds"), "text the check refuses went on to the parser: " + whyNot);

    auto& processor = qvfuzz::processorAtKnownState();
    const auto before = qvfuzz::stateOf (processor);
    processor.setStateInformation (container.getData(), static_cast<int> (container.getDataSize()));
    qvfuzz::requireStateOutcome (processor, before, accepted);
    return 0;
}
