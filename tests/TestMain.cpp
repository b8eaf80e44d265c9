#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Run as JUCE runs the application: an X server without a window manager lacks some window
    // atoms, and only in an application does JUCE install the X error handler that tolerates that
    // when a test opens a window or a popup menu. The factory itself is never called.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    // JUCE's message manager must exist for parameters, editors and timers.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
