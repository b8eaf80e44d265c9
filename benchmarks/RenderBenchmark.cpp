// Real-time factor of a whole offline render, file reading and writing included:
// a 60-second stereo 24-bit file at 48 kHz through the effect at 10 repeats.

#include "Renderer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr double kInputSeconds = 60.0;
constexpr double kSampleRate = 48000.0;

void writeNoiseFile (const juce::File& file)
{
    const int length = static_cast<int> (kInputSeconds * kSampleRate);
    juce::AudioBuffer<float> audio (2, length);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), kSampleRate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, length);
}

void BM_RenderSixtySecondStereoFileAtTenRepeats (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::TemporaryFile input (".wav");
    const juce::TemporaryFile output (".wav");
    writeNoiseFile (input.getFile());

    const auto parsed = qvrender::parseCommandLine ({ input.getFile().getFullPathName(), output.getFile().getFullPathName(), "--repeats", "10" });
    for (auto _ : state)
        if (const auto result = qvrender::render (parsed.options); result.failed())
            state.SkipWithError (result.getErrorMessage().toRawUTF8());

    // Seconds of audio rendered per second of wall-clock time.
    state.counters["realtime_factor"] = benchmark::Counter (kInputSeconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_RenderSixtySecondStereoFileAtTenRepeats)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
} // namespace
