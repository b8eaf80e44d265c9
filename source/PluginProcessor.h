#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdint>

namespace qv
{
//==============================================================================
// What the parameters are: one entry each, in the order the host sees them. The processor's
// parameter layout, the editor, the renderer's options and the tests all read this table.
enum class ParameterKind
{
    continuous, // any value in range, on a grid of `step`
    whole,      // whole numbers from minimum to maximum
    toggle      // off (0) or on (1)
};

struct ParameterInfo
{
    const char* id; // never changes: saved states, sessions and automation know it by this
    const char* name;
    ParameterKind kind;
    float minimum;
    float maximum;
    float step; // 1 for the whole and toggle kinds
    float defaultValue;
    const char* help; // one line saying what it does, for command-line help

    // Where a plain value lies along the range, 0 to 1: a knob's position.
    constexpr float positionOf (float plain) const { return (plain - minimum) / (maximum - minimum); }
};

// Indices into kParameters. The four knobs are the first four, in the same order.
namespace param
{
enum Index : int
{
    mix,
    clock,
    speed,
    volume,
    repeats,
    sync,
    bypass,
    count
};
} // namespace param

inline constexpr ParameterInfo kParameters[param::count] = {
    { "mix", "Mix", ParameterKind::continuous, 0.0f, 1.0f, 0.001f, 0.5f, "dry to wet, on an equal-power curve" },
    { "clock", "Clock", ParameterKind::continuous, 0.0f, 1.0f, 0.001f, 0.5f, "segment length, from long to short" },
    { "speed", "Speed (semitones)", ParameterKind::whole, -12.0f, 12.0f, 1.0f, 0.0f, "pitch of the reversed segments in semitones" },
    { "volume", "Volume", ParameterKind::continuous, 0.0f, 1.0f, 0.001f, 0.87f, "output level from -40 dB to +6 dB, silent below 0.02" },
    { "repeats", "Repeats", ParameterKind::whole, 1.0f, 10.0f, 1.0f, 1.0f, "number of repeats" },
    { "sync", "Sync", ParameterKind::toggle, 0.0f, 1.0f, 1.0f, 0.0f, "lock the segment length to a division of the tempo" },
    { "bypass", "Bypass", ParameterKind::toggle, 0.0f, 1.0f, 1.0f, 0.0f, "pass the input through untouched" },
};

// The entry with this id, or nullptr.
const ParameterInfo* findParameter (const juce::String& id);

// What the values mean. A switch is on above one half; a count is its value truncated.
constexpr bool isOn (float switchValue) { return switchValue > 0.5f; }

// Volume: silent below this, otherwise 46 dB across the range, from -39.08 dB up to +6 dB at 1.
constexpr double kVolumeOffBelow = 0.02;
constexpr double volumeDecibels (double volume) { return 46.0 * volume - 40.0; }
double volumeGain (double volume);

// Playback speed of the reversed voices relative to the writing.
double speedRatio (double semitones);

// Slots per second that a clock setting gives when running free, before flutter.
double freeRunningSlotRate (double clock);

// The tempo division the clock readout names: the one the processor published, or, before it
// has published one, the division the clock's position points at among all nine.
int shownDivision (float clockPosition, int publishedDivision);

// The text the panel shows for a knob at a position 0..1 (see ParameterInfo::positionOf).
juce::String readoutText (param::Index knob, float position, bool syncOn, int division);
} // namespace qv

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
    static constexpr int kToneAnchors = 5;

    struct SvfStage
    {
        double ic1eq = 0.0;
        double ic2eq = 0.0;
    };

    ReverseEngine();

    void prepare (double newSampleRate);
    float process (float in, double segmentSeconds, double speedRatio, int repeats);
    // numSamples calls of the above in one go: wet[i] = process (in[i], segmentSeconds[i], speedRatio[i], repeats).
    void process (const float* in, float* wet, int numSamples, const double* segmentSeconds, const double* speedRatio, int repeats);
    // Both engines over the same controls, each exactly as its own process would run. While the two
    // keep the same time (every prepare and every call since construction went to both, as with the
    // processor's two channels), the work that depends only on that time is done once for both.
    static void processPair (ReverseEngine& first, ReverseEngine& second, const float* const (&in)[2], float* const (&wet)[2],
                             int numSamples, const double* segmentSeconds, const double* speedRatio, int repeats);
    static double bufferSeconds (double clock);

    // Ring index of a slot number: its non-negative residue modulo the ring length.
    static int ringIndex (std::int64_t slot);
    // Slot under a position: floor(x) as a 64-bit number. Positions too large for
    // 64 bits (or not numbers) saturate instead of overflowing.
    static std::int64_t slotAt (double position);
    // std::fmod (x, 7520): the part of x beyond its last whole segment, with x's sign.
    static double segmentRemainder (double x);

    // Ring indices of the slots that the ten voices read for voice 0's position:
    // voice k reads the slot under position - 7520 * k.
    static void voiceSlots (double position, int (&indices)[kMaxVoices]);

private:
    // Declaration order is part of the design.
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

    // Values derived from the fields above and kept only for speed: each holds
    // exactly the number its formula gives at run time, so the output is the same
    // to the bit as recomputing it on every call.
    double cachedSampleRate = 0.0;          // the sample rate the entries below belong to
    double voiceLpWeight[kMaxVoices] {};    // 1 - a of each voice's low-pass (entry 0 unused)
    double voiceTarget[kMaxVoices] {};      // gain of each voice while it is within the count
    double logToneSeconds[kToneAnchors] {}; // ln of the tone table's segment lengths
    double logToneHz[kToneAnchors] {};      // ln of the tone table's cutoffs
    double segmentKeySeconds = 0.0;         // segment length the next two were made for
    double nominalSlotRate = 0.0;           // 7520 / segment length
    double toneWeight = 0.0;                // 1 - a of the tone low-pass for that length
    double aaKeyHz = 0.0;                   // anti-alias cutoff the values below were made for
    double aaG = 0.0;                       // tan of the prewarped cutoff
    double aaDenominator[4] {};             // (k + g) * g + 1 of each stage

    // What one call works out from its controls and the engine's time (the random generator, the
    // flutter, the write position and the voice gains) before it touches the signal: the slots to
    // write, where the voices read, and the colouring chain's coefficients and noise. Two engines
    // that keep the same time work out the same step from the same controls. advance fills in
    // every field that the signal path reads.
    struct Step
    {
        std::int64_t firstSlot; // slots written by this call: firstSlot to lastSlot,
        std::int64_t lastSlot;  // none when firstSlot > lastSlot
        int slotsA[kMaxVoices]; // ring index of each voice's read point A...
        int slotsB[kMaxVoices]; // ...and of B, in the crossfade zone only
        bool crossfade;
        double weightA; // cos and sin of the crossfade
        double weightB;
        bool heard[kMaxVoices]; // false for a voice that has faded out and is skipped
        double toneWeight;      // 1 - a of the tone low-pass
        double g;               // the anti-alias stages' tan of the prewarped cutoff...
        double denominator[4];  // ...and (k + g) * g + 1 of each stage
        double noise;
    };

    void refreshCachedValues();
    void updateSegmentValues (double segmentSeconds);
    void updateAntiAlias (double slotRate);
    void advance (double segmentSeconds, double speedRatio, int repeats, Step& step);
    bool keepsTimeWith (const ReverseEngine& other) const;
    void followTime (const ReverseEngine& timeKeeper);

    // The signal state of the engines in a run, held outside them while the run lasts: a double
    // per value for one engine, or the two engines' values side by side in the lanes of a vector.
    template <typename Value>
    struct Signals
    {
        Value voiceLp[kMaxVoices];
        Value toneState;
        Value ic1eq[4];
        Value ic2eq[4];
        Value outState;
        Value outCoeff;
    };

    template <std::size_t Channels, typename Value>
    static Value signalStep (ReverseEngine* const (&engines)[Channels], Signals<Value>& signals, const float (&in)[Channels], const Step& step);

    template <std::size_t Channels>
    static void run (ReverseEngine* const (&engines)[Channels], const float* const (&in)[Channels], float* const (&wet)[Channels],
                     int numSamples, const double* segmentSeconds, const double* speedRatio, int repeats);

    // Lets the unit tests set and compare the state above.
    friend struct ReverseEngineTestAccess;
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

    // A parameter's plain value as the program reads it. A host can set a parameter to a value
    // that is not a finite number; it then reads as the parameter's default, so that no smoother,
    // count or readout takes it in, until the host sets a number again.
    class ParameterValue
    {
    public:
        ParameterValue (const juce::AudioProcessorValueTreeState& state, const juce::String& id);
        ParameterValue (const juce::AudioProcessorValueTreeState& state, qv::param::Index index);

        float load() const noexcept
        {
            const float value = raw->load();
            return std::isfinite (value) ? value : fallback;
        }

    private:
        const std::atomic<float>* raw;
        float fallback;
    };

    juce::AudioProcessorValueTreeState apvts;
    // Atomic: a plug-in host may save or load the state on a thread of its own while the editor,
    // on the message thread, reads and changes the zoom.
    std::atomic<int> uiScale { 1 };
    std::atomic<int> activeDivision { -1 };

private:
    qv::ReverseEngine engines[2];
    double logSecondsSmoothed = 0.0;
    double mixSmoothed = 0.5;
    double gainSmoothed = 1.0;
    double ratioSmoothed = 1.0;
    // False after a prepareToPlay whose sample rate is not a positive number: the effect is
    // silent, and neither the engines nor the smoothers run, until a usable rate arrives.
    bool sampleRateUsable = true;

    // The parameters' plain values, looked up by id once at construction.
    const ParameterValue mixValue;
    const ParameterValue clockValue;
    const ParameterValue speedValue;
    const ParameterValue volumeValue;
    const ParameterValue repeatsValue;
    const ParameterValue syncValue;
    const ParameterValue bypassValue;

    // Lets the unit tests read the smoothing state and the engines.
    friend struct QVProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QVProcessor)
};
