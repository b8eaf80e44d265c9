#pragma once

// The plug-in test host's shared helpers: loading the built plug-ins through JUCE's own hosting, the
// processor driven directly as the reference, a known input and an editor on the screen. The host's
// test files (PluginHost.cpp, ValidatorTests.cpp, HostileStateTests.cpp) all use them.
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace qvhost
{
constexpr double kSampleRate = 48000.0;
constexpr double kHostTempo = 132.0; // exact in float too, as LV2 carries it

struct Format
{
    const char* name;
    const char* bundle;
};

// The file or folder named by the environment variable, or else the one this host was built with.
const char* namedInEnvironment (const char* variable, const char* built);

extern const Format kVst3;
#if JUCE_PLUGINHOST_LV2
extern const Format kLv2;
#endif

void PrintTo (const Format& format, std::ostream* os);
std::string formatName (const ::testing::TestParamInfo<Format>& info);
bool isVst3 (const Format& format);
// Whether a scanned plug-in identifier names the bundle or a file inside it.
bool isInBundle (const juce::String& identifier, const char* bundle);
void pumpMessages (int milliseconds);

// Both formats' hosting, restricted to the plug-in under test: a private HOME keeps an installed copy
// in ~/.lv2 or ~/.vst3 out of sight (the test sets it).
class Host
{
public:
    Host()
    {
        manager.addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_LV2
        manager.addFormat (new juce::LV2PluginFormat());
#endif
    }

    // Scans the built bundle of a format once; exactly one plug-in must come out.
    juce::PluginDescription scan (const Format& format)
    {
        auto& description = scanned[format.name];
        if (description.name.isEmpty())
            description = scanOnce (format);
        return description;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (const Format& format, int blockSize)
    {
        const auto description = scan (format);
        if (description.name.isEmpty())
            return {};

        juce::String error;
        auto instance = manager.createPluginInstance (description, kSampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << format.name << ": " << error;
        return instance;
    }

private:
    juce::PluginDescription scanOnce (const Format& format)
    {
        auto* pluginFormat = findFormat (format.name);
        if (pluginFormat == nullptr)
        {
            ADD_FAILURE() << "JUCE hosting lacks the " << format.name << " format";
            return {};
        }

        // A VST3 bundle is scanned by its path, on Windows where a host finds it: in the folders where
        // VST3 plug-ins belong, which JUCE lists by the DLL inside the bundle. LV2 bundles are loaded
        // by folder and listed by URI.
        juce::StringArray identifiers { format.bundle };
#if JUCE_WINDOWS
        identifiers = pluginFormat->searchPathsForPlugins (pluginFormat->getDefaultLocationsToSearch(), true, false);
#endif
        if (! isVst3 (format))
        {
            const juce::FileSearchPath folder (juce::File (format.bundle).getParentDirectory().getFullPathName());
            identifiers = pluginFormat->searchPathsForPlugins (folder, false, false);
        }

        juce::OwnedArray<juce::PluginDescription> found;
        for (const auto& id : identifiers)
            if ((isVst3 (format) && isInBundle (id, format.bundle)) || id == QUORVEL_LV2URI)
                pluginFormat->findAllTypesForFile (found, id);

        if (found.size() != 1)
        {
            ADD_FAILURE() << format.name << ": " << found.size() << " plug-ins found in " << format.bundle;
            return {};
        }
        return *found[0];
    }

    juce::AudioPluginFormat* findFormat (const juce::String& name)
    {
        for (auto* f : manager.getFormats())
            if (f->getName() == name)
                return f;
        return nullptr;
    }

    juce::AudioPluginFormatManager manager;
    std::map<std::string, juce::PluginDescription> scanned;
};

// The plug-in's own parameter of that name, not the wrapper's host-side bypass.
juce::AudioProcessorParameter* findByName (juce::AudioProcessor& processor, const juce::String& name);

// A known stereo input: tones and decaying noise bursts, different on the two channels.
juce::AudioBuffer<float> makeInput (int numSamples);

// Runs the input through a processor block by block at the given block size, with a host playing at
// the tempo; beforeBlock, if given, is called with each block's index before it is processed.
juce::AudioBuffer<float> render (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                                 double bpm = kHostTempo, const std::function<void (int)>& beforeBlock = {});

// The processor itself, stereo at kSampleRate, as the reference for what a plug-in must do.
std::unique_ptr<QVProcessor> makeReference (int blockSize);

// Where two buffers first differ in any bit, or an empty string.
juce::String describeFirstDifference (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual);

// The plug-in's own state, as it would save it now (the processor's state inside the format's).
juce::MemoryBlock pluginsOwnState (juce::AudioPluginInstance& plugin, const Format& format);

// Runs a tool while this process keeps handling its events; returns what the tool printed.
juce::String run (const juce::StringArray& command);

// The pointer, driven as a user's hand does.
namespace pointer
{
void moveTo (juce::Point<int> screenPosition);
void click (bool right);
juce::Rectangle<int> findMenu();
} // namespace pointer

// An editor on the screen at a fixed place, as a host window shows it; closed when this goes.
class OpenEditor
{
public:
    explicit OpenEditor (juce::AudioProcessor& processor)
        : editor (processor.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->setTopLeftPosition (kScreenPosition);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        pumpMessages (700);
    }

    ~OpenEditor()
    {
        editor = nullptr;
        pumpMessages (100);
    }

    juce::Rectangle<int> bounds() const { return editor != nullptr ? editor->getLocalBounds() : juce::Rectangle<int>(); }

    // Moves the pointer off the editor and then onto the given point of it, as a user's hand does.
    void pointAt (juce::Point<int> point)
    {
        pointer::moveTo ({ 0, 0 });
        pumpMessages (100);
        pointer::moveTo (kScreenPosition + point);
        pumpMessages (100);
    }

#if ! JUCE_WINDOWS
    // What the screen shows of the editor, as PNG bytes.
    juce::MemoryBlock screenshot() const
    {
        const auto area = bounds() + kScreenPosition;
        const auto file = juce::File::createTempFile (".png");
        run ({ "import", "-window", "root", "-crop", juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY()), file.getFullPathName() });
        juce::MemoryBlock png;
        file.loadFileAsData (png);
        file.deleteFile();
        return png;
    }
#endif

    // Right-clicks the panel and, if a menu opens, clicks its middle item ("2x size"), as a user does;
    // returns whether a menu opened.
    bool chooseMiddleItemOfContextMenu()
    {
        const auto before = bounds();
        bool opened = false;
        // On a busy machine a click can come before the menu takes it, and the menu stays open: when
        // the size has not changed, the menu (still open, or opened again) is clicked again.
        for (int attempt = 0; attempt < 3 && bounds() == before; ++attempt)
        {
            const auto menu = openContextMenu();
            if (menu.isEmpty())
                break;
            opened = true;
            pumpMessages (300);
            pointer::moveTo (menu.getCentre());
            pumpMessages (200);
            pointer::click (false);
            // The item resizes the editor, which a plug-in passes on to its host window by messages:
            // on a busy machine that takes more than a second, so the size is waited for.
            for (int wait = 0; wait < 50 && bounds() == before; ++wait)
                pumpMessages (100);
        }
        // A moment more, for the host's own layout.
        pumpMessages (500);
        return opened;
    }

private:
    // Right-clicks the panel until a menu shows, or an open one is found; returns where it lies on the
    // screen, or an empty area when none opened.
    juce::Rectangle<int> openContextMenu()
    {
        // The pointer first leaves and then enters the panel, and the right-click is repeated for some
        // 8 s, as an embedded plug-in window may take a moment before it takes clicks (under Wine beside
        // other tests, 4 s were once too few).
        juce::Rectangle<int> menu = pointer::findMenu();
        for (int attempt = 0; attempt < 8 && menu.isEmpty(); ++attempt)
        {
            pointAt ({ 20, 20 });
            pointer::click (true);
            for (int wait = 0; wait < 10 && menu.isEmpty(); ++wait)
            {
                pumpMessages (100);
                menu = pointer::findMenu();
            }
        }
        return menu;
    }

    static constexpr juce::Point<int> kScreenPosition { 100, 100 };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace qvhost
