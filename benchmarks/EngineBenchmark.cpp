#include "PluginProcessor.h"
#include "ReferenceEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

// A second of noisy, saturating test input, reused in a loop.
const std::vector<float>& testInput()
{
    static const std::vector<float> input = [] {
        std::vector<float> samples (48000);
        std::uint32_t state = 12345;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            state = state * 747796405u + 2891336453u;
            const double noise = static_cast<double> (state >> 8) / 16777216.0 - 0.5;
            samples[i] = static_cast<float> (0.7 * std::sin (0.01 * static_cast<double> (i)) + 0.4 * noise);
        }
        return samples;
    }();
    return input;
}

// A prepared engine that has run long enough for all ten voices to read real history.
template <typename Engine>
std::unique_ptr<Engine> warmEngine (double segmentSeconds, int repeats)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (kRate);
    const auto& input = testInput();
    const auto warmUpCalls = static_cast<size_t> (11.0 * segmentSeconds * kRate) + 48000;
    for (size_t i = 0; i < warmUpCalls; ++i)
        engine->process (input[i % input.size()], segmentSeconds, 1.0, repeats);
    return engine;
}

// Nanoseconds per process call (one iteration is one call).
// Arguments: repeats, segment length in milliseconds.
template <typename Engine>
void processCall (benchmark::State& state)
{
    const int repeats = static_cast<int> (state.range (0));
    const double seconds = static_cast<double> (state.range (1)) / 1000.0;
    auto engine = warmEngine<Engine> (seconds, repeats);
    const auto& input = testInput();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (engine->process (input[i], seconds, 1.0, repeats));
        if (++i == input.size())
            i = 0;
    }
}

// One second of stereo audio at 48 kHz at ten repeats, as the processor drives the two
// engines. Kept out of line so that a profiler can be pointed at it alone.
template <typename Engine>
[[gnu::noinline]] void runStereoSecond (Engine& left, Engine& right, double seconds)
{
    const auto& input = testInput();
    for (size_t i = 0; i < input.size(); ++i)
    {
        benchmark::DoNotOptimize (left.process (input[i], seconds, 1.0, 10));
        benchmark::DoNotOptimize (right.process (-input[i], seconds, 1.0, 10));
    }
}

// The "realtime" counter is seconds of stereo audio processed per second.
// Argument: segment length in milliseconds.
template <typename Engine>
void stereoRealtime (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0)) / 1000.0;
    auto left = warmEngine<Engine> (seconds, 10);
    auto right = warmEngine<Engine> (seconds, 10);
    for (auto _ : state)
        runStereoSecond (*left, *right, seconds);
    state.counters["realtime"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void segmentArgs (benchmark::internal::Benchmark* b)
{
    for (const int repeats : { 1, 10 })
        for (const int millis : { 40, 2357 })
            b->Args ({ repeats, millis });
}

BENCHMARK_TEMPLATE (processCall, qv::ReverseEngine)->Apply (segmentArgs);
BENCHMARK_TEMPLATE (processCall, qvtest::ReferenceEngine)->Apply (segmentArgs);
BENCHMARK_TEMPLATE (stereoRealtime, qv::ReverseEngine)->Arg (40)->Arg (1337)->Arg (2357)->Unit (benchmark::kMillisecond);
BENCHMARK_TEMPLATE (stereoRealtime, qvtest::ReferenceEngine)->Arg (1337)->Unit (benchmark::kMillisecond);

// Cost of each library function the engine calls, on arguments in its working ranges.
template <double (*Function) (double)>
void libraryCall (benchmark::State& state)
{
    double x = 0.1234;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (Function (x));
        x += 1e-7;
    }
}

double callTanh (double x) { return std::tanh (x * 1.3); }
double callTan (double x) { return std::tan (x); }
double callExp (double x) { return std::exp (-x); }
double callLog (double x) { return std::log (x + 0.4); }
double callCos (double x) { return std::cos (x * 1.5707963267948966); }
double callFmodPosition (double x) { return std::fmod (x * 1.0e7, 7520.0); }
double callFmodOffset (double x) { return std::fmod (x * 1.0e5, 7520.0); }

BENCHMARK_TEMPLATE (libraryCall, callTanh);
BENCHMARK_TEMPLATE (libraryCall, callTan);
BENCHMARK_TEMPLATE (libraryCall, callExp);
BENCHMARK_TEMPLATE (libraryCall, callLog);
BENCHMARK_TEMPLATE (libraryCall, callCos);
BENCHMARK_TEMPLATE (libraryCall, callFmodPosition);
BENCHMARK_TEMPLATE (libraryCall, callFmodOffset);
} // namespace
