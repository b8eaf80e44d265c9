/*
 * Checks what a host can see of a QVProcessor without running any audio: its parameters, fixed
 * answers, tail length, bus layouts and the factory function. Each test builds its own processor,
 * so the tests share no mutable state and can run in any order. The parameter test walks a
 * constant table that must match the processor by position as well as by value. The tail length
 * test goes the other way, setting plain parameter values and reading back what the processor
 * derives from them.
 */
#include "ParameterAccess.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>

namespace
{
std::unique_ptr<QVProcessor> makeProcessor() { return std::make_unique<QVProcessor>(); }

// One expected parameter. Range, step and default are plain values such as -12 semitones, not the
// 0 to 1 values a host sends.
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum, step, defaultValue;
    // Both ends of the range count: speed from -12 to 12 in steps of 1 gives 25.
    int numSteps; // 0 for the continuous floats
};

// The seven parameters in the order the host must see them, as released: saved states, sessions
// and automation depend on every one of these.
const ParameterRow kParameterTable[] = {
    { "mix", "Mix", 0.0f, 1.0f, 0.001f, 0.5f, 0 },
    { "clock", "Clock", 0.0f, 1.0f, 0.001f, 0.5f, 0 },
    { "speed", "Speed (semitones)", -12.0f, 12.0f, 1.0f, 0.0f, 25 },
    { "volume", "Volume", 0.0f, 1.0f, 0.001f, 0.87f, 0 },
    { "repeats", "Repeats", 1.0f, 10.0f, 1.0f, 1.0f, 10 },
    { "sync", "Sync", 0.0f, 1.0f, 1.0f, 0.0f, 2 },
    { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 0.0f, 2 },
};
} // namespace

// Compares the table with the start of the processor's list. A parameter appended after the seven
// passes here, while one inserted among them shifts the later rows and fails.
TEST (ProcessorShell, ParametersAppearInOrderWithTheirIdsNamesRangesAndDefaults)
{
    auto p = makeProcessor();
    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), static_cast<int> (std::size (qv::kParameters)));
    // Keeps params[i] below within bounds, so it has to stop the test rather than just record a
    // failure.
    ASSERT_GE (params.size(), static_cast<int> (std::size (kParameterTable)));

    for (int i = 0; i < static_cast<int> (std::size (kParameterTable)); ++i)
    {
        const auto& row = kParameterTable[i];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        // 100 is the longest name accepted, well above the table's names, so none comes back
        // shortened.
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getNormalisableRange().start, row.minimum);
        EXPECT_EQ (ranged->getNormalisableRange().end, row.maximum);
        EXPECT_EQ (ranged->getNormalisableRange().interval, row.step);
        // A skew of 1 keeps the mapping linear: a normalised 0.5 is 0 semitones for speed.
        EXPECT_EQ (ranged->getNormalisableRange().skew, 1.0f);
        // Counts and switches are discrete, so that hosts step them (a VST3 step count, an LV2
        // integer or boolean property); the continuous ones are not.
        EXPECT_EQ (ranged->isDiscrete(), row.numSteps > 0);
        if (row.numSteps > 0)
            EXPECT_EQ (ranged->getNumSteps(), row.numSteps);
        EXPECT_EQ (ranged->getVersionHint(), 0);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_TRUE (ranged->getLabel().isEmpty());
        // The parameter snaps its default to the 0.001 grid, which can move 0.87f by one ulp.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        // A fresh processor holds the default as the raw (plain) value.
        EXPECT_FLOAT_EQ (p->apvts.getRawParameterValue (row.id)->load(), row.defaultValue);
    }

    // The range checks can't tell an integer or switch parameter from a float with a step of 1, so
    // the classes are checked by position: speed, repeats, sync, bypass.
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (params[2]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (params[4]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[5]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[6]), nullptr);
}

TEST (ProcessorShell, FreshInstanceSharesZoomOneAndNoDivision)
{
    auto p = makeProcessor();
    EXPECT_EQ (p->uiScale, 1);
    EXPECT_EQ (p->activeDivision.load(), -1);
    EXPECT_EQ (p->apvts.state.getType().toString(), "PARAMS");
}

TEST (ProcessorShell, FixedAnswersToTheHost)
{
    auto p = makeProcessor();
    EXPECT_EQ (p->getName(), "QUORVEL");
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_TRUE (p->hasEditor());
    // The "bypass" parameter is an ordinary automatable one and is not reported to the host as its
    // bypass control.
    EXPECT_EQ (p->getBypassParameter(), nullptr);
    EXPECT_EQ (p->getLatencySamples(), 0);
    EXPECT_FALSE (p->supportsDoublePrecisionProcessing());
    EXPECT_EQ (p->getTotalNumInputChannels(), 2);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");

    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    // Program 3 doesn't exist. Selecting it or renaming program 0 must leave the index at 0 and
    // the name empty.
    p->setCurrentProgram (3);
    p->changeProgramName (0, "renamed");
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_TRUE (p->getProgramName (0).isEmpty());
}

// The expected times fit (repeats + 2) times 2.4 s, or 4 s with sync on: 5 repeats give 7 * 2.4 =
// 16.8 s, and 10 with sync give 12 * 4 = 48 s.
TEST (ProcessorShell, TailLengthFollowsRepeatsAndSync)
{
    struct Case
    {
        float repeats;
        bool sync;
        double seconds;
    };
    const Case cases[] = {
        { 1, false, 7.2 },
        { 1, true, 12.0 },
        { 5, false, 7 * 2.4 },
        { 10, false, 28.8 },
        { 10, true, 48.0 },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case keeps one case's settings out of the next.
        auto p = makeProcessor();
        setPlainValue (*p, "repeats", c.repeats);
        setPlainValue (*p, "sync", c.sync ? 1.0f : 0.0f);
        EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), c.seconds) << c.repeats << " repeats, sync " << c.sync;
    }
}

TEST (ProcessorShell, OnlyMatchingMonoOrStereoLayoutsAreAccepted)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // Equal sides aren't enough: 5.1 to 5.1 and disabled to disabled match but are refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
    };

    auto p = makeProcessor();
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p->isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A layout with no buses at all counts as empty on both sides.
    EXPECT_FALSE (p->isBusesLayoutSupported ({}));
}

TEST (ProcessorShell, FactoryMakesAProcessorTheCallerOwns)
{
    // The factory returns a raw pointer, so the unique_ptr takes ownership at once and frees it
    // even if a check fails.
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<QVProcessor*> (p.get()), nullptr);
    EXPECT_EQ (p->getName(), "QUORVEL");
}
