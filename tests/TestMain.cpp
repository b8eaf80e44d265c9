#include "Sanitizers.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if QV_ADDRESS_SANITIZER && JUCE_LINUX
 #include <dlfcn.h>
#endif

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

#if QV_ADDRESS_SANITIZER && JUCE_LINUX
    // JUCE loads the X11 libraries when it first needs them and unloads them at shutdown, taking
    // away the globals through which those libraries still reach their own caches. The leak check
    // runs after that and would report the caches as leaks; loaded here for good, the libraries
    // keep them reachable.
    for (const char* library : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1", "libXrender.so.1", "libXrandr.so.2" })
        dlopen (library, RTLD_LAZY | RTLD_NODELETE);
#endif

    // JUCE's message manager must exist for parameters, editors and timers.
    juce::ScopedJuceInitialiser_GUI juce;

    // From here on JUCE treats the tests as an application when it first connects to the display, and
    // so installs its X error handler: an X server without a window manager lacks some window atoms,
    // which is harmless with that handler but fatal without it when a test opens a window or menu.
    // Set after the message manager exists, so Ctrl-C still stops the tests. Never called.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

    return RUN_ALL_TESTS();
}
