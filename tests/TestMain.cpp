#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // JUCE's message manager must exist for parameters, editors and timers.
    juce::ScopedJuceInitialiser_GUI juce;

    // From here on JUCE treats the tests as an application when it first connects to the display, and
    // so installs its X error handler: an X server without a window manager lacks some window atoms,
    // which is harmless with that handler but fatal without it when a test opens a window or menu.
    // Set after the message manager exists, so Ctrl-C still stops the tests. Never called.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    return RUN_ALL_TESTS();
}
