#include "PluginProcessor.h"
#include "ParameterAccess.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void fillBlock (juce::AudioBuffer<float>& buffer, int block)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, (float) (0.6 * std::sin (0.013 * (block * kBlock + i) + ch)));
}

std::unique_ptr<QVProcessor> warmProcessor (int repeats, bool sync, bool bypass)
{
    auto p = std::make_unique<QVProcessor>();
    p->setRateAndBufferSizeDetails (kRate, kBlock);
    p->prepareToPlay (kRate, kBlock);

    setPlainValue (*p, "repeats", (float) repeats);
    setPlainValue (*p, "sync", sync ? 1.0f : 0.0f);

    // Fifteen seconds fill all ten voices' history at the default clock.
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < (int) (15.0 * kRate) / kBlock; ++b)
    {
        fillBlock (buffer, b);
        p->processBlock (buffer, midi);
    }

    setPlainValue (*p, "bypass", bypass ? 1.0f : 0.0f);
    return p;
}

// One iteration is one stereo block of 512 samples; items are sample frames.
// Arguments: repeats, sync (0/1), bypass (0/1).
void processBlock (benchmark::State& state)
{
    auto p = warmProcessor ((int) state.range (0), state.range (1) != 0, state.range (2) != 0);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    fillBlock (buffer, 0);

    for (auto _ : state)
    {
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
}

// The two engines alone on the same block, with fixed control values: the floor under processBlock.
void twoEnginesOnly (benchmark::State& state)
{
    const int repeats = (int) state.range (0);
    const double seconds = qv::ReverseEngine::bufferSeconds (0.5);
    auto engines = std::make_unique<qv::ReverseEngine[]> (2);
    engines[0].prepare (kRate);
    engines[1].prepare (kRate);

    juce::AudioBuffer<float> buffer (2, kBlock);
    for (int b = 0; b < (int) (15.0 * kRate) / kBlock; ++b)
    {
        fillBlock (buffer, b);
        for (int i = 0; i < kBlock; ++i)
            for (int ch = 0; ch < 2; ++ch)
                engines[(size_t) ch].process (buffer.getSample (ch, i), seconds, 1.0, repeats);
    }

    fillBlock (buffer, 0);
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.getWritePointer (ch)[i] = engines[(size_t) ch].process (buffer.getSample (ch, i), seconds, 1.0, repeats);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
}
} // namespace

// clang-format off
BENCHMARK (processBlock)->ArgNames ({ "repeats", "sync", "bypass" })
    ->Args ({ 1, 0, 0 })->Args ({ 10, 0, 0 })->Args ({ 10, 1, 0 })->Args ({ 10, 0, 1 })
    ->Unit (benchmark::kMicrosecond);
// clang-format on
BENCHMARK (twoEnginesOnly)->ArgNames ({ "repeats" })->Arg (1)->Arg (10)->Unit (benchmark::kMicrosecond);
