// The VST3 plug-in's state, as a host restores a project: the plug-in built in this tree is loaded as
// a host loads it and given the input through its component's setState, in a stream that tells its
// size or in one that does not (the wrapper reads the two differently). Whatever it took, the plug-in
// must then play finite audio, and the state it saves must load back, into a fresh instance, to the
// same saved state.

#include "FuzzChecks.h"

#if defined(__clang__)
 #pragma clang diagnostic push
 #pragma clang diagnostic ignored "-Weverything"
#endif
#include <pluginterfaces/base/coreiids.cpp>
#include <pluginterfaces/base/funknown.cpp>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#if defined(__clang__)
 #pragma clang diagnostic pop
#endif

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

// The interface ids this host asks for; the core ones come with coreiids.cpp.
namespace Steinberg::Vst
{
// Defines the static `iid` that the interface header only declares; `createInstance` and
// `queryInterface` below read it, and the program would not link without it.
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IAudioProcessor)
} // namespace Steinberg::Vst

namespace
{
using namespace Steinberg;

// A stream over bytes in memory; `toldSize` makes it answer for its size as well.
class MemoryStream final : public IBStream, public ISizeableStream
{
public:
    MemoryStream (std::vector<std::uint8_t> initial, bool toldSize) : bytes (std::move (initial)), tellsSize (toldSize) {}

    const std::vector<std::uint8_t>& data() const { return bytes; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        // Both base interfaces derive from FUnknown, so a request for FUnknown needs one fixed
        // choice; it gets the IBStream side, the same pointer on every call.
        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            *object = static_cast<IBStream*> (this);
        else if (tellsSize && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
            *object = static_cast<ISizeableStream*> (this);
        else
        {
            *object = nullptr;
            // A request for ISizeableStream also ends here when `tellsSize` is false, although the
            // class implements it. This is how the plug-in comes to see a stream of unknown size.
            return kNoInterface;
        }
        // The pointer handed out counts as a reference of the caller's, who gives it back with
        // `release`.
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    // The count is only reported and nothing is deleted at zero, so the stream must outlive the
    // call it is passed to.
    uint32 PLUGIN_API release() override { return --references; } // lives on the stack

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamps the request to what is left: with 10 bytes, position 8 and 4 asked for, 2 are
        // copied. A negative request counts as 0, and so does a negative remainder, which arises
        // when `setStreamSize` has cut the bytes below the position.
        const auto count = static_cast<std::size_t> (std::clamp<int64> (static_cast<int64> (bytes.size()) - position, 0, std::max (numBytes, 0)));
        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, count);
        position += static_cast<int64> (count);
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32> (count);
        // Reaching the end is no error: the caller learns of it from a count smaller than it asked
        // for.
        return kResultTrue;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        const auto end = static_cast<std::size_t> (position) + static_cast<std::size_t> (numBytes);
        // Grows the bytes but never cuts them: with 10 bytes, writing 4 at position 8 makes 12,
        // while writing 4 at position 2 leaves 10 and keeps the tail.
        bytes.resize (std::max (bytes.size(), end));
        if (numBytes > 0)
            std::memcpy (bytes.data() + position, buffer, static_cast<std::size_t> (numBytes));
        position = static_cast<int64> (end);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultTrue;
    }
    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        // Any mode other than set and current counts from the end.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<int64> (bytes.size());
        // A target before the start is refused with the position unchanged and `result` unwritten.
        if (base + offset < 0)
            return kInvalidArgument;
        // A target past the end lands on the end, so seeking does not grow the stream: offset 20
        // from the start of 10 bytes gives 10.
        position = std::min (base + offset, static_cast<int64> (bytes.size()));
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* result) override
    {
        if (result == nullptr)
            return kInvalidArgument;
        *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = static_cast<int64> (bytes.size());
        return kResultTrue;
    }
    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        // A negative size empties the stream, and growth is filled with zeros. The position stays
        // where it was; `read` and `write` both cope with one past the end.
        bytes.resize (static_cast<std::size_t> (std::max<int64> (size, 0)));
        return kResultTrue;
    }

private:
    std::vector<std::uint8_t> bytes;
    bool tellsSize;
    int64 position = 0;
    uint32 references = 1;
};

struct PluginModule
{
    IPluginFactory* factory = nullptr;
    TUID componentId {};
};

// Loads the module on the first call and returns the same one afterwards. The library is not
// closed nor the factory released here, so both stay usable for every later instance.
const PluginModule& pluginModule()
{
    static const PluginModule module = [] {
        // RTLD_NOW makes an unresolved function fail here instead of in the middle of an input;
        // RTLD_LOCAL keeps the plug-in's symbols out of the lookups of libraries loaded later.
        void* library = ::dlopen (QUORVEL_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            qvfuzz::fail (juce::String ("cannot load the VST3 plug-in: ") + juce::String (::dlerror()));
        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (PLUGIN_API*) ();
        const auto entry = reinterpret_cast<Entry> (::dlsym (library, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<GetFactory> (::dlsym (library, "GetPluginFactory"));
        // The module's entry must have succeeded before the factory is asked for, and it takes the
        // handle from `dlopen`.
        qvfuzz::require (entry != nullptr && getFactory != nullptr && entry (library), "the VST3 plug-in does not start as a module");
        PluginModule made;
        made.factory = getFactory();
        qvfuzz::require (made.factory != nullptr, "the VST3 plug-in has no factory");
        // A factory may list classes of other categories, such as an edit controller, so the audio
        // component is found by its category.
        for (int32 i = 0; i < made.factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (made.factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                std::memcpy (made.componentId, info.cid, sizeof (TUID));
        }
        return made;
    }();
    return module;
}

// One instance of the plug-in's component, set up to process 64-sample blocks at 48 kHz.
class Vst3Instance
{
public:
    Vst3Instance()
    {
        const auto& module = pluginModule();
        void* made = nullptr;
        qvfuzz::require (module.factory->createInstance (module.componentId, Vst::IComponent::iid, &made) == kResultOk && made != nullptr,
                         "the VST3 plug-in's component cannot be made");
        component = static_cast<Vst::IComponent*> (made);
        qvfuzz::require (component->initialize (nullptr) == kResultOk, "the VST3 component does not initialise");
        // Gives a second reference beside the one from `createInstance`, which is why the
        // destructor releases both pointers.
        qvfuzz::require (component->queryInterface (Vst::IAudioProcessor::iid, &made) == kResultOk, "the VST3 component does not process audio");
        processor = static_cast<Vst::IAudioProcessor*> (made);
        // Must agree with what `play` passes in its ProcessData, and must be set while the
        // component is inactive.
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, kBlockSize, 48000.0 };
        processor->setupProcessing (setup);
    }

    ~Vst3Instance()
    {
        // The processor's reference goes first, and `terminate` runs while the component is still
        // held.
        processor->release();
        component->terminate();
        component->release();
    }

    tresult restore (MemoryStream& stream) { return component->setState (&stream); }

    std::vector<std::uint8_t> save()
    {
        MemoryStream stream ({}, true);
        qvfuzz::require (component->getState (&stream) == kResultOk, "the VST3 plug-in could not save its state");
        return stream.data();
    }

    // Two blocks of a loud, changing signal; every output sample must be finite.
    void play()
    {
        // The component is made active before processing starts, and the two are undone in reverse
        // order below, so `restore` and `save` meet an inactive component.
        component->setActive (true);
        processor->setProcessing (true);
        for (int block = 0; block < 2; ++block)
        {
            for (int i = 0; i < kBlockSize; ++i)
            {
                // The phase runs on across blocks: the second starts at sample 64, with sin
                // (0.64).
                audio[0][(size_t) i] = std::sin (0.01f * static_cast<float> (block * kBlockSize + i));
                audio[1][(size_t) i] = std::sin (0.02f * static_cast<float> (block * kBlockSize + i));
            }
            float* inputs[] = { audio[0].data(), audio[1].data() };
            float* outputs[] = { audio[2].data(), audio[3].data() };
            Vst::AudioBusBuffers inBus, outBus;
            inBus.numChannels = outBus.numChannels = 2;
            inBus.channelBuffers32 = inputs;
            outBus.channelBuffers32 = outputs;
            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = kBlockSize;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            qvfuzz::require (processor->process (data) == kResultOk, "the VST3 plug-in did not process a block");
            for (int channel = 2; channel < 4; ++channel)
                for (int i = 0; i < kBlockSize; ++i)
                    qvfuzz::require (std::isfinite (audio[(size_t) channel][(size_t) i]), "the VST3 plug-in's output holds a sample that is not finite");
        }
        processor->setProcessing (false);
        component->setActive (false);
    }

private:
    static constexpr int kBlockSize = 64;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    // Channels 0 and 1 are the inputs and 2 and 3 the outputs, so the plug-in does not process in
    // place.
    std::array<std::array<float, kBlockSize>, 4> audio {};
};
} // namespace

// The plug-in is loaded before fuzzing starts, so that its coverage counts from the first input.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qvfuzz::initialiseJuce();
    pluginModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (1 << 20))
        return 0;
    qvfuzz::initialiseJuce();
    // The first byte says whether the stream tells its size; the rest is the state.
    const bool toldSize = size > 0 && (data[0] & 1) != 0;
    // The bytes 03 41 42 give a stream that tells its size and holds 41 42; an empty input gives
    // an empty stream that does not.
    MemoryStream given (std::vector<std::uint8_t> (data + (size > 0 ? 1 : 0), data + size), toldSize);

    Vst3Instance plugin;
    // The result is ignored because the plug-in may refuse arbitrary bytes; the checks that follow
    // apply either way.
    plugin.restore (given);
    plugin.play();
    const auto saved = plugin.save();

    Vst3Instance again;
    // The saved state is always read back through a stream that tells its size, whichever form the
    // input chose.
    MemoryStream savedStream (saved, true);
    qvfuzz::require (again.restore (savedStream) == kResultTrue, "the VST3 plug-in refused the state it saved");
    again.play();
    // Both instances have restored and played before saving, so the two byte sequences are taken
    // at the same point.
    qvfuzz::require (again.save() == saved, "the VST3 plug-in's saved state loads back differently");
    return 0;
}
