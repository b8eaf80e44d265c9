// Damaged and hostile states given to the built plug-ins through each format's own entry point, as a
// host does when it opens a session or a preset: the VST3 component state inside the host's state, a
// .vstpreset file, the LV2 StateString property, and the host's raw state bytes. Each case runs in a
// child process of its own, so that a crash or an abort fails that case and not the whole suite. The
// host must live, the plug-in must keep its previous sound or the default one, and its audio must
// stay usable.
#include "FactorySounds.h"
#include "PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>

using namespace qvhost;

namespace
{
enum class EntryPoint
{
    vst3ComponentState, // the IComponent part of the host's state (what a session holds)
    vst3PresetFile,     // a .vstpreset file holding the component state
    lv2StateString,     // the property JUCE's LV2 wrapper keeps the state in
    hostState,          // the host's own state bytes, whatever they hold
};

const char* describe (EntryPoint entry)
{
    switch (entry)
    {
        case EntryPoint::vst3ComponentState: return "VST3 component state";
        case EntryPoint::vst3PresetFile: return ".vstpreset";
        case EntryPoint::lv2StateString: return "LV2 StateString";
        case EntryPoint::hostState: return "host state";
    }
    return "";
}

// The text of a state that the wrapper writes as a trailer to the VST3 component state, found from
// the end of the data: the record's size as 8 little-endian bytes, then this identifier.
constexpr const char* kPrivateDataId = "JUCEPrivateData";
constexpr size_t kPrivateDataIdSize = 15;

juce::MemoryBlock bytesOf (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

juce::MemoryBlock randomBytes (juce::Random& random, int size)
{
    juce::MemoryBlock block ((size_t) size);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

// The plug-in's good component state with the size field of its private-data trailer replaced.
juce::MemoryBlock withPrivateDataSize (juce::MemoryBlock component, juce::uint64 size)
{
    const auto at = component.getSize() - kPrivateDataIdSize - sizeof (juce::uint64);
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (size);
    component.copyFrom (&littleEndian, (int) at, sizeof (littleEndian));
    return component;
}

juce::MemoryBlock truncated (const juce::MemoryBlock& block, size_t size) { return { block.getData(), std::min (size, block.getSize()) }; }

// JUCE's binary container for XML with a length field that claims more than there is.
juce::MemoryBlock withClaimedXmlLength (juce::MemoryBlock state, juce::uint32 length)
{
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (length);
    state.copyFrom (&littleEndian, 4, sizeof (littleEndian));
    return state;
}

// A case: the entry point and the bytes given to it, made from the plug-in's good state (its own
// state for the VST3 component and preset cases, the StateString text for LV2, the host's state
// for the raw case). Random cases take a fixed seed, so that a child process makes the same bytes.
struct HostileCase
{
    const char* name;
    EntryPoint entry;
    std::function<juce::MemoryBlock (const juce::MemoryBlock& good)> make;
};

std::vector<HostileCase> vst3Cases()
{
    std::vector<HostileCase> cases;
    for (const auto entry : { EntryPoint::vst3ComponentState, EntryPoint::vst3PresetFile })
    {
        const std::vector<HostileCase> payloads {
            { "private-data size 2^32 + 100", entry, [] (auto& good) { return withPrivateDataSize (good, (1ull << 32) + 100); } },
            { "private-data size 2^63", entry, [] (auto& good) { return withPrivateDataSize (good, 1ull << 63); } },
            { "private-data size 2^64 - 1", entry, [] (auto& good) { return withPrivateDataSize (good, ~0ull); } },
            { "private-data size one more than the data", entry, [] (auto& good) { return withPrivateDataSize (good, good.getSize() + 1); } },
            { "truncated to half", entry, [] (auto& good) { return truncated (good, good.getSize() / 2); } },
            { "last byte cut", entry, [] (auto& good) { return truncated (good, good.getSize() - 1); } },
            { "only the trailer's end", entry, [] (auto& good) { return juce::MemoryBlock (static_cast<const char*> (good.getData()) + good.getSize() - 23, 23); } },
            { "XML length 2^31 - 1", entry, [] (auto& good) { return withClaimedXmlLength (good, 0x7fffffffu); } },
            { "oversized: 4 MiB of random bytes after it", entry, [] (auto& good) {
                 juce::Random random (41);
                 auto block = good;
                 block.append (randomBytes (random, 4 << 20).getData(), 4 << 20);
                 return block;
             } },
            { "random bytes", entry, [] (auto&) {
                 juce::Random random (42);
                 return randomBytes (random, 1 + random.nextInt (4096));
             } },
            { "random bytes ending in the trailer's identifier", entry, [] (auto&) {
                 juce::Random random (43);
                 auto block = randomBytes (random, 1 + random.nextInt (64));
                 block.append (kPrivateDataId, kPrivateDataIdSize);
                 return block;
             } },
        };
        cases.insert (cases.end(), payloads.begin(), payloads.end());
    }
    return cases;
}

#if JUCE_PLUGINHOST_LV2
std::vector<HostileCase> lv2Cases()
{
    const auto text = [] (const char* s) { return [t = juce::String (s)] (auto&) { return bytesOf (t); }; };
    return {
        { "-1.AAAA", EntryPoint::lv2StateString, text ("-1.AAAA") },
        { "-2147483648.AAAA", EntryPoint::lv2StateString, text ("-2147483648.AAAA") },
        { "2000000000.AAAA", EntryPoint::lv2StateString, text ("2000000000.AAAA") },
        { "99999999999999999999.AAAA", EntryPoint::lv2StateString, text ("99999999999999999999.AAAA") },
        { "empty", EntryPoint::lv2StateString, text ("") },
        { "truncated to half", EntryPoint::lv2StateString, [] (auto& good) { return truncated (good, good.getSize() / 2); } },
        { "size 1000 times too large", EntryPoint::lv2StateString, [] (auto& good) {
             const auto state = good.toString();
             return bytesOf (juce::String (state.upToFirstOccurrenceOf (".", false, false).getLargeIntValue() * 1000) + state.fromFirstOccurrenceOf (".", true, false));
         } },
        { "random base-64 text", EntryPoint::lv2StateString, [] (auto&) {
             juce::Random random (44);
             return bytesOf (juce::String (random.nextInt (5000)) + "." + randomBytes (random, 3000).toBase64Encoding().fromFirstOccurrenceOf (".", false, false));
         } },
    };
}
#endif

std::vector<HostileCase> hostStateCases()
{
    return {
        { "truncated to half", EntryPoint::hostState, [] (auto& good) { return truncated (good, good.getSize() / 2); } },
        { "random bytes", EntryPoint::hostState, [] (auto&) {
             juce::Random random (45);
             return randomBytes (random, 1 + random.nextInt (4096));
         } },
        { "oversized: 4 MiB of random bytes after it", EntryPoint::hostState, [] (auto& good) {
             juce::Random random (46);
             auto block = good;
             block.append (randomBytes (random, 4 << 20).getData(), 4 << 20);
             return block;
         } },
    };
}

// The host's state with the component state or the StateString replaced.
juce::MemoryBlock hostStateHolding (const juce::MemoryBlock& hostState, const Format& format, const juce::MemoryBlock& payload)
{
    if (isVst3 (format))
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return {};
        component->deleteAllTextElements();
        component->addTextElement (payload.toBase64Encoding());
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        return state;
    }

    const auto turtle = hostState.toString();
    const auto valueStart = turtle.indexOf (turtle.indexOf ("StateString>"), "\"") + 1;
    const auto valueEnd = turtle.indexOf (valueStart, "\"");
    return bytesOf (turtle.substring (0, valueStart) + payload.toString() + turtle.substring (valueEnd));
}

// The StateString text in the LV2 host's state.
juce::MemoryBlock stateStringOf (const juce::MemoryBlock& hostState)
{
    return bytesOf (hostState.toString().fromFirstOccurrenceOf ("StateString>", false, false).fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
}

// Gives the hostile case to a plug-in that plays a sound of its own and returns what went wrong: an
// empty string if the plug-in kept its previous or its default state and plays usable audio.
juce::String outcomeOfHostileState (const Format& format, const HostileCase& hostile)
{
    constexpr int blockSize = 256;
    Host host;
    auto plugin = host.load (format, blockSize);
    auto fresh = host.load (format, blockSize);
    if (plugin == nullptr || fresh == nullptr)
        return "the plug-in did not load";
    const auto defaults = pluginsOwnState (*fresh, format);
    fresh = nullptr;

    const auto playAndCheck = [&] {
        const auto output = render (*plugin, makeInput (blockSize * 40), blockSize);
        pumpMessages (50);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                if (! std::isfinite (output.getSample (ch, i)))
                    return juce::String ("a non-finite output sample");
        return juce::String();
    };

    plugin->prepareToPlay (kSampleRate, blockSize);
    static constexpr struct
    {
        const char* name;
        float normalised;
    } kSound[] = { { "Mix", 0.7f }, { "Clock", 0.2f }, { "Speed (semitones)", 0.25f }, { "Volume", 0.6f }, { "Repeats", 0.5f }, { "Sync", 1.0f } };
    for (const auto& setting : kSound)
        findByName (*plugin, setting.name)->setValueNotifyingHost (setting.normalised);
    playAndCheck();
    const auto previous = pluginsOwnState (*plugin, format);
    if (previous == defaults)
        return "the plug-in's sound did not leave its defaults";

    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    switch (hostile.entry)
    {
        case EntryPoint::vst3ComponentState:
        {
            const auto state = hostStateHolding (hostState, format, hostile.make (previous));
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            break;
        }
        case EntryPoint::vst3PresetFile:
            juce::VST3PluginFormat::setStateFromVSTPresetFile (plugin.get(), qv::factory::vst3PresetFile (hostile.make (previous), {}));
            break;
        case EntryPoint::lv2StateString:
        {
            const auto state = hostStateHolding (hostState, format, hostile.make (stateStringOf (hostState)));
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            break;
        }
        case EntryPoint::hostState:
        {
            const auto state = hostile.make (hostState);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            break;
        }
    }
    pumpMessages (50);

    if (const auto problem = playAndCheck(); problem.isNotEmpty())
        return problem;
    const auto now = pluginsOwnState (*plugin, format);
    if (now != previous && now != defaults)
        return "the plug-in holds neither its previous nor its default state: " + now.toString().substring (8, 400);
    plugin->releaseResources();
    return {};
}

class HostileState : public ::testing::TestWithParam<Format>
{
};

#if JUCE_PLUGINHOST_LV2
INSTANTIATE_TEST_SUITE_P (PluginHost, HostileState, ::testing::Values (kVst3, kLv2), formatName);
#else
INSTANTIATE_TEST_SUITE_P (PluginHost, HostileState, ::testing::Values (kVst3), formatName);
#endif
} // namespace

// Each case in a child process: one that crashes or aborts fails with its signal, one that survives
// but loses the sound or plays unusable audio fails with what went wrong.
TEST_P (HostileState, EveryDamagedStateLeavesTheHostAliveAndTheSoundIntact)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto& format = GetParam();
    auto cases = isVst3 (format) ? vst3Cases() : std::vector<HostileCase>();
#if JUCE_PLUGINHOST_LV2
    if (! isVst3 (format))
        cases = lv2Cases();
#endif
    for (const auto& c : hostStateCases())
        cases.push_back (c);

    for (const auto& hostile : cases)
    {
        SCOPED_TRACE (juce::String (describe (hostile.entry)) + ": " + hostile.name);
        EXPECT_EXIT (
            {
                const auto problem = outcomeOfHostileState (format, hostile);
                std::cerr << problem << std::endl;
                std::_Exit (problem.isEmpty() ? 0 : 1);
            },
            ::testing::ExitedWithCode (0), "");
    }
}
