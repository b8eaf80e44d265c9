// The LV2 plug-in's state, as a host restores it: the plug-in built in this tree is loaded as a host
// loads it and given the input through its state interface, as the saved state string (raw, or the
// input in the framework's base64, so that the state check is reached through the wrapper's decoding), as a value
// of another type, or as a program number. Whatever it took, the plug-in must then play finite audio,
// its saved state must load back to the same saved state, and that state must hold values in range.

#include "FuzzChecks.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// The wrapper's names for its state: the plug-in's URI with these endings.
const std::string kPluginUri = QUORVEL_LV2_URI;
const std::string kStateKey = kPluginUri + ":StateString";
const std::string kProgramKey = kPluginUri + ":Program";

constexpr std::uint32_t kBlockSize = 64;

struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle handle, const char* uri) {
                              auto& known = static_cast<UridMap*> (handle)->ids;
                              return known.emplace (uri, static_cast<LV2_URID> (known.size() + 1)).first->second;
                          } };
    LV2_URID operator() (const std::string& uri) { return feature.map (feature.handle, uri.c_str()); }
};

// What a retrieve call hands out, and what a store call kept.
struct StateValue
{
    LV2_URID key = 0, type = 0;
    std::vector<std::uint8_t> bytes;
};

// One instance of the plug-in with its ports connected, as a host keeps it.
class Lv2Instance
{
public:
    Lv2Instance (const LV2_Descriptor& pluginDescriptor, UridMap& uridMap)
        : descriptor (pluginDescriptor), map (uridMap)
    {
        const std::int32_t maxBlock = kBlockSize;
        options = { LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (maxBlock), map (LV2_ATOM__Int), &maxBlockValue },
                    LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        maxBlockValue = maxBlock;
        const LV2_Feature mapFeature { LV2_URID__map, &map.feature };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
        const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
        handle = descriptor.instantiate (&descriptor, 48000.0, QUORVEL_LV2_BUNDLE "/", features);
        qvfuzz::require (handle != nullptr, "the LV2 plug-in did not instantiate");
        state = static_cast<const LV2_State_Interface*> (descriptor.extension_data (LV2_STATE__interface));
        qvfuzz::require (state != nullptr, "the LV2 plug-in has no state interface");

        for (std::uint32_t port = 0; port < 4; ++port)
            descriptor.connect_port (handle, port, audio[port].data());
        descriptor.connect_port (handle, 4, controlIn.data());
        descriptor.connect_port (handle, 5, controlOut.data());
        descriptor.connect_port (handle, 6, &latency);
        descriptor.connect_port (handle, 7, &freeWheeling);
        descriptor.connect_port (handle, 8, &enabled);
        descriptor.activate (handle);
    }

    ~Lv2Instance()
    {
        descriptor.deactivate (handle);
        descriptor.cleanup (handle);
    }

    LV2_State_Status restore (const StateValue& value)
    {
        return state->restore (handle, retrieve, const_cast<StateValue*> (&value), 0, nullptr);
    }

    StateValue save()
    {
        StateValue saved;
        qvfuzz::require (state->save (handle, store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr) == LV2_STATE_SUCCESS,
                         "the LV2 plug-in could not save its state");
        return saved;
    }

    // One block of a loud, changing signal; every output sample must be finite.
    void playBlock()
    {
        for (std::uint32_t i = 0; i < kBlockSize; ++i)
        {
            audio[0][i] = std::sin (0.01f * static_cast<float> (i + played));
            audio[1][i] = std::sin (0.02f * static_cast<float> (i + played));
        }
        played += kBlockSize;
        // An empty event sequence in; room for the plug-in's messages out.
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (controlIn.data());
        *in = LV2_Atom_Sequence { { sizeof (LV2_Atom_Sequence_Body), map (LV2_ATOM__Sequence) }, { 0, 0 } };
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (controlOut.data());
        out->atom = { static_cast<std::uint32_t> (controlOut.size() - sizeof (LV2_Atom)), map (LV2_ATOM__Chunk) };
        descriptor.run (handle, kBlockSize);
        for (std::uint32_t port = 2; port < 4; ++port)
            for (std::uint32_t i = 0; i < kBlockSize; ++i)
                qvfuzz::require (std::isfinite (audio[port][i]), "the LV2 plug-in's output holds a sample that is not finite");
    }

private:
    static const void* retrieve (LV2_State_Handle handle, std::uint32_t key, size_t* size, std::uint32_t* type, std::uint32_t* flags)
    {
        const auto& value = *static_cast<const StateValue*> (handle);
        if (key != value.key)
            return nullptr;
        *size = value.bytes.size();
        *type = value.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return value.bytes.data();
    }

    static LV2_State_Status store (LV2_State_Handle handle, std::uint32_t key, const void* data, size_t size, std::uint32_t type, std::uint32_t)
    {
        auto& saved = *static_cast<StateValue*> (handle);
        const auto* bytes = static_cast<const std::uint8_t*> (data);
        saved = { key, type, std::vector<std::uint8_t> (bytes, bytes + size) };
        return LV2_STATE_SUCCESS;
    }

    const LV2_Descriptor& descriptor;
    UridMap& map;
    std::int32_t maxBlockValue = 0;
    std::array<LV2_Options_Option, 2> options {};
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::array<std::array<float, kBlockSize>, 4> audio {};
    std::vector<std::uint8_t> controlIn = std::vector<std::uint8_t> (8192, 0), controlOut = std::vector<std::uint8_t> (16384, 0);
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    std::uint32_t played = 0;
};

const LV2_Descriptor& pluginDescriptor()
{
    static const LV2_Descriptor* descriptor = [] {
        void* library = ::dlopen (QUORVEL_LV2_BUNDLE "/libQUORVEL.so", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            qvfuzz::fail (juce::String ("cannot load the LV2 plug-in: ") + juce::String (::dlerror()));
        const auto entry = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (library, "lv2_descriptor"));
        qvfuzz::require (entry != nullptr && entry (0) != nullptr, "the LV2 plug-in has no descriptor");
        return entry (0);
    }();
    return *descriptor;
}

UridMap& uridMap()
{
    static UridMap map;
    return map;
}

// The state value the input stands for: its first byte says how the host hands over the rest.
StateValue hostValue (const std::uint8_t* data, std::size_t size)
{
    auto& map = uridMap();
    const std::uint8_t form = size > 0 ? data[0] % 4 : 0;
    const std::vector<std::uint8_t> rest (data + (size > 0 ? 1 : 0), data + size);
    switch (form)
    {
        case 0: // the string as stored, raw
            return { map (kStateKey), map (LV2_ATOM__String), rest };
        case 1: // the string as stored, made of the input's bytes in the framework's base64, with its terminating zero
        {
            const auto text = juce::MemoryBlock (rest.data(), rest.size()).toBase64Encoding();
            std::vector<std::uint8_t> bytes (text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8() + 1);
            return { map (kStateKey), map (LV2_ATOM__String), bytes };
        }
        case 2: // a value of another type than a string
            return { map (kStateKey), map (LV2_ATOM__Chunk), rest };
        default: // a program number
            return { map (kProgramKey), map (LV2_ATOM__Int), rest };
    }
}

// The processor's state within the string the plug-in saved.
juce::MemoryBlock processorState (const StateValue& saved)
{
    juce::MemoryBlock block;
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (saved.bytes.data())), saved.bytes.size());
    qvfuzz::require (block.fromBase64Encoding (text.trimCharactersAtEnd (juce::String::charToString (0))), "the LV2 plug-in saved a state that is not base64");
    return block;
}
} // namespace

// The plug-in is loaded before fuzzing starts, so that its coverage counts from the first input.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qvfuzz::initialiseJuce();
    pluginDescriptor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (1 << 20))
        return 0;
    qvfuzz::initialiseJuce();
    const auto& descriptor = pluginDescriptor();
    auto& map = uridMap();

    Lv2Instance plugin (descriptor, map);
    plugin.restore (hostValue (data, size));
    plugin.playBlock();
    const auto saved = plugin.save();
    qvfuzz::require (saved.key == map (kStateKey) && saved.type == map (LV2_ATOM__String) && ! saved.bytes.empty() && saved.bytes.back() == 0,
                     "the LV2 plug-in saved its state under another key or type, or without a terminating zero");

    // What it saved is a state the processor takes, with every value in range.
    auto& processor = qvfuzz::processorAtKnownState();
    const auto state = processorState (saved);
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    qvfuzz::requireValuesInRange (processor);

    // And it loads back, into a fresh instance, to the same saved state and finite audio.
    Lv2Instance again (descriptor, map);
    qvfuzz::require (again.restore (saved) == LV2_STATE_SUCCESS, "the LV2 plug-in refused the state it saved");
    again.playBlock();
    qvfuzz::require (again.save().bytes == saved.bytes, "the LV2 plug-in's saved state loads back differently");
    return 0;
}
