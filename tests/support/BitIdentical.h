/*
 * Supplies a googletest result to pass to EXPECT_TRUE or ASSERT_TRUE, so that a failed comparison
 * explains itself in the test's output.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstring>

// Bit-for-bit equality of two buffers (so -0.0 differs from 0.0 and a NaN equals the same NaN),
// reporting the first difference.
inline ::testing::AssertionResult bitIdentical (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    // Both loops below take their bounds from `actual` alone, so a smaller `expected` would be
    // read past its end if the shapes were not matched first.
    if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
        return ::testing::AssertionFailure() << "shape " << actual.getNumChannels() << "x" << actual.getNumSamples()
                                             << ", expected " << expected.getNumChannels() << "x" << expected.getNumSamples();
    // Channels are searched one after another: a difference at channel 0, sample 900 is reported
    // before one at channel 1, sample 3.
    for (int ch = 0; ch < actual.getNumChannels(); ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            if (std::memcmp (actual.getReadPointer (ch) + i, expected.getReadPointer (ch) + i, sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << ": " << actual.getSample (ch, i)
                                                     << ", expected " << expected.getSample (ch, i);
    return ::testing::AssertionSuccess();
}
