#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace qv
{
//==============================================================================
// The signal path of one channel: a slot ring written at a coarse, fluttering
// slot rate, read back as up to ten reversed voices and coloured on the way out.
// A plain value type that needs only the standard library; it never allocates.
class ReverseEngine
{
public:
    static constexpr int kSegmentSlots = 7520;
    static constexpr int kRingSegments = 16;
    static constexpr int kRingSlots = kSegmentSlots * kRingSegments;
    static constexpr int kMaxVoices = 10;

    struct SvfStage
    {
        double ic1eq = 0.0;
        double ic2eq = 0.0;
    };

    void prepare (double newSampleRate);
    float process (float in, double segmentSeconds, double speedRatio, int repeats);
    static double bufferSeconds (double clock);

    // State, public so that tests can observe it. Declaration order is part of the design.
    float ring[kRingSlots] {};
    double writePos = 0.0;
    double sampleRate = 48000.0;
    double outState = 0.0;
    double outCoeff = 0.0;
    SvfStage svf[4] {};
    double toneState = 0.0;
    std::uint32_t rngState = 22222;
    double flutter = 0.0;
    double voiceLp[kMaxVoices] {};
    double voiceGain[kMaxVoices] {};
    double gainCoeff = 0.0;
};
} // namespace qv

//==============================================================================
class QVProcessor : public juce::AudioProcessor
{
public:
    QVProcessor();
    ~QVProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout();

    // Index of the tempo division chosen by the clock control at this tempo, or -1.
    static int pickDivision (double clock, double bpm);

    static constexpr int kNumDivisions = 9;
    // Tempo divisions in quarter-note beats, longest first, with their labels.
    static constexpr double kDivBeats[kNumDivisions] = { 2.0, 1.5, 1.0, 0.75, 0.5, 0.375, 0.25, 0.1875, 0.125 };
    static constexpr const char* kDivLabels[kNumDivisions] = { "1/2", "1/4.", "1/4", "1/8.", "1/8", "1/16.", "1/16", "1/32.", "1/32" };

    juce::AudioProcessorValueTreeState apvts;
    int uiScale = 1;
    std::atomic<int> activeDivision { -1 };

private:
    qv::ReverseEngine engines[2];
    double logSecondsSmoothed = 0.0;
    double mixSmoothed = 0.5;
    double gainSmoothed = 1.0;
    double ratioSmoothed = 1.0;

    // The parameters' atomic plain values, looked up by id once at construction.
    std::atomic<float>* const mixValue;
    std::atomic<float>* const clockValue;
    std::atomic<float>* const speedValue;
    std::atomic<float>* const volumeValue;
    std::atomic<float>* const repeatsValue;
    std::atomic<float>* const syncValue;
    std::atomic<float>* const bypassValue;

    // Lets the unit tests read the smoothing state and the engines.
    friend struct QVProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QVProcessor)
};
