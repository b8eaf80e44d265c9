// The checks a plug-in validator makes, run on the built plug-ins through JUCE's own hosting: no
// allocation or free on the audio thread, every common sample rate and block size with automation
// between blocks, usable output (no NaN, infinity or subnormal) from every block, hostile input
// samples and sample rates, exact state restore, and the editor, the parameters and the state used
// from other threads while the audio thread processes.
#include "../AllocationCounter.h"
#include "PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

#include <atomic>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace qvhost;

namespace
{
constexpr double kSampleRates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
constexpr int kBlockSizes[] = { 1, 7, 64, 333, 512, 1024, 4096 };

// The first sample of a block that a host cannot use: NaN, infinite or subnormal (a subnormal costs
// the next plug-in in the chain dearly on most CPUs). Empty if every sample is usable.
juce::String describeFirstUnusableSample (const juce::AudioBuffer<float>& block)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const float x = block.getSample (ch, i);
            const char* what = std::isnan (x) ? "NaN" : std::isinf (x)                    ? "infinite"
                                                    : std::fpclassify (x) == FP_SUBNORMAL ? "subnormal"
                                                                                          : nullptr;
            if (what != nullptr)
                return "channel " + juce::String (ch) + ", sample " + juce::String (i) + " is " + what;
        }
    return {};
}

// A host's automation lane on every parameter of the effect at once: each takes a random normalised
// value in thousandths (a switch 0 or 1), which every format carries without loss. Bypass is moved too, but comes on
// only one time in eight so that the effect mostly plays.
void automateAtRandom (juce::AudioProcessor& processor, juce::Random& random)
{
    for (const auto& info : qv::kParameters)
    {
        auto* parameter = findByName (processor, info.name);
        ASSERT_NE (parameter, nullptr) << info.id;
        const bool isBypass = juce::String (info.id) == "bypass";
        const float value = isBypass                                 ? (random.nextInt (8) == 0 ? 1.0f : 0.0f)
                            : info.kind == qv::ParameterKind::toggle ? (float) random.nextInt (2)
                                                                     : (float) random.nextInt (1001) / 1000.0f;
        parameter->setValueNotifyingHost (value);
    }
}

// Audio fed block by block to a plug-in, as a host's audio thread does: the input is a known signal
// (makeInput) at the given rate; every output block is checked, and the allocations and frees made
// during the processing calls are counted.
struct BlockRun
{
    int blocks = 0;
    int allocations = 0;
    int frees = 0;
    int oversizedBlocks = 0;      // blocks longer than prepared, which only LV2 hosts may send
    int oversizedAllocations = 0; // made by the plug-in in those blocks
    juce::String firstUnusable; // where the first unusable output sample was, if any
    std::string whereFirstAllocated; // the code that made the first allocation, if any

    void process (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi;
        {
            const qvtest::AllocationCounter counter;
            plugin.processBlock (block, midi);
            allocations += counter.count();
            frees += counter.frees();
            if (counter.count() > 0 && whereFirstAllocated.empty())
                whereFirstAllocated = counter.whereFirstAllocated();
        }
        ++blocks;
        if (firstUnusable.isEmpty())
        {
            const auto unusable = describeFirstUnusableSample (block);
            if (unusable.isNotEmpty())
                firstUnusable = "block " + juce::String (blocks - 1) + ": " + unusable;
        }
    }
};

// Plays numSamples of the known input through the plug-in in blocks of blockSize, with random
// automation before every block.
void playBlocks (juce::AudioProcessor& plugin, BlockRun& run, int numSamples, int blockSize, juce::Random& random)
{
    const auto input = makeInput (numSamples);
    juce::AudioBuffer<float> block (2, blockSize);
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = std::min (blockSize, numSamples - start);
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        automateAtRandom (plugin, random);
        run.process (plugin, block);
    }
}

class Validator : public ::testing::TestWithParam<Format>
{
protected:
    Host host;
};

#if JUCE_PLUGINHOST_LV2
INSTANTIATE_TEST_SUITE_P (PluginHost, Validator, ::testing::Values (kVst3, kLv2), formatName);
#else
INSTANTIATE_TEST_SUITE_P (PluginHost, Validator, ::testing::Values (kVst3), formatName);
#endif

#if JUCE_LINUX
// Whether the plug-ins the host loads call its own allocation functions: a symbol looked up in the
// process's global scope, as a dlopen'ed library's calls are bound, must be the host's.
juce::String allocationFunctionsSeenByPlugins()
{
    using Allocate = void* (*) (std::size_t);
    using Free = void (*) (void*);
    const struct
    {
        const char* symbol;
        void* own;
    } functions[] = {
        { "malloc", reinterpret_cast<void*> (static_cast<Allocate> (&::malloc)) },
        { "free", reinterpret_cast<void*> (static_cast<Free> (&::free)) },
        { "_Znwm", reinterpret_cast<void*> (static_cast<Allocate> (&::operator new)) },
        { "_ZdlPv", reinterpret_cast<void*> (static_cast<Free> (&::operator delete)) },
    };
    juce::StringArray notExported;
    for (const auto& f : functions)
        if (dlsym (RTLD_DEFAULT, f.symbol) != f.own)
            notExported.add (f.symbol);
    return notExported.joinIntoString (", ");
}
#endif
} // namespace

// Every sample rate a host offers, each with every block size from 1 sample to 4096, prepared anew
// at each (a new rate without releaseResources in between, as hosts do when the session's rate
// changes), with every parameter automated at random between blocks (fixed seed). Every output block
// must be usable, and the processing calls must neither allocate nor free: the audio thread of a host
// must never wait on the heap. The LV2 also gets blocks twice as long as it was prepared for, which
// LV2 hosts may send.
TEST_P (Validator, EveryRateAndBlockSizeGivesUsableAudioWithoutTouchingTheHeap)
{
    const auto& format = GetParam();
    // Under Wine the plug-in's DLL allocates through its own C runtime, which the host cannot replace:
    // there the audio alone is checked.
    const bool allocationsCounted = qvtest::allocationsAreCounted();
#if JUCE_LINUX
    ASSERT_EQ (allocationFunctionsSeenByPlugins(), "") << "not exported to the plug-ins: link the host with its dynamic list";
#endif

    auto plugin = host.load (format, 512);
    ASSERT_NE (plugin, nullptr);
    plugin->enableAllBuses();
    juce::Random random (22);

    // One audio thread for the whole run, as a host has. Its first call into the plug-in is played
    // before counting: there the C library sets up the plug-in's thread-local storage for the thread.
    BlockRun total;
    std::atomic<bool> finished { false };
    std::thread audio ([&] {
        BlockRun warmUp;
        plugin->prepareToPlay (kSampleRates[0], kBlockSizes[0]);
        playBlocks (*plugin, warmUp, 1, 1, random);
        for (const double rate : kSampleRates)
            for (const int blockSize : kBlockSizes)
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
                plugin->prepareToPlay (rate, blockSize);
                BlockRun run;
                // A quarter of a second, and at least three blocks.
                playBlocks (*plugin, run, std::max (3 * blockSize, (int) (rate / 4)), blockSize, random);
                EXPECT_EQ (run.firstUnusable, "");
                if (! isVst3 (format))
                {
                    // Longer blocks than the host promised: they must play, but JUCE's LV2 client
                    // grows its buffer for them (once per size), so their heap use is only reported.
                    BlockRun oversized;
                    playBlocks (*plugin, oversized, 4 * blockSize, 2 * blockSize, random);
                    EXPECT_EQ (oversized.firstUnusable, "") << "in blocks twice the prepared size";
                    total.oversizedBlocks += oversized.blocks;
                    total.oversizedAllocations += oversized.allocations;
                }
                if (allocationsCounted)
                {
                    EXPECT_EQ (run.allocations, 0) << "in " << run.blocks << " blocks; the first made at\n"
                                                   << run.whereFirstAllocated;
                    EXPECT_EQ (run.frees, 0) << "in " << run.blocks << " blocks";
                }
                total.blocks += run.blocks;
                total.allocations += run.allocations;
                total.frees += run.frees;
            }
        finished = true;
    });
    // A VST3 host's setup calls wait on the message thread: keep it turning meanwhile.
    while (! finished)
        pumpMessages (10);
    audio.join();
    plugin->releaseResources();

    RecordProperty ("blocks", total.blocks);
    RecordProperty ("allocations", total.allocations);
    RecordProperty ("frees", total.frees);
    std::cout << format.name << ": " << total.blocks << " blocks checked; ";
    if (allocationsCounted)
        std::cout << total.allocations << " allocations and " << total.frees << " frees on the audio thread; "
                  << total.oversizedAllocations << " allocations in " << total.oversizedBlocks << " blocks longer than prepared\n";
    else
        std::cout << "allocations not counted (the plug-in allocates through its own C runtime)\n";
}

#if JUCE_LINUX
// A plug-in's thread-local variables must be read at a fixed offset from the thread pointer. Reached
// through __tls_get_addr (the general-dynamic model, which a DTPMOD relocation marks), they get a
// thread's storage from malloc the first time the thread touches them, or after another thread of
// the host loads a library: on a host's audio thread, inside process().
TEST_P (Validator, ReachesThreadLocalStorageWithoutTheHeap)
{
    const auto& format = GetParam();
    const auto binaries = juce::File (format.bundle).findChildFiles (juce::File::findFiles, true, "*.so");
    ASSERT_FALSE (binaries.isEmpty()) << "no plug-in binary in " << format.bundle;
    for (const auto& binary : binaries)
    {
        const auto dynamicModelRelocations = run ({ "sh", "-c", "readelf --relocs --wide \"$1\" | grep DTPMOD || true", "sh",
                                                    binary.getFullPathName() });
        EXPECT_EQ (dynamicModelRelocations, "") << binary.getFullPathName();
    }
}
#endif

// Input a broken plug-in earlier in the chain sends: runs of NaN, infinities and huge finite values,
// on both channels, at every mix and through bypass. Every output sample stays finite, the output
// is the processor's own for the same input, and clean input afterwards plays as the processor plays
// it: nothing that came in poisons the effect for good.
TEST_P (Validator, HostileInputSamplesNeverMakeTheOutputUnusable)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    static constexpr struct
    {
        const char* name;
        float values[3];
    } kBursts[] = {
        { "three NaN", { kNaN, kNaN, kNaN } },
        { "+Inf and -Inf", { kInf, -kInf, kInf } },
        { "+1e30 and -1e30", { 1.0e30f, -1.0e30f, 1.0e30f } },
        { "FLT_MAX and -FLT_MAX", { FLT_MAX, -FLT_MAX, FLT_MAX } },
    };
    static constexpr struct
    {
        float mix;
        bool bypass;
    } kSettings[] = { { 0.0f, false }, { 0.5f, false }, { 1.0f, false }, { 1.0f, true } };

    const auto& format = GetParam();
    constexpr int blockSize = 256;
    for (const auto& setting : kSettings)
        for (const auto& burst : kBursts)
        {
            SCOPED_TRACE (juce::String (burst.name) + " at mix " + juce::String (setting.mix) + (setting.bypass ? ", bypassed" : ""));
            auto plugin = host.load (format, blockSize);
            ASSERT_NE (plugin, nullptr);
            auto reference = makeReference (blockSize);
            for (auto* processor : std::initializer_list<juce::AudioProcessor*> { plugin.get(), reference.get() })
            {
                processor->prepareToPlay (kSampleRate, blockSize);
                findByName (*processor, "Mix")->setValueNotifyingHost (setting.mix);
                findByName (*processor, "Bypass")->setValueNotifyingHost (setting.bypass ? 1.0f : 0.0f);
            }

            // The burst lands a little way in, on both channels, and leaves its mark in the slots;
            // a second of clean input follows, then bypass is left so that the effect is heard.
            auto input = makeInput ((int) kSampleRate * 2);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 3; ++i)
                    input.setSample (ch, 1000 + 7 * ch + i, burst.values[i]);

            const auto playedBy = [&] (juce::AudioProcessor& processor) {
                return render (processor, input, blockSize, kHostTempo, [&] (int block) {
                    if (block * blockSize >= input.getNumSamples() / 2)
                        findByName (processor, "Bypass")->setValueNotifyingHost (0.0f);
                });
            };
            const auto expected = playedBy (*reference);
            const auto actual = playedBy (*plugin);
            plugin->releaseResources();

            EXPECT_EQ (describeFirstUnusableSample (actual), "");
            EXPECT_EQ (describeFirstDifference (expected, actual), "");
        }
}

// A host that opens the plug-in at a sample rate of 0 or NaN (a device that reports none) and then
// at a usable one: the plug-in then plays exactly as a fresh one prepared at the usable rate, and
// the blocks it processed at the unusable rate were usable too.
TEST_P (Validator, UnusableSampleRateThenAUsableOneGivesWhatAFreshInstanceGives)
{
    const auto& format = GetParam();
    constexpr int blockSize = 512;
    const auto input = makeInput ((int) kSampleRate);

    auto fresh = host.load (format, blockSize);
    ASSERT_NE (fresh, nullptr);
    fresh->prepareToPlay (kSampleRate, blockSize);
    const auto expected = render (*fresh, input, blockSize);
    fresh->releaseResources();

    for (const double unusableRate : { 0.0, std::numeric_limits<double>::quiet_NaN(), -48000.0 })
    {
        SCOPED_TRACE ("prepared first at " + juce::String (unusableRate));
        auto plugin = host.load (format, blockSize);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (unusableRate, blockSize);
        EXPECT_EQ (describeFirstUnusableSample (render (*plugin, makeInput (4 * blockSize), blockSize)), "");
        plugin->prepareToPlay (kSampleRate, blockSize);
        EXPECT_EQ (describeFirstDifference (expected, render (*plugin, input, blockSize)), "");
        plugin->releaseResources();
    }
}

// Every parameter automated at random between blocks (fixed seed), on the plug-in and on the
// processor alike: the output is the processor's to the last bit. The host then saves the state,
// and a fresh instance given it holds exactly the saved values and saves exactly the same state.
TEST_P (Validator, RandomAutomationPlaysAsTheProcessorAndTheStateRestoresExactly)
{
    const auto& format = GetParam();
    constexpr int blockSize = 333;
    auto plugin = host.load (format, blockSize);
    ASSERT_NE (plugin, nullptr);
    auto reference = makeReference (blockSize);
    plugin->prepareToPlay (kSampleRate, blockSize);
    reference->prepareToPlay (kSampleRate, blockSize);

    const auto input = makeInput ((int) (2 * kSampleRate));
    juce::Random forReference (7), forPlugin (7);
    const auto expected = render (*reference, input, blockSize, kHostTempo, [&] (int) { automateAtRandom (*reference, forReference); });
    const auto actual = render (*plugin, input, blockSize, kHostTempo, [&] (int) { automateAtRandom (*plugin, forPlugin); });
    plugin->releaseResources();
    pumpMessages (100);
    EXPECT_EQ (describeFirstDifference (expected, actual), "");

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    auto restored = host.load (format, blockSize);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    pumpMessages (100);
    // The restored values reach the host with the plug-in's processing: one silent block.
    restored->prepareToPlay (kSampleRate, blockSize);
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    restored->processBlock (silence, midi);
    restored->releaseResources();
    pumpMessages (100);
    // The processor holds the values the automation left, on their steps; LV2 carries plain values,
    // which the host scales back to 0..1 in float (a last-bit difference).
    for (const auto& info : qv::kParameters)
        EXPECT_NEAR (findByName (*restored, info.name)->getValue(), findByName (*reference, info.name)->getValue(), isVst3 (format) ? 0.0 : 1.0e-6) << info.id;
    EXPECT_TRUE (pluginsOwnState (*restored, format) == pluginsOwnState (*plugin, format)) << "the restored plug-in saves another state";
}

// What a musician does while the audio plays: the editor opened, its zoom menu used and closed, the
// parameters moved from the message thread, and the host saving and restoring the state on a thread of
// its own, all while the audio thread processes. Nothing may crash or hang, and every block stays
// usable. The ThreadSanitizer build (QUORVEL_TSAN) runs this too, and fails on any data race.
TEST_P (Validator, ConcurrentEditorParametersAndStateWhileTheAudioThreadProcesses)
{
    const auto& format = GetParam();
    constexpr int blockSize = 256;
    auto plugin = host.load (format, blockSize);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (kSampleRate, blockSize);

    std::atomic<bool> stop { false }, saverStopped { false };
    std::atomic<int> blocks { 0 }, stateRoundTrips { 0 };
    juce::String firstUnusable;
    std::thread audio ([&] {
        const auto input = makeInput (blockSize * 64);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int n = 0; ! stop; ++n)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, (n % 64) * blockSize, blockSize);
            plugin->processBlock (block, midi);
            if (firstUnusable.isEmpty())
                firstUnusable = describeFirstUnusableSample (block);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    std::thread stateSaver ([&] {
        while (! stop)
        {
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            ++stateRoundTrips;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        saverStopped = true;
    });

    juce::Random random (3);
    for (int round = 0; round < 2; ++round)
    {
        OpenEditor editor (*plugin);
        for (int move = 0; move < 20; ++move)
        {
            for (const auto& info : qv::kParameters)
                if (juce::String (info.id) != "bypass")
                    findByName (*plugin, info.name)->setValueNotifyingHost (random.nextFloat());
            pumpMessages (20);
        }
        if (round == 0)
            editor.chooseMiddleItemOfContextMenu();
    }
    pumpMessages (200);
    stop = true;
    // A VST3 host's state calls take the message thread's lock: keep it turning until the saver stops.
    for (int waited = 0; ! saverStopped && waited < 10000; waited += 10)
        pumpMessages (10);
    audio.join();
    stateSaver.join();
    plugin->releaseResources();

    EXPECT_GT (blocks.load(), 50);
    EXPECT_GT (stateRoundTrips.load(), 5);
    EXPECT_EQ (firstUnusable, "");
    std::cout << format.name << ": " << blocks.load() << " blocks and " << stateRoundTrips.load() << " state round trips\n";
}
