// The editor's message-thread cost: an idle 30 Hz tick, a tick that redraws the canvas, and one
// paint of the whole window at each zoom factor.

#include "Editor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// The editor needs JUCE's message manager; it lives until the program ends.
void initialiseJuce()
{
    static juce::ScopedJuceInitialiser_GUI juce;
}

struct EditorUnderTest
{
    explicit EditorUnderTest (int zoom)
    {
        initialiseJuce();
        processor->uiScale = zoom;
        editor = std::make_unique<QVEditor> (*processor);
        editor->timerCallback();
    }

    std::unique_ptr<QVProcessor> processor = std::make_unique<QVProcessor>();
    std::unique_ptr<QVEditor> editor;
};

void BM_EditorIdleTick (benchmark::State& state)
{
    EditorUnderTest ui (1);
    for (auto _ : state)
        ui.editor->timerCallback();
}
BENCHMARK (BM_EditorIdleTick);

void BM_EditorRedrawTick (benchmark::State& state)
{
    EditorUnderTest ui (1);
    auto& mix = *ui.processor->apvts.getRawParameterValue ("mix");
    bool high = false;
    for (auto _ : state)
    {
        high = ! high;
        mix = high ? 0.7f : 0.3f;
        ui.editor->timerCallback();
    }
}
BENCHMARK (BM_EditorRedrawTick)->Unit (benchmark::kMicrosecond);

void BM_EditorPaint (benchmark::State& state)
{
    EditorUnderTest ui (static_cast<int> (state.range (0)));
    juce::Image window (juce::Image::ARGB, ui.editor->getWidth(), ui.editor->getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (window);
        ui.editor->paint (g);
        benchmark::DoNotOptimize (window.getPixelData());
    }
}
BENCHMARK (BM_EditorPaint)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMicrosecond);
} // namespace
