#include "PluginProcessor.h"
#include "Editor.h"
#include "StateGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

//==============================================================================
// qv::ReverseEngine
//==============================================================================
namespace qv
{
namespace
{
// pi appears at three precisions, and each is part of the sound: the filter formulas were designed
// with these roundings, so writing pi more (or less) exactly would move the output's last bits.
constexpr double kPi14 = 3.14159265358979;     // pi to 14 decimals: anti-alias prewarp, 12 kHz smoother
constexpr double kTwoPi = 6.2831853;           // 2 pi to 7 decimals: the voice and tone low-passes
constexpr double kHalfPi = 1.5707963267948966; // pi / 2 to double precision: the equal-power curves

constexpr double kSlotsPerSegment = ReverseEngine::kSegmentSlots;
constexpr double kCrossfadeStart = 0.87;  // the crossfade takes the last 13 % of each segment
constexpr double kCrossfadeLength = 0.13; // 1 - kCrossfadeStart, as written in the formula
constexpr double kSilentGain = 1e-4;      // a fading voice is dropped below this

// Input: saturated by tanh (1.3 x) / 1.3, then quantised to steps of 1/512 (= 0.001953125).
constexpr double kSaturationDrive = 1.3;
constexpr float kQuantiseSteps = 512.0f;
constexpr float kQuantiseStep = 0.001953125f;

// Flutter: a one-pole low-pass of uniform noise, f = 0.99995 f + 2e-5 u, so the slot rate wanders
// by a few parts in ten thousand.
constexpr double kFlutterKeep = 0.99995;
constexpr double kFlutterDrive = 2e-5;

// Voice k is low-passed at 16000 x 0.88^k Hz and, from voice 2 on, plays at 0.72^(k - 1) of voice 0.
constexpr double kVoiceCutoffHz = 16000.0;
constexpr double kVoiceCutoffFalloff = 0.88;
constexpr double kVoiceGainFalloff = 0.72;
constexpr double kVoiceGainSeconds = 0.015; // time constant of the voices' gain glides

// Anti-alias cutoff: 0.87 x the slot rate, kept between 300 Hz and 0.45 x the sample rate.
constexpr double kAntiAliasShare = 0.87;
constexpr double kAntiAliasLowestHz = 300.0;
constexpr double kAntiAliasHighestShare = 0.45;

// Damping 1 / Q of the four anti-alias stages (8th-order Butterworth pole pairs: 2 sin ((2k + 1) pi / 16), k = 3 down to 0).
constexpr double kStageDamping[4] = { 1.9615535504119261, 1.662952738883161, 1.1111358030178449, 0.39017995099339814 };

// Output: a 12 kHz one-pole smoother (-2 pi 12000 / sampleRate in its exponent), a fixed gain and
// uniform noise of +-5e-4.
constexpr double kSmootherRadiansPerSecond = 2.0 * kPi14 * 12000.0; // 75398.22368615496
constexpr double kOutputGain = 1.35;
constexpr double kNoiseLevel = 5e-4;

// The five anchors of the clock curve and of the tone low-pass: segment lengths in seconds (the
// clock runs through them in steps of 0.25) and the tone cutoff at each, in Hz.
constexpr double kAnchorSeconds[ReverseEngine::kToneAnchors] = { 2.3565, 2.1491, 1.3371, 0.5882, 0.416 };
constexpr double kToneHz[ReverseEngine::kToneAnchors] = { 440.0, 490.0, 560.0, 1900.0, 20000.0 };
constexpr double kLongestSeconds = kAnchorSeconds[0];
constexpr double kShortestSeconds = kAnchorSeconds[ReverseEngine::kToneAnchors - 1];

// The linear congruential generator of the flutter and the noise (Numerical Recipes' constants).
std::uint32_t nextRandom (std::uint32_t state) { return state * 1664525u + 1013904223u; }

// Quantises one input sample: saturate, narrow to float, round to a step of 1/512.
float quantise (float in)
{
    const double saturated = std::tanh (static_cast<double> (in) * kSaturationDrive) / kSaturationDrive;
    return std::floor (static_cast<float> (saturated) * kQuantiseSteps + 0.5f) * kQuantiseStep;
}

// True when the two doubles are the same bit pattern: a zero and a negative zero differ, and a
// not-a-number equals itself.
bool sameBits (double a, double b)
{
    std::uint64_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

// Two channels side by side in one vector: each operation works on both lanes at once and rounds
// each lane exactly as the same operation on a double (the build forbids fused multiply-add).
typedef double TwoLanes __attribute__ ((vector_size (2 * sizeof (double))));

// What holds one value per channel.
template <std::size_t Channels>
struct LanesFor;
template <>
struct LanesFor<1>
{
    using Type = double;
};
template <>
struct LanesFor<2>
{
    using Type = TwoLanes;
};

double laneOf (double values, std::size_t) { return values; }
double laneOf (TwoLanes values, std::size_t lane) { return values[lane]; }
void setLane (double& values, std::size_t, double value) { values = value; }
void setLane (TwoLanes& values, std::size_t lane, double value) { values[lane] = value; }

// The read offset of a voice behind the write position, in [0, 7520).
double readOffset (double slots)
{
    double offset = ReverseEngine::segmentRemainder (slots);
    if (offset < 0.0)
        offset += kSlotsPerSegment;
    return offset;
}
} // namespace

ReverseEngine::ReverseEngine()
{
    // Only the logarithms of the tone anchors are used, so those are taken once here.
    for (int i = 0; i < kToneAnchors; ++i)
    {
        logToneSeconds[i] = std::log (kAnchorSeconds[i]);
        logToneHz[i] = std::log (kToneHz[i]);
    }
    refreshCachedValues();
}

double ReverseEngine::bufferSeconds (double clock)
{
    if (clock <= 0.0)
        return kLongestSeconds;
    if (clock >= 1.0)
        return kShortestSeconds;

    // Log-linear between the anchors, a quarter of the clock's range apart.
    const int i = clock <= 0.25 ? 0 : clock <= 0.5 ? 1
                                  : clock <= 0.75  ? 2
                                                   : 3;
    const double t = (clock - 0.25 * i) / 0.25;
    return std::exp ((1.0 - t) * std::log (kAnchorSeconds[i]) + t * std::log (kAnchorSeconds[i + 1]));
}

int ReverseEngine::ringIndex (std::int64_t slot)
{
    // Slot numbers are almost always non-negative; the second remainder only
    // matters for the negative ones read just after a prepare.
    if (slot >= 0)
        return static_cast<int> (slot % kRingSlots);
    return static_cast<int> (((slot % kRingSlots) + kRingSlots) % kRingSlots);
}

std::int64_t ReverseEngine::slotAt (double position)
{
    constexpr double limit = 4.0e18; // far beyond any real position, well inside 64 bits
    if (position >= -limit && position <= limit)
    {
        // floor, done inline: truncate, then step down for negative fractions.
        auto slot = static_cast<std::int64_t> (position);
        if (static_cast<double> (slot) > position)
            --slot;
        return slot;
    }
    if (position > limit)
        return static_cast<std::int64_t> (limit);
    if (position < -limit)
        return -static_cast<std::int64_t> (limit);
    return 0;
}

double ReverseEngine::segmentRemainder (double x)
{
    // Equal to std::fmod (x, 7520) bit for bit, sign of zero included, but without the
    // library call. Below 2^53 every step is exact. The double nearest 1/7520 lies above
    // it, so the whole-segment count q is never too small, at most one too large; 7520 * q
    // is an exact integer, and each difference is a multiple of x's last bit no larger
    // than x, so representable.
    constexpr double exactLimit = 0x1p53;
    const double magnitude = std::abs (x);
    if (! (magnitude < exactLimit))
        return std::fmod (x, kSlotsPerSegment); // huge or not finite

    const auto q = static_cast<std::int64_t> (magnitude * (1.0 / kSlotsPerSegment));
    double r = magnitude - kSlotsPerSegment * static_cast<double> (q);
    if (r < 0.0)
        r += kSlotsPerSegment;
    return std::signbit (x) ? -r : r;
}

void ReverseEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    outCoeff = 1.0 - std::exp (-kSmootherRadiansPerSecond / sampleRate);
    gainCoeff = 1.0 - std::exp (-1.0 / (sampleRate * kVoiceGainSeconds));
    writePos = 0.0;
    outState = 0.0;
    for (auto& slot : ring)
        slot = 0.0f;
    for (int k = 0; k < kMaxVoices; ++k)
    {
        voiceLp[k] = 0.0;
        voiceGain[k] = k == 0 ? 1.0 : 0.0;
    }

    // The tone and anti-alias filters run on across a prepare. One whose state is not a finite
    // number would never recover from it and would silence the engine for good, so it starts
    // again from rest.
    if (! std::isfinite (toneState))
        toneState = 0.0;
    for (auto& stage : svf)
        if (! (std::isfinite (stage.ic1eq) && std::isfinite (stage.ic2eq)))
            stage = {};

    refreshCachedValues();
}

void ReverseEngine::refreshCachedValues()
{
    cachedSampleRate = sampleRate;
    for (int k = 0; k < kMaxVoices; ++k)
    {
        const double a = std::exp (std::pow (kVoiceCutoffFalloff, k) * kVoiceCutoffHz * -kTwoPi / sampleRate);
        voiceLpWeight[k] = 1.0 - a;
        voiceTarget[k] = k < 2 ? 1.0 : std::pow (kVoiceGainFalloff, k - 1);
    }
    // Not-a-number keys never match, so the next call recomputes both.
    segmentKeySeconds = std::numeric_limits<double>::quiet_NaN();
    aaKeyHz = std::numeric_limits<double>::quiet_NaN();
}

void ReverseEngine::voiceSlots (double position, int (&indices)[kMaxVoices])
{
    // From 9 segments on (and below 2^53) position - 7520 * k is exact for every voice,
    // so its slot is voice 0's slot minus 7520 * k and one floor serves all ten.
    constexpr double shiftableFrom = kSlotsPerSegment * (kMaxVoices - 1);
    if (position >= shiftableFrom && position < 0x1p53)
    {
        const int first = ringIndex (slotAt (position));
        for (int k = 0; k < kMaxVoices; ++k)
        {
            const int index = first - kSegmentSlots * k;
            indices[k] = index < 0 ? index + kRingSlots : index;
        }
        return;
    }
    for (int k = 0; k < kMaxVoices; ++k)
        indices[k] = ringIndex (slotAt (position - kSlotsPerSegment * k));
}

void ReverseEngine::updateSegmentValues (double segmentSeconds)
{
    segmentKeySeconds = segmentSeconds;
    nominalSlotRate = kSlotsPerSegment / segmentSeconds;

    // Tone cutoff: log-log interpolation between the anchors, clamped to their range.
    const double s = std::min (kLongestSeconds, std::max (kShortestSeconds, segmentSeconds));
    const double ls = std::log (s);
    int c = 3;
    for (int i = 0; i < 3; ++i)
        if (ls >= logToneSeconds[i + 1])
        {
            c = i;
            break;
        }
    const double t = (logToneSeconds[c] - ls) / (logToneSeconds[c] - logToneSeconds[c + 1]);
    const double toneHz = std::exp ((1.0 - t) * logToneHz[c] + t * logToneHz[c + 1]);
    toneWeight = 1.0 - std::exp (toneHz * -kTwoPi / sampleRate);
}

void ReverseEngine::updateAntiAlias (double slotRate)
{
    // The cutoff tracks the slot rate; its prewarped gain is reused while the cutoff
    // stays pinned at the same value.
    const double fAA = std::min (kAntiAliasHighestShare * sampleRate, std::max (kAntiAliasLowestHz, kAntiAliasShare * slotRate));
    if (fAA == aaKeyHz)
        return;
    aaG = std::tan (fAA * kPi14 / sampleRate);
    for (int stage = 0; stage < 4; ++stage)
        aaDenominator[stage] = (kStageDamping[stage] + aaG) * aaG + 1.0;
    aaKeyHz = fAA;
}

void ReverseEngine::advance (double segmentSeconds, double speedRatio, int repeats, Step& step)
{
    if (! (sampleRate == cachedSampleRate))
        refreshCachedValues();
    // The nominal slot rate and the tone cutoff depend only on the segment length, which
    // stays the same from call to call except while it glides.
    if (! (segmentSeconds == segmentKeySeconds))
        updateSegmentValues (segmentSeconds);

    // Write path: the flutter moves the slot rate, which moves the write position.
    rngState = nextRandom (rngState);
    const double u = static_cast<double> (rngState >> 8) * 0x1p-23 - 1.0;
    flutter = kFlutterKeep * flutter + kFlutterDrive * u;

    const double slotRate = nominalSlotRate * (1.0 + flutter);
    const double oldPos = writePos;
    const double newPos = slotRate / sampleRate + oldPos;
    writePos = newPos;

    step.lastSlot = slotAt (newPos);
    step.firstSlot = slotAt (oldPos) + 1;
    // Every crossed slot gets the same value, so when more than a whole ring is crossed
    // only the last ring's worth of slots needs writing.
    if (step.lastSlot - step.firstSlot >= kRingSlots)
        step.firstSlot = step.lastSlot - (kRingSlots - 1);

    // Read points: the same offset behind the new write position for every voice, one segment apart.
    const double p = segmentRemainder (newPos) / kSlotsPerSegment;
    const double d1 = readOffset ((1.0 + speedRatio) * p * kSlotsPerSegment);
    voiceSlots (newPos - d1, step.slotsA);
    step.crossfade = p > kCrossfadeStart;
    if (step.crossfade)
    {
        // Crossfade zone: move from read point A to B, whose restarts line up with the
        // end of the segment, on an equal-power curve.
        const double x = (p - kCrossfadeStart) / kCrossfadeLength;
        const double d2 = readOffset ((p - 1.0) * (1.0 + speedRatio) * kSlotsPerSegment);
        voiceSlots (newPos - d2, step.slotsB);
        step.weightA = std::cos (kHalfPi * x);
        step.weightB = std::sin (kHalfPi * x);
    }

    // Voices below the count head for their own gain, the others for silence, and are
    // skipped once they have faded out.
    const int count = repeats < 1 ? 1 : repeats > kMaxVoices ? kMaxVoices
                                                             : repeats;
    for (int k = 0; k < count; ++k)
    {
        voiceGain[k] = (voiceTarget[k] - voiceGain[k]) * gainCoeff + voiceGain[k];
        step.heard[k] = true;
    }
    for (int k = count; k < kMaxVoices; ++k)
    {
        voiceGain[k] = (0.0 - voiceGain[k]) * gainCoeff + voiceGain[k];
        step.heard[k] = ! (voiceGain[k] < kSilentGain);
    }

    updateAntiAlias (slotRate);
    step.toneWeight = toneWeight;
    step.g = aaG;
    for (int stage = 0; stage < 4; ++stage)
        step.denominator[stage] = aaDenominator[stage];

    rngState = nextRandom (rngState);
    const double w = static_cast<double> (rngState >> 9) * 0x1p-22 - 1.0;
    step.noise = w * kNoiseLevel;
}

bool ReverseEngine::keepsTimeWith (const ReverseEngine& other) const
{
    // Compared bit for bit: a zero of the other sign would not give the same output.
    if (! (sameBits (writePos, other.writePos) && sameBits (sampleRate, other.sampleRate) && sameBits (flutter, other.flutter)
           && rngState == other.rngState && sameBits (gainCoeff, other.gainCoeff)))
        return false;
    for (int k = 0; k < kMaxVoices; ++k)
        if (! sameBits (voiceGain[k], other.voiceGain[k]))
            return false;
    return true;
}

void ReverseEngine::followTime (const ReverseEngine& timeKeeper)
{
    writePos = timeKeeper.writePos;
    rngState = timeKeeper.rngState;
    flutter = timeKeeper.flutter;
    std::copy (std::begin (timeKeeper.voiceGain), std::end (timeKeeper.voiceGain), std::begin (voiceGain));

    // The values derived from the time and the controls, so that the next call finds them current.
    cachedSampleRate = timeKeeper.cachedSampleRate;
    std::copy (std::begin (timeKeeper.voiceLpWeight), std::end (timeKeeper.voiceLpWeight), std::begin (voiceLpWeight));
    std::copy (std::begin (timeKeeper.voiceTarget), std::end (timeKeeper.voiceTarget), std::begin (voiceTarget));
    segmentKeySeconds = timeKeeper.segmentKeySeconds;
    nominalSlotRate = timeKeeper.nominalSlotRate;
    toneWeight = timeKeeper.toneWeight;
    aaKeyHz = timeKeeper.aaKeyHz;
    aaG = timeKeeper.aaG;
    std::copy (std::begin (timeKeeper.aaDenominator), std::end (timeKeeper.aaDenominator), std::begin (aaDenominator));
}

// The engines' signal paths, one lane each: the input goes into the ring first, so a slot written
// by this call can be read by it; then the voices are read and summed, and the sum is coloured.
// The first engine keeps the time: its voice gains and low-pass weights are every engine's.
template <std::size_t Channels, typename Value>
Value ReverseEngine::signalStep (ReverseEngine* const (&engines)[Channels], Signals<Value>& signals, const float (&in)[Channels], const Step& step)
{
    const auto& timeKeeper = *engines[0];

    if (step.firstSlot <= step.lastSlot)
    {
        for (std::size_t ch = 0; ch < Channels; ++ch)
        {
            const float q = quantise (in[ch]);
            for (auto j = step.firstSlot; j <= step.lastSlot; ++j)
                engines[ch]->ring[ringIndex (j)] = q;
        }
    }

    const auto ringValues = [&engines] (int index) {
        Value values {};
        for (std::size_t ch = 0; ch < Channels; ++ch)
            setLane (values, ch, static_cast<double> (engines[ch]->ring[index]));
        return values;
    };

    // Voice 0 is always heard and is not filtered.
    Value sum {};
    for (int k = 0; k < kMaxVoices; ++k)
    {
        if (! step.heard[k])
            continue; // faded out: nothing is read and its low-pass state is kept

        Value v = ringValues (step.slotsA[k]);
        if (step.crossfade)
            v = v * step.weightA + ringValues (step.slotsB[k]) * step.weightB;

        Value y = v;
        if (k > 0)
        {
            signals.voiceLp[k] = (v - signals.voiceLp[k]) * timeKeeper.voiceLpWeight[k] + signals.voiceLp[k];
            y = signals.voiceLp[k];
        }
        sum = timeKeeper.voiceGain[k] * y + sum;
    }

    signals.toneState = (sum - signals.toneState) * step.toneWeight + signals.toneState;

    // Anti-alias low-pass, at the cutoff of this call's slot rate.
    Value x = signals.toneState;
    for (int stage = 0; stage < 4; ++stage)
    {
        const Value bp = ((x - signals.ic2eq[stage]) * step.g + signals.ic1eq[stage]) / step.denominator[stage];
        const Value lp = step.g * bp + signals.ic2eq[stage];
        signals.ic1eq[stage] = 2.0 * bp - signals.ic1eq[stage];
        signals.ic2eq[stage] = 2.0 * lp - signals.ic2eq[stage];
        x = lp;
    }

    signals.outState = (x - signals.outState) * signals.outCoeff + signals.outState;
    return step.noise + signals.outState * kOutputGain;
}

// The first engine keeps the time for all of them: it works out each call's step once, and every
// engine's signal runs through it, in a lane of its own.
template <std::size_t Channels>
void ReverseEngine::run (ReverseEngine* const (&engines)[Channels], const float* const (&in)[Channels], float* const (&wet)[Channels],
                         int numSamples, const double* segmentSeconds, const double* speedRatio, int repeats)
{
    using Value = typename LanesFor<Channels>::Type;
    auto& timeKeeper = *engines[0];

    Signals<Value> signals;
    for (std::size_t ch = 0; ch < Channels; ++ch)
    {
        const auto& e = *engines[ch];
        for (int k = 0; k < kMaxVoices; ++k)
            setLane (signals.voiceLp[k], ch, e.voiceLp[k]);
        setLane (signals.toneState, ch, e.toneState);
        for (int stage = 0; stage < 4; ++stage)
        {
            setLane (signals.ic1eq[stage], ch, e.svf[stage].ic1eq);
            setLane (signals.ic2eq[stage], ch, e.svf[stage].ic2eq);
        }
        setLane (signals.outState, ch, e.outState);
        setLane (signals.outCoeff, ch, e.outCoeff);
    }

    for (int i = 0; i < numSamples; ++i)
    {
        Step step;
        timeKeeper.advance (segmentSeconds[i], speedRatio[i], repeats, step);
        float input[Channels];
        for (std::size_t ch = 0; ch < Channels; ++ch)
            input[ch] = in[ch][i];
        const Value out = signalStep (engines, signals, input, step);
        for (std::size_t ch = 0; ch < Channels; ++ch)
            wet[ch][i] = static_cast<float> (laneOf (out, ch));
    }

    for (std::size_t ch = 0; ch < Channels; ++ch)
    {
        auto& e = *engines[ch];
        for (int k = 0; k < kMaxVoices; ++k)
            e.voiceLp[k] = laneOf (signals.voiceLp[k], ch);
        e.toneState = laneOf (signals.toneState, ch);
        for (int stage = 0; stage < 4; ++stage)
        {
            e.svf[stage].ic1eq = laneOf (signals.ic1eq[stage], ch);
            e.svf[stage].ic2eq = laneOf (signals.ic2eq[stage], ch);
        }
        e.outState = laneOf (signals.outState, ch);
        if (ch > 0)
            e.followTime (timeKeeper);
    }
}

void ReverseEngine::process (const float* in, float* wet, int numSamples, const double* segmentSeconds, const double* speedRatio, int repeats)
{
    ReverseEngine* const engines[1] { this };
    run<1> (engines, { in }, { wet }, numSamples, segmentSeconds, speedRatio, repeats);
}

void ReverseEngine::processPair (ReverseEngine& first, ReverseEngine& second, const float* const (&in)[2], float* const (&wet)[2],
                                 int numSamples, const double* segmentSeconds, const double* speedRatio, int repeats)
{
    if (first.keepsTimeWith (second))
    {
        ReverseEngine* const engines[2] { &first, &second };
        run<2> (engines, in, wet, numSamples, segmentSeconds, speedRatio, repeats);
        return;
    }

    // Their times have parted (one engine ran alone for a while): each keeps its own.
    first.process (in[0], wet[0], numSamples, segmentSeconds, speedRatio, repeats);
    second.process (in[1], wet[1], numSamples, segmentSeconds, speedRatio, repeats);
}

float ReverseEngine::process (float in, double segmentSeconds, double speedRatio, int repeats)
{
    float wet = 0.0f;
    process (&in, &wet, 1, &segmentSeconds, &speedRatio, repeats);
    return wet;
}
} // namespace qv

//==============================================================================
// Parameters
//==============================================================================
namespace qv
{
const ParameterInfo* findParameter (const juce::String& id)
{
    for (const auto& info : kParameters)
        if (id == info.id)
            return &info;
    return nullptr;
}

double volumeGain (double volume)
{
    return volume < kVolumeOffBelow ? 0.0 : std::pow (10.0, volumeDecibels (volume) / 20.0);
}

double speedRatio (double semitones)
{
    return std::pow (2.0, semitones / 12.0);
}

double freeRunningSlotRate (double clock)
{
    return kSlotsPerSegment / ReverseEngine::bufferSeconds (clock);
}

int shownDivision (float clockPosition, int publishedDivision)
{
    const auto lastDivision = QVProcessor::kNumDivisions - 1;
    const auto k = publishedDivision >= 0 ? publishedDivision
                                          : static_cast<int> (std::lround (clockPosition * static_cast<float> (lastDivision)));
    return juce::jlimit (0, lastDivision, k);
}

namespace
{
juce::String signedNumber (long n)
{
    return n > 0 ? "+" + juce::String (n) : juce::String (n);
}

// Sync on: the tempo division. Otherwise the nominal slot rate in kHz: whole kilohertz from
// 9950 Hz up, one decimal below (halves rounded up, so never more than 9.9).
juce::String clockText (float position, bool syncOn, int division)
{
    if (syncOn)
        return QVProcessor::kDivLabels[shownDivision (position, division)];

    const double rate = freeRunningSlotRate (static_cast<double> (position));
    if (rate >= 9950.0)
        return juce::String (std::lround (rate / 1000.0)) + "K";

    const auto tenths = static_cast<long> (std::floor (rate / 100.0 + 0.5));
    return juce::String (tenths / 10) + "." + juce::String (tenths % 10) + "K";
}
} // namespace

juce::String readoutText (param::Index knob, float position, bool syncOn, int division)
{
    switch (knob)
    {
        case param::mix:
            return juce::String (std::lroundf (position * 100.0f)) + "%";
        case param::clock:
            return clockText (position, syncOn, division);
        case param::speed:
        {
            const auto& speed = kParameters[param::speed];
            return signedNumber (std::lroundf (position * (speed.maximum - speed.minimum)) + static_cast<long> (speed.minimum));
        }
        case param::volume:
            // Compared in float, so a volume of exactly 0.02 reads -39 (the gain, compared in
            // double, is already silent there).
            if (position < static_cast<float> (kVolumeOffBelow))
                return "OFF";
            return signedNumber (std::lround (volumeDecibels (static_cast<double> (position))));
        case param::repeats:
        case param::sync:
        case param::bypass:
        case param::count:
            break;
    }
    return {};
}
} // namespace qv

//==============================================================================
// QVProcessor
//==============================================================================
QVProcessor::QVProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", makeParameterLayout()),
      mixValue (apvts, qv::param::mix),
      clockValue (apvts, qv::param::clock),
      speedValue (apvts, qv::param::speed),
      volumeValue (apvts, qv::param::volume),
      repeatsValue (apvts, qv::param::repeats),
      syncValue (apvts, qv::param::sync),
      bypassValue (apvts, qv::param::bypass)
{
}

QVProcessor::ParameterValue::ParameterValue (const juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : raw (state.getRawParameterValue (id))
{
    const auto* parameter = state.getParameter (id);
    jassert (raw != nullptr && parameter != nullptr);
    fallback = parameter->convertFrom0to1 (parameter->getDefaultValue());
}

QVProcessor::ParameterValue::ParameterValue (const juce::AudioProcessorValueTreeState& state, qv::param::Index index)
    : ParameterValue (state, qv::kParameters[index].id)
{
}

QVProcessor::~QVProcessor() = default;

namespace
{
// A count: JUCE's int parameter, which hosts are told steps in whole numbers (VST3 step count, an
// LV2 integer property) rather than being left to draw and automate it as a continuous slider. Its
// normalised values, text and state stay the int parameter's.
class WholeNumberParameter : public juce::AudioParameterInt
{
public:
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout QVProcessor::makeParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    for (const auto& info : qv::kParameters)
    {
        // Plain string ids with no version hint.
        const juce::ParameterID id { info.id, 0 };
        switch (info.kind)
        {
            case qv::ParameterKind::continuous:
                params.push_back (std::make_unique<juce::AudioParameterFloat> (
                    id, info.name, juce::NormalisableRange<float> (info.minimum, info.maximum, info.step), info.defaultValue));
                break;
            case qv::ParameterKind::whole:
                params.push_back (std::make_unique<WholeNumberParameter> (
                    id, info.name, static_cast<int> (info.minimum), static_cast<int> (info.maximum), static_cast<int> (info.defaultValue)));
                break;
            case qv::ParameterKind::toggle:
                params.push_back (std::make_unique<juce::AudioParameterBool> (id, info.name, qv::isOn (info.defaultValue)));
                break;
        }
    }

    return { params.begin(), params.end() };
}

const juce::String QVProcessor::getName() const { return "QUORVEL"; }

namespace
{
// A sample rate the engines and the smoothers can run at.
bool isUsableSampleRate (double sampleRate) { return std::isfinite (sampleRate) && sampleRate > 0.0; }

// Every sample that is not a finite number becomes 0; the others keep their bits. Written as a
// select rather than a branch, so that it costs next to nothing.
void silenceNonFinite (float* samples, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
}

// A mixed sample narrowed to float. Input near the largest float, amplified, would overflow to
// infinity; it stops at the largest float instead. Every other value narrows as it always has.
float narrowWithoutOverflow (double sample)
{
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float> (std::min (largest, std::max (-largest, sample)));
}
} // namespace

void QVProcessor::prepareToPlay (double sampleRate, int)
{
    sampleRateUsable = isUsableSampleRate (sampleRate);
    if (! sampleRateUsable)
        return;

    engines[0].prepare (sampleRate);
    engines[1].prepare (sampleRate);

    // The segment length restarts at the free-running value even with sync on, and glides from there.
    logSecondsSmoothed = std::log (qv::ReverseEngine::bufferSeconds (static_cast<double> (clockValue.load())));
    mixSmoothed = static_cast<double> (mixValue.load());
}

void QVProcessor::releaseResources() {}

namespace
{
constexpr double kSyncMinSeconds = 0.04;
constexpr double kSyncMaxSeconds = 4.0;
constexpr double kFallbackBpm = 120.0;

// Time constants of the per-sample smoothing: the segment length glides over about a second, the
// speed over a tenth of one, and the mix and the output gain move quickly enough not to click.
constexpr double kSegmentGlideSeconds = 1.05;
constexpr double kSpeedGlideSeconds = 0.13;
constexpr double kLevelGlideSeconds = 0.015;

// Samples whose controls are worked out ahead of the engines, kept on the stack.
constexpr int kControlRunLength = 128;

double onePoleCoefficient (double sampleRate, double timeConstantSeconds)
{
    return 1.0 - std::exp (-1.0 / (sampleRate * timeConstantSeconds));
}

// The host's tempo, or the fallback when there is none worth using.
double hostTempo (juce::AudioPlayHead* playHead)
{
    if (playHead != nullptr)
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm())
                if (*bpm > 1.0)
                    return *bpm;

    return kFallbackBpm;
}
} // namespace

void QVProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    // A host can pass on what a broken plug-in before this one made. A sample that is not a
    // number, or is infinite, is taken as silence on every path, so that it never reaches the
    // engines' state nor the output.
    for (int ch = 0; ch < numChannels; ++ch)
        silenceNonFinite (buffer.getWritePointer (ch), numSamples);

    const float bypass = bypassValue.load();
    const float clock = clockValue.load();
    const float mix = mixValue.load();
    const float repeats = repeatsValue.load();
    const float sync = syncValue.load();

    double seconds = qv::ReverseEngine::bufferSeconds (static_cast<double> (clock));

    if (qv::isOn (sync))
    {
        const double bpm = hostTempo (getPlayHead());
        const int division = pickDivision (static_cast<double> (clock), bpm);

        if (division >= 0)
            seconds = juce::jlimit (kSyncMinSeconds, kSyncMaxSeconds, kDivBeats[division] * 60.0 / bpm);

        activeDivision.store (division);
    }
    else
    {
        activeDivision.store (-1);
    }

    const double targetLog = std::log (seconds);
    const double targetRatio = qv::speedRatio (static_cast<double> (speedValue.load()));
    const double targetGain = qv::volumeGain (static_cast<double> (volumeValue.load()));

    const double sampleRate = getSampleRate();
    const double segmentCoeff = onePoleCoefficient (sampleRate, kSegmentGlideSeconds);
    const double levelCoeff = onePoleCoefficient (sampleRate, kLevelGlideSeconds);
    const double ratioCoeff = onePoleCoefficient (sampleRate, kSpeedGlideSeconds);

    if (qv::isOn (bypass))
    {
        // The buffer stays as it came in; the gain waits at its target so that leaving bypass does not fade.
        gainSmoothed = targetGain;
        return;
    }

    const int processedChannels = juce::jmin (numChannels, 2);

    // Silent, with nothing run, until prepared at a usable rate. The smoothers take the rate the
    // host set in the base class: one that is not a number, or is negative, would carry them off
    // for good (0, from a caller that never set it, makes each glide a single step).
    if (! sampleRateUsable || ! (sampleRate >= 0.0))
    {
        for (int ch = 0; ch < processedChannels; ++ch)
            buffer.clear (ch, 0, numSamples);
        return;
    }

    if (numSamples <= 0)
        return;

    const int repeatCount = static_cast<int> (repeats);
    const double mixTarget = static_cast<double> (mix);
    float* const channelData[2] = { processedChannels > 0 ? buffer.getWritePointer (0) : nullptr,
                                    processedChannels == 2 ? buffer.getWritePointer (1) : nullptr };

    // Once a glide has settled, its smoothed value stops changing to the bit, and so do the
    // functions of it: each is worked out again only when its argument changes.
    double secondsFrom = std::numeric_limits<double>::quiet_NaN(), segmentSeconds = 0.0;
    double mixFrom = std::numeric_limits<double>::quiet_NaN(), wetGain = 0.0, dryGain = 0.0;

    for (int start = 0; start < numSamples; start += kControlRunLength)
    {
        const int length = juce::jmin (kControlRunLength, numSamples - start);

        // The smoothed controls, one step per sample, shared by both channels.
        double segmentRun[kControlRunLength], ratioRun[kControlRunLength];
        double wetGainRun[kControlRunLength], dryGainRun[kControlRunLength], gainRun[kControlRunLength];
        for (int i = 0; i < length; ++i)
        {
            logSecondsSmoothed += (targetLog - logSecondsSmoothed) * segmentCoeff;
            ratioSmoothed += (targetRatio - ratioSmoothed) * ratioCoeff;
            mixSmoothed += (mixTarget - mixSmoothed) * levelCoeff;
            gainSmoothed += (targetGain - gainSmoothed) * levelCoeff;

            if (! qv::sameBits (logSecondsSmoothed, secondsFrom))
            {
                secondsFrom = logSecondsSmoothed;
                segmentSeconds = std::exp (logSecondsSmoothed);
            }
            if (! qv::sameBits (mixSmoothed, mixFrom))
            {
                mixFrom = mixSmoothed;
                wetGain = std::sin (mixSmoothed * qv::kHalfPi);
                dryGain = std::cos (mixSmoothed * qv::kHalfPi);
            }

            segmentRun[i] = segmentSeconds;
            ratioRun[i] = ratioSmoothed;
            wetGainRun[i] = wetGain;
            dryGainRun[i] = dryGain;
            gainRun[i] = gainSmoothed;
        }

        if (processedChannels == 0)
            continue;

        float wetRun[2][kControlRunLength];
        const float* const dryRun[2] = { channelData[0] + start, processedChannels == 2 ? channelData[1] + start : nullptr };
        if (processedChannels == 2)
            qv::ReverseEngine::processPair (engines[0], engines[1], dryRun, { wetRun[0], wetRun[1] }, length, segmentRun, ratioRun, repeatCount);
        else
            engines[0].process (dryRun[0], wetRun[0], length, segmentRun, ratioRun, repeatCount);

        for (int ch = 0; ch < processedChannels; ++ch)
        {
            float* const out = channelData[ch] + start;
            for (int i = 0; i < length; ++i)
                out[i] = narrowWithoutOverflow ((static_cast<double> (wetRun[ch][i]) * wetGainRun[i] + static_cast<double> (out[i]) * dryGainRun[i]) * gainRun[i]);
        }
    }
}

int QVProcessor::pickDivision (double clock, double bpm)
{
    int usable[kNumDivisions];
    int numUsable = 0;

    for (int i = 0; i < kNumDivisions; ++i)
    {
        const double length = kDivBeats[i] * 60.0 / bpm;
        if (length >= kSyncMinSeconds && length <= kSyncMaxSeconds)
            usable[numUsable++] = i;
    }

    if (numUsable == 0)
        return -1;

    // A clock outside 0..1 (or not a number) must still land on a usable division.
    const long position = std::lround (static_cast<double> (numUsable - 1) * clock);
    return usable[juce::jlimit (0L, static_cast<long> (numUsable - 1), position)];
}

double QVProcessor::getTailLengthSeconds() const
{
    const int n = static_cast<int> (repeatsValue.load()) + 2;
    // 2.4 s: the longest free-running segment (2.3565 s), rounded up.
    if (qv::isOn (syncValue.load()))
        return n * kSyncMaxSeconds;
    return n * 2.4;
}

bool QVProcessor::acceptsMidi() const { return false; }
bool QVProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* QVProcessor::createEditor() { return new QVEditor (*this); }
bool QVProcessor::hasEditor() const { return true; }

int QVProcessor::getNumPrograms() { return 1; }
int QVProcessor::getCurrentProgram() { return 0; }
void QVProcessor::setCurrentProgram (int) {}
const juce::String QVProcessor::getProgramName (int) { return {}; }
void QVProcessor::changeProgramName (int, const juce::String&) {}

namespace
{
const juce::Identifier kParamType ("PARAM");
const juce::Identifier kIdKey ("id");
const juce::Identifier kValueKey ("value");
const juce::Identifier kUiScaleKey ("ui_scale");

// The last "PARAM" element with this id, or an invalid tree when there is none.
juce::ValueTree lastParameterElement (const juce::ValueTree& state, const juce::String& id)
{
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto element = state.getChild (i);
        if (element.hasType (kParamType) && element.getProperty (kIdKey).toString() == id)
            return element;
    }
    return {};
}
} // namespace

void QVProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    // The parameter tree moves only the values that changed since it last did so: an element
    // that it created while loading can lack its value, and a loaded text that reads as the
    // same number is kept as it was. Every parameter's present value is therefore written, as
    // a number, into the last "PARAM" element with its id, which loading reads last.
    for (auto* parameter : getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        if (withId == nullptr)
            continue;

        const float value = ParameterValue (apvts, withId->paramID).load();
        auto element = lastParameterElement (state, withId->paramID);
        if (! element.isValid())
        {
            element = juce::ValueTree (kParamType);
            element.setProperty (kIdKey, withId->paramID, nullptr);
            state.appendChild (element, nullptr);
        }

        element.setProperty (kValueKey, value, nullptr);
    }

    const auto xml = state.createXml();
    if (xml == nullptr)
        return;

    xml->setAttribute (kUiScaleKey, uiScale.load());
    copyXmlToBinary (*xml, destData);
}

void QVProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = qv::readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto document = juce::ValueTree::fromXml (*xml);
    if (! document.isValid())
        return;

    // A stored value that is not a number reads as 0. It is replaced before the parameter tree
    // takes the document, which sets parameters from elements with their id, so that no
    // parameter holds NaN, not even for a moment.
    for (auto element : document)
        if (apvts.getParameter (element.getProperty (kIdKey).toString()) != nullptr
            && std::isnan (static_cast<double> (element.getProperty (kValueKey))))
            element.setProperty (kValueKey, 0.0, nullptr);

    // The parameter tree shares the document and edits it (it fills in values and appends an
    // element for each parameter that the document lacks), so keep the elements as loaded.
    const auto loaded = document.createCopy();
    apvts.replaceState (document);

    juce::Array<juce::AudioProcessorParameter*> restored;
    for (const auto& element : loaded)
    {
        if (! element.hasType (kParamType))
            continue;

        auto* parameter = apvts.getParameter (element.getProperty (kIdKey).toString());
        if (parameter == nullptr)
            continue;

        // A missing value reads as 0; the conversion snaps to the step and limits to the range.
        const auto value = static_cast<double> (element.getProperty (kValueKey));
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (value)));
        restored.addIfNotAlreadyThere (parameter);
    }

    // A parameter without an element in the document returns to its default.
    for (auto* parameter : getParameters())
        if (! restored.contains (parameter))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

    if (xml->hasAttribute (kUiScaleKey))
    {
        // Read wide, so that an absurdly large number is limited instead of wrapping around.
        const auto stored = xml->getStringAttribute (kUiScaleKey).getLargeIntValue();
        uiScale = static_cast<int> (juce::jlimit<juce::int64> (1, 4, stored));
    }
}

bool QVProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QVProcessor();
}
