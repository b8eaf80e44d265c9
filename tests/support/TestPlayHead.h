#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// A host play head whose answers the test sets: a position with or without a tempo, or none.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    TestPlayHead() = default;
    explicit TestPlayHead (std::optional<double> tempo) : bpm (tempo) {}

    bool reportsPosition = true;
    std::optional<double> bpm;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! reportsPosition)
            return {};

        PositionInfo info;
        if (bpm.has_value())
            info.setBpm (*bpm);
        return info;
    }
};
