// The project's own fixes to JUCE (cmake/juce-patches), each checked through the entry point a host
// calls in the built plug-ins. The VST3 checks drive the component and the edit controller directly,
// as a host does, with a component handler of their own, which JUCE's hosting does not expose; the
// LV2 checks use JUCE's LV2 hosting, or LV2's own C interface where they read the plug-in's messages.
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <gtest/gtest.h>
#include <thread>

#if JUCE_PLUGINHOST_LV2
 #include "../AllocationCounter.h"

 #include <lv2/atom/forge.h>
 #include <lv2/atom/util.h>
 #include <lv2/buf-size/buf-size.h>
 #include <lv2/core/lv2.h>
 #include <lv2/options/options.h>
 #include <lv2/patch/patch.h>
 #include <lv2/state/state.h>
 #include <lv2/urid/urid.h>
#endif

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;

constexpr double kSampleRate = 48000.0;

const char* bundleNamedInEnvironment (const char* variable, const char* built)
{
    const char* named = std::getenv (variable);
    return named != nullptr && *named != '\0' ? named : built;
}

// A state of the effect far from the defaults, as the processor itself writes it.
juce::MemoryBlock makeProcessorState()
{
    QVProcessor reference;
    const std::pair<const char*, float> settings[] = { { "mix", 0.65f }, { "clock", 0.3f }, { "speed", 5.0f }, { "volume", 0.8f }, { "repeats", 4.0f }, { "sync", 1.0f } };
    for (const auto& [id, plain] : settings)
    {
        auto* parameter = reference.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }
    juce::MemoryBlock state;
    reference.getStateInformation (state);
    return state;
}

//==============================================================================
// The host's side of the VST3 interfaces: objects the plug-in may call, owned by the test.
template <typename Interface>
struct HostObject : public Interface
{
    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (wanted, Interface::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

struct HostApplication : public HostObject<Vst::IHostApplication>
{
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char16 host[] = STR16 ("QUORVEL test host");
        std::memcpy (name, host, sizeof (host));
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
};

// Records each restartComponent, and whether it came from within the host's own setComponentState
// call (on the thread that is inside it: a host that waits on itself there hangs), and counts the
// edits the plug-in reports. The plug-in may call it from its own message thread, also while the
// call runs: a host serialises that with its own locks.
struct RecordingComponentHandler : public HostObject<Vst::IComponentHandler>
{
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override
    {
        ++edits;
        return kResultOk;
    }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if ((flags & Vst::kParamValuesChanged) != 0)
            ++(insideSetComponentState && std::this_thread::get_id() == loadingThread ? valuesChangedInside
                                                                                     : valuesChangedAfter);
        return kResultOk;
    }

    std::atomic<bool> insideSetComponentState { false };
    std::thread::id loadingThread;
    std::atomic<int> valuesChangedInside { 0 }, valuesChangedAfter { 0 }, edits { 0 };
};

// A stream over bytes the test holds, as a host hands a state to the plug-in.
class StateStream : public HostObject<IBStream>
{
public:
    explicit StateStream (juce::MemoryBlock bytes = {}) : data (std::move (bytes)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::min<juce::int64> (numBytes, (juce::int64) data.getSize() - position);
        std::memcpy (buffer, static_cast<const char*> (data.getData()) + position, (size_t) std::max (0, n));
        position += std::max (0, n);
        if (numBytesRead != nullptr)
            *numBytesRead = std::max (0, n);
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        data.removeSection ((size_t) position, data.getSize() - (size_t) position);
        data.append (buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position
                                                                      : (int64) data.getSize();
        position = juce::jlimit<int64> (0, (int64) data.getSize(), base + pos);
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultOk;
    }

    juce::MemoryBlock data;

private:
    int64 position = 0;
};

// The built VST3 as a host loads it: the module's entry points, its component and its edit controller,
// connected to each other, with the recording handler as the controller's component handler.
class RawVst3
{
public:
    RawVst3()
    {
        const juce::File bundle (bundleNamedInEnvironment ("QUORVEL_VST3_BUNDLE", QUORVEL_VST3_BUNDLE));
        const auto binaries = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so;*.vst3");
        if (binaries.size() != 1 || ! library.open (binaries[0].getFullPathName()))
        {
            ADD_FAILURE() << "cannot load the VST3 module in " << bundle.getFullPathName();
            return;
        }
#if JUCE_WINDOWS
        using Entry = bool (*)();
        if (auto entry = (Entry) library.getFunction ("InitDll"))
            entered = entry();
#else
        using Entry = bool (*) (void*);
        if (auto entry = (Entry) library.getFunction ("ModuleEntry"))
            entered = entry (library.getNativeHandle());
#endif
        using GetFactory = IPluginFactory*(PLUGIN_API*) ();
        auto getFactory = (GetFactory) library.getFunction ("GetPluginFactory");
        if (! entered || getFactory == nullptr || (factory = getFactory()) == nullptr)
        {
            ADD_FAILURE() << "the VST3 module's entry points failed";
            return;
        }

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            factory->getClassInfo (i, &info);
            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component);
            else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                factory->createInstance (info.cid, Vst::IEditController::iid, (void**) &controller);
        }
        if (component == nullptr || controller == nullptr)
        {
            ADD_FAILURE() << "the VST3 module lacks a component or an edit controller";
            return;
        }
        component->initialize (&hostApplication);
        controller->initialize (&hostApplication);
        component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentConnection);
        controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerConnection);
        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->connect (controllerConnection);
            controllerConnection->connect (componentConnection);
        }
        controller->setComponentHandler (&handler);
    }

    ~RawVst3()
    {
        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->disconnect (controllerConnection);
            controllerConnection->disconnect (componentConnection);
        }
        for (FUnknown* connection : { (FUnknown*) componentConnection, (FUnknown*) controllerConnection })
            if (connection != nullptr)
                connection->release();
        if (controller != nullptr)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (factory != nullptr)
            factory->release();
#if JUCE_WINDOWS
        if (auto exit = (bool (*)()) library.getFunction ("ExitDll"); entered && exit != nullptr)
            exit();
#else
        if (auto exit = (bool (*)()) library.getFunction ("ModuleExit"); entered && exit != nullptr)
            exit();
#endif
    }

    bool loaded() const { return component != nullptr && controller != nullptr; }

    // Loads a state as a host does on opening a session or a preset: into the component, then the same
    // bytes into the controller.
    void loadState (const juce::MemoryBlock& state)
    {
        StateStream forComponent (state), forController (state);
        component->setState (&forComponent);
        handler.loadingThread = std::this_thread::get_id();
        handler.insideSetComponentState = true;
        controller->setComponentState (&forController);
        handler.insideSetComponentState = false;
    }

    juce::MemoryBlock saveState()
    {
        StateStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return stream.data;
    }

    // The controller's value of the parameter with that title, or -1 when it has none.
    double controllerValue (const juce::String& title)
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info;
            controller->getParameterInfo (i, info);
            if (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title))) == title)
                return controller->getParamNormalized (info.id);
        }
        return -1.0;
    }

    RecordingComponentHandler handler;

private:
    juce::DynamicLibrary library;
    bool entered = false;
    HostApplication hostApplication;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentConnection = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;
};

// The wrapper's own trailer after the processor's state: eight zero bytes, the size of its private
// data as a little-endian 64-bit number, and its name.
juce::MemoryBlock withPrivateDataTrailer (const juce::MemoryBlock& state, juce::uint64 claimedSize)
{
    juce::MemoryOutputStream out;
    out.write (state.getData(), state.getSize());
    out.writeInt64 (0);
    out.writeInt64 ((juce::int64) claimedSize);
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

//==============================================================================
// A private-data size larger than the state made the wrapper read outside it (the host died with
// SIGSEGV); such a state must load nothing and leave the plug-in as it was.
TEST (JucePatchesVst3, PrivateDataTrailerLargerThanTheStateLoadsNothing)
{
    RawVst3 plugin;
    ASSERT_TRUE (plugin.loaded());
    plugin.loadState (makeProcessorState());
    const auto before = plugin.saveState();

    const auto processorState = makeProcessorState();
    const juce::uint64 claimedSizes[] = { (1ull << 32) + 100, ~0ull, 1ull << 63, processorState.getSize() + 9 };
    for (const auto claimed : claimedSizes)
    {
        SCOPED_TRACE ("claimed size " + std::to_string (claimed));
        plugin.loadState (withPrivateDataTrailer (processorState, claimed));
        EXPECT_EQ (plugin.saveState(), before);
    }

    // A trailer that fits is still read: the state the wrapper writes loads back to itself.
    RawVst3 other;
    ASSERT_TRUE (other.loaded());
    other.loadState (before);
    EXPECT_EQ (other.saveState(), before);
}

// setComponentState told the host synchronously that the parameter values changed, from inside the
// host's own call (a host that waits on itself there hangs). The controller must hold the state's
// values when the call returns, as a host reads them then; the restart comes later, from the
// plug-in's message thread, whenever that runs (headless on Linux it runs only with an editor open).
TEST (JucePatchesVst3, NoRestartInsideSetComponentStateAndTheStatesValuesArrive)
{
    RawVst3 plugin;
    ASSERT_TRUE (plugin.loaded());
    const auto state = makeProcessorState();
    plugin.loadState (state);

    EXPECT_EQ (plugin.handler.valuesChangedInside, 0);
    // A loaded state or preset is no edit of the user's: a host would record it as one, or take the
    // session for changed.
    EXPECT_EQ (plugin.handler.edits, 0);
    QVProcessor reference;
    reference.setStateInformation (state.getData(), (int) state.getSize());
    for (auto* parameter : reference.getParameters())
    {
        const auto name = parameter->getName (100);
        EXPECT_EQ ((float) plugin.controllerValue (name), parameter->getValue()) << name;
    }
}

//==============================================================================
#if JUCE_PLUGINHOST_LV2
// The built LV2 through JUCE's LV2 hosting, in stereo at the test's rate; the format outlives the
// instance.
struct Lv2Plugin
{
    std::unique_ptr<juce::LV2PluginFormat> format = std::make_unique<juce::LV2PluginFormat>();
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

Lv2Plugin loadLv2 (int blockSize)
{
    Lv2Plugin plugin;
    const juce::File bundle (bundleNamedInEnvironment ("QUORVEL_LV2_BUNDLE", QUORVEL_LV2_BUNDLE));
    plugin.format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
    juce::OwnedArray<juce::PluginDescription> found;
    plugin.format->findAllTypesForFile (found, QUORVEL_LV2URI);
    if (found.size() != 1)
    {
        ADD_FAILURE() << found.size() << " LV2 plug-ins found for " << QUORVEL_LV2URI;
        return plugin;
    }
    juce::String error;
    plugin.instance = plugin.format->createInstanceFromDescription (*found[0], kSampleRate, blockSize, error);
    EXPECT_NE (plugin.instance, nullptr) << error;
    if (plugin.instance != nullptr)
        plugin.instance->prepareToPlay (kSampleRate, blockSize);
    return plugin;
}

void setByName (juce::AudioProcessor& processor, const juce::String& name, float normalised)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name && p != processor.getBypassParameter())
            return p->setValue (normalised);
    ADD_FAILURE() << "no parameter named " << name;
}

// A stopped or rolling host transport at a fixed tempo, which reports its position on every block or,
// as LV2 hosts do while nothing changes, on the first block only.
class HostTransport : public juce::AudioPlayHead
{
public:
    HostTransport (double tempo, bool rolling, bool toldOnce) : bpm (tempo), playing (rolling), once (toldOnce) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (once && told++ > 0)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 3, 4 });
        info.setTimeInSamples (samplesPlayed);
        info.setTimeInSeconds ((double) samplesPlayed / kSampleRate);
        info.setPpqPosition ((double) samplesPlayed / kSampleRate * bpm / 60.0);
        return info;
    }

    juce::int64 samplesPlayed = 0;

private:
    const double bpm;
    const bool playing, once;
    mutable int told = 0;
};

// Two seconds of tones with clicks through a new LV2 instance with Sync on, block by block.
juce::AudioBuffer<float> renderLv2 (HostTransport& transport)
{
    constexpr int blockSize = 512, numSamples = 188 * blockSize;
    auto loaded = loadLv2 (blockSize);
    auto* plugin = loaded.instance.get();
    juce::AudioBuffer<float> output (2, numSamples);
    if (plugin == nullptr)
        return output;
    setByName (*plugin, "Sync", 1.0f);
    setByName (*plugin, "Mix", 1.0f);
    plugin->setPlayHead (&transport);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const int n = start + i;
                block.setSample (ch, i, (float) (0.3 * std::sin (0.02 * (ch + 1) * n)) + (n % 4800 == 0 ? 0.5f : 0.0f));
            }
        plugin->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, blockSize);
        transport.samplesPlayed += blockSize;
    }
    plugin->setPlayHead (nullptr);
    return output;
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// The LV2 client forgot the host's position on every cycle, so a synced effect heard its default tempo
// on every block without a time:Position; it must keep what it was told, stopped or rolling.
TEST (JucePatchesLv2, KeepsTheTempoItWasToldOnce)
{
    constexpr double tempo = 90.0; // exact in float, as LV2 carries it; far from the default 120
    for (const bool rolling : { false, true })
    {
        SCOPED_TRACE (rolling ? "rolling" : "stopped");
        HostTransport everyBlock (tempo, rolling, false), once (tempo, rolling, true), defaultTempo (120.0, rolling, false);
        const auto expected = renderLv2 (everyBlock);
        ASSERT_FALSE (sameBits (expected, renderLv2 (defaultTempo))) << "Sync does not follow the tempo here";
        EXPECT_TRUE (sameBits (renderLv2 (once), expected));
    }
}

// The stored state string with its value replaced by another.
juce::String withStateString (const juce::String& savedState, const juce::String& value)
{
    const auto key = savedState.indexOf ("StateString");
    const auto open = savedState.indexOfChar (key, '"');
    const auto close = savedState.indexOfChar (open + 1, '"');
    if (key < 0 || open < 0 || close < 0)
        return {};
    return savedState.substring (0, open + 1) + value + savedState.substring (close);
}

// A length before the dot that is negative or larger than the text encodes made the client's decoder
// throw std::bad_alloc out of the plug-in (the host aborted); such a state must leave the plug-in as
// it was.
TEST (JucePatchesLv2, StateStringWithAnImpossibleLengthLeavesTheStateAsItWas)
{
    auto loaded = loadLv2 (512);
    auto* plugin = loaded.instance.get();
    ASSERT_NE (plugin, nullptr);
    setByName (*plugin, "Mix", 0.25f);
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    const auto savedText = saved.toString();
    ASSERT_TRUE (withStateString (savedText, "x").isNotEmpty()) << savedText;

    for (const char* value : { "-1.AAAA", "-2147483648.AAAA", "2000000000.AAAA", "99999999999999999999.AAAA",
                               "4.AAAA", " -1.AAAA", "+1.AAAA", ".AAAA", "AAAA" })
    {
        SCOPED_TRACE (value);
        const auto hostile = withStateString (savedText, value);
        plugin->setStateInformation (hostile.toRawUTF8(), (int) hostile.getNumBytesAsUTF8());
        juce::MemoryBlock after;
        plugin->getStateInformation (after);
        EXPECT_EQ (after.toString(), savedText);
    }
}

//==============================================================================
// The built LV2 through LV2's own C interface, as a host such as Ardour or jalv drives it: the test
// writes the plug-in's input events and reads the patch:Set messages of its output, which JUCE's
// hosting keeps to itself. Ports, in the order the client declares them: two audio inputs, two audio
// outputs, the event input and output, latency, free-wheeling and enabled.
class RawLv2
{
public:
    static constexpr int kBlockSize = 256;

    // What one patch:Set said: the parameter's id, the atom type of its value, the value.
    struct Message
    {
        std::string id;
        std::string type;
        double value;
    };

    RawLv2()
    {
        features.push_back ({ LV2_URID__map, &mapFeature });
        features.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        features.push_back ({ LV2_OPTIONS__options, options });
        for (auto& feature : features)
            featureList.push_back (&feature);
        featureList.push_back (nullptr);

        const juce::File bundle (bundleNamedInEnvironment ("QUORVEL_LV2_BUNDLE", QUORVEL_LV2_BUNDLE));
        if (! library.open (bundle.getChildFile ("libQUORVEL.so").getFullPathName()))
            return;
        const auto entry = reinterpret_cast<LV2_Descriptor_Function> (library.getFunction ("lv2_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor == nullptr)
            return;
        const auto bundlePath = bundle.getFullPathName() + "/";
        handle = descriptor->instantiate (descriptor, kSampleRate, bundlePath.toRawUTF8(), featureList.data());
        if (handle == nullptr)
            return;
        for (uint32_t port = 0; port < 4; ++port)
            descriptor->connect_port (handle, port, audio[port].data());
        descriptor->connect_port (handle, 4, input.data());
        descriptor->connect_port (handle, 5, output.data());
        descriptor->connect_port (handle, 6, &latency);
        descriptor->connect_port (handle, 7, &freeWheeling);
        descriptor->connect_port (handle, 8, &enabled);
        descriptor->activate (handle);
    }

    ~RawLv2()
    {
        if (handle != nullptr)
        {
            descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }
    }

    bool loaded() const { return handle != nullptr; }

    LV2_URID map (const std::string& uri)
    {
        const auto it = urids.find (uri);
        if (it != urids.end())
            return it->second;
        uris.push_back (uri);
        return urids[uri] = (LV2_URID) uris.size();
    }

    std::string unmap (LV2_URID urid) const { return urid > 0 && urid <= uris.size() ? uris[urid - 1] : std::string(); }

    // One block with these patch:Get messages on the input (an empty id asks for every property),
    // and what the plug-in sent back. allocations: what the run allocated on this thread.
    std::vector<Message> run (const std::vector<std::string>& getIds = {}, int* allocations = nullptr)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &mapFeature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), input.size() * sizeof (input[0]));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& id : getIds)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, map (LV2_PATCH__Get));
            if (! id.empty())
            {
                lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, map (parameterUri (id)));
            }
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        return runWithInputWritten (allocations);
    }

    // One block with a patch:Set of each of these values on the input, each an atom of its own type.
    void set (const std::string& id, LV2_URID type, double value)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &mapFeature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), input.size() * sizeof (input[0]));
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, map (parameterUri (id)));
        lv2_atom_forge_key (&forge, map (LV2_PATCH__value));
        if (type == map (LV2_ATOM__Int))
            lv2_atom_forge_int (&forge, (int32_t) value);
        else if (type == map (LV2_ATOM__Bool))
            lv2_atom_forge_bool (&forge, value != 0.0);
        else
            lv2_atom_forge_float (&forge, (float) value);
        lv2_atom_forge_pop (&forge, &object);
        lv2_atom_forge_pop (&forge, &sequence);
        runWithInputWritten (nullptr);
    }

    // Restores a processor state, or a program when program >= 0, through the state interface.
    bool restore (const juce::MemoryBlock& state, int program = -1)
    {
        const auto* stateInterface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        if (stateInterface == nullptr)
            return false;
        stored.text = state.toBase64Encoding().toStdString();
        stored.program = program;
        stored.host = this;
        return stateInterface->restore (handle, &retrieve, &stored, 0, featureList.data()) == LV2_STATE_SUCCESS;
    }

private:
    static std::string parameterUri (const std::string& id) { return std::string (QUORVEL_LV2URI) + ":" + id; }

    std::vector<Message> runWithInputWritten (int* allocations)
    {
        auto* outputSequence = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        outputSequence->atom.type = 0;
        outputSequence->atom.size = (uint32_t) (output.size() * sizeof (output[0]) - sizeof (LV2_Atom));
        {
            qvtest::AllocationCounter counter;
            descriptor->run (handle, kBlockSize);
            if (allocations != nullptr)
                *allocations = counter.count();
        }

        std::vector<Message> messages;
        const auto prefix = parameterUri ("");
        LV2_ATOM_SEQUENCE_FOREACH (outputSequence, event)
        {
            if (event->body.type != map (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != map (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, map (LV2_PATCH__property), &property, map (LV2_PATCH__value), &value, 0);
            if (property == nullptr || property->type != map (LV2_ATOM__URID) || value == nullptr)
            {
                ADD_FAILURE() << "a patch:Set without a property or a value";
                continue;
            }
            auto id = unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            if (id.rfind (prefix, 0) == 0)
                id = id.substr (prefix.size());
            const auto type = unmap (value->type);
            double number = std::nan ("");
            if (value->type == map (LV2_ATOM__Float))
                number = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            else if (value->type == map (LV2_ATOM__Int))
                number = reinterpret_cast<const LV2_Atom_Int*> (value)->body;
            else if (value->type == map (LV2_ATOM__Bool))
                number = reinterpret_cast<const LV2_Atom_Bool*> (value)->body;
            messages.push_back ({ id, type.substr (type.find ('#') + 1), number });
        }
        return messages;
    }

    struct StoredState
    {
        std::string text;
        int32_t program = -1;
        RawLv2* host = nullptr;
    };

    static const void* retrieve (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& state = *static_cast<StoredState*> (h);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        if (state.program >= 0 && key == state.host->map (parameterUri ("Program")))
        {
            *size = sizeof (state.program);
            *type = state.host->map (LV2_ATOM__Int);
            return &state.program;
        }
        if (state.program < 0 && key == state.host->map (parameterUri ("StateString")))
        {
            *size = state.text.size() + 1;
            *type = state.host->map (LV2_ATOM__String);
            return state.text.c_str();
        }
        return nullptr;
    }

    static LV2_URID mapUri (LV2_URID_Map_Handle h, const char* uri) { return static_cast<RawLv2*> (h)->map (uri); }

    std::map<std::string, LV2_URID> urids;
    std::vector<std::string> uris;
    LV2_URID_Map mapFeature { this, &mapUri };
    int32_t maxBlock = kBlockSize;
    LV2_Options_Option options[2] {};
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
    juce::DynamicLibrary library;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    std::array<std::vector<float>, 4> audio { std::vector<float> (kBlockSize), std::vector<float> (kBlockSize),
                                              std::vector<float> (kBlockSize), std::vector<float> (kBlockSize) };
    std::vector<uint64_t> input = std::vector<uint64_t> (1024), output = std::vector<uint64_t> (1024);
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    StoredState stored;
};

// The values the plug-in told, by id; a parameter told twice fails.
std::map<std::string, double> valuesTold (const std::vector<RawLv2::Message>& messages)
{
    std::map<std::string, double> values;
    for (const auto& message : messages)
        EXPECT_TRUE (values.emplace (message.id, message.value).second) << message.id << " told twice";
    return values;
}

std::map<std::string, double> defaultValues()
{
    std::map<std::string, double> values;
    for (const auto& info : qv::kParameters)
        values[info.id] = info.defaultValue;
    return values;
}

void expectValues (const std::map<std::string, double>& told, const std::map<std::string, double>& expected)
{
    ASSERT_EQ (told.size(), expected.size());
    for (const auto& [id, value] : expected)
    {
        SCOPED_TRACE (id);
        ASSERT_EQ (told.count (id), 1u);
        EXPECT_NEAR (told.at (id), value, 1e-6);
    }
}

// A host learns an LV2 plug-in's property values only from its patch:Set messages. The client sent
// one only for a change it heard of, and ignored patch:Get: hosts showed every control at 0. It must
// tell every value at the first run, after a state or program is restored, and when asked, without
// allocating on the audio thread.
TEST (JucePatchesLv2, TellsTheHostEveryValueWhenCreatedRestoredOrAsked)
{
    RawLv2 plugin;
    ASSERT_TRUE (plugin.loaded());
    {
        SCOPED_TRACE ("first run");
        expectValues (valuesTold (plugin.run()), defaultValues());
    }
    EXPECT_TRUE (plugin.run().empty()) << "values sent again with nothing changed";
    {
        SCOPED_TRACE ("patch:Get for all");
        int allocations = -1;
        expectValues (valuesTold (plugin.run ({ "" }, &allocations)), defaultValues());
        if (qvtest::allocationsAreCounted())
            EXPECT_EQ (allocations, 0);
    }
    {
        SCOPED_TRACE ("patch:Get for repeats and volume");
        expectValues (valuesTold (plugin.run ({ "repeats", "volume" })), { { "repeats", 1.0 }, { "volume", 0.87 } });
        EXPECT_TRUE (plugin.run ({ "nothing-of-ours" }).empty());
    }

    const std::map<std::string, double> restored { { "mix", 0.65 }, { "clock", 0.3 }, { "speed", 5.0 }, { "volume", 0.8 },
                                                   { "repeats", 4.0 }, { "sync", 1.0 }, { "bypass", 0.0 } };
    {
        SCOPED_TRACE ("state restored");
        ASSERT_TRUE (plugin.restore (makeProcessorState()));
        expectValues (valuesTold (plugin.run()), restored);
    }
    {
        SCOPED_TRACE ("program restored");
        ASSERT_TRUE (plugin.restore ({}, 0));
        expectValues (valuesTold (plugin.run()), restored);
    }
}

// Counts are integer properties and switches boolean ones in the description, and the values the
// plug-in tells carry those types; the plug-in still takes a value of any numeric type.
TEST (JucePatchesLv2, ValuesCarryTheTypesTheDescriptionDeclares)
{
    const juce::File bundle (bundleNamedInEnvironment ("QUORVEL_LV2_BUNDLE", QUORVEL_LV2_BUNDLE));
    const auto description = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    const auto typeFor = [] (qv::ParameterKind kind) -> std::string
    {
        switch (kind)
        {
            case qv::ParameterKind::whole: return "Int";
            case qv::ParameterKind::toggle: return "Bool";
            case qv::ParameterKind::continuous: break;
        }
        return "Float";
    };
    for (const auto& info : qv::kParameters)
    {
        SCOPED_TRACE (info.id);
        const auto block = description.fromFirstOccurrenceOf ("\nplug:" + juce::String (info.id) + "\n", false, false)
                               .upToFirstOccurrenceOf (" .\n", false, false);
        EXPECT_TRUE (block.contains ("rdfs:range atom:" + typeFor (info.kind) + " ;")) << block;
        // Scale points, where there are any, lie at plain values within the range.
        for (auto rest = block.fromFirstOccurrenceOf ("rdf:value ", false, false); rest.isNotEmpty();
             rest = rest.fromFirstOccurrenceOf ("rdf:value ", false, false))
        {
            const auto value = rest.upToFirstOccurrenceOf (" ", false, false).getFloatValue();
            EXPECT_TRUE (value >= info.minimum && value <= info.maximum && value == std::round (value)) << value;
        }
    }

    RawLv2 plugin;
    ASSERT_TRUE (plugin.loaded());
    for (const auto& message : plugin.run())
    {
        SCOPED_TRACE (message.id);
        const auto* info = qv::findParameter (message.id);
        ASSERT_NE (info, nullptr);
        EXPECT_EQ (message.type, typeFor (info->kind));
    }

    plugin.set ("repeats", plugin.map (LV2_ATOM__Int), 7);
    plugin.set ("speed", plugin.map (LV2_ATOM__Float), -5.0);
    plugin.set ("sync", plugin.map (LV2_ATOM__Bool), 1);
    plugin.set ("mix", plugin.map (LV2_ATOM__Int), 1);
    auto told = valuesTold (plugin.run ({ "" }));
    EXPECT_EQ (told["repeats"], 7.0);
    EXPECT_EQ (told["speed"], -5.0);
    EXPECT_EQ (told["sync"], 1.0);
    EXPECT_EQ (told["mix"], 1.0);
}
#endif
} // namespace
