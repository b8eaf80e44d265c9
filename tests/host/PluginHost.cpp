// Loads the built plug-ins through JUCE's own plug-in hosting and holds them against QVProcessor driven
// directly: their identities, their output bit for bit at a host tempo with automation, their state
// and their editor. Every comparison is with what the processor itself does, so the checks stay valid
// whatever the signal path, the state and the editor currently do.
// On Linux it loads the VST3 and the LV2 bundle from the build tree, or the bundles named by
// QUORVEL_VST3_BUNDLE and QUORVEL_LV2_BUNDLE (the package test names the installed ones). The Windows
// build runs under Wine and loads the VST3 bundle from the common VST3 folder, where a musician puts
// it; there the panel's pixels are not compared, as ImageMagick is not at hand.
#include "PluginHost.h"

#include "FactorySounds.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS
 #define NOMINMAX
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qvhost
{

// A parameter set far from the defaults, with Sync on so that the host tempo picks the segment.
struct ParameterSetting
{
    const char* id;
    float plain;
};
constexpr ParameterSetting kSettings[] = {
    { "mix", 0.65f },
    { "clock", 0.3f },
    { "speed", 5.0f },
    { "volume", 0.8f },
    { "repeats", 4.0f },
    { "sync", 1.0f },
    { "bypass", 0.0f },
};

// Moves a host makes while playing, each at the start of a block: with Sync on, Clock picks another
// division of the tempo.
struct Move
{
    int block;
    ParameterSetting setting;
};
constexpr Move kAutomation[] = {
    { 40, { "mix", 0.3f } },
    { 90, { "speed", -7.0f } },
    { 150, { "clock", 0.85f } },
    { 150, { "repeats", 7.0f } },
    { 260, { "volume", 0.5f } },
    { 330, { "sync", 0.0f } },
};

// The file or folder named by the environment variable, or else the one this host was built with.
const char* namedInEnvironment (const char* variable, const char* built)
{
    const char* named = std::getenv (variable);
    return named != nullptr && *named != '\0' ? named : built;
}
const Format kVst3 { "VST3", namedInEnvironment ("QUORVEL_VST3_BUNDLE", QUORVEL_VST3_BUNDLE) };
#if JUCE_PLUGINHOST_LV2
const Format kLv2 { "LV2", namedInEnvironment ("QUORVEL_LV2_BUNDLE", QUORVEL_LV2_BUNDLE) };
#endif

// Identities that saved sessions hold: the VST3 class id's hash as JUCE lists it, and each
// parameter's id in each format.
// The second VST3 "Bypass" and the LV2 "enabled" port are the wrappers' host-side bypass.
constexpr int kVst3UniqueId = 2100715266;
constexpr const char* kVst3ParameterIds = "Mix=108124 Clock=94755854 Speed (semitones)=109641799 Volume=1336600346 "
                                          "Repeats=1094288952 Sync=3545755 Bypass=773352680 Bypass=1652125811";
constexpr const char* kLv2ParameterIds = "Bypass=sym:enabled Bypass=des:urn:quorvel:plugins:quorvel:bypass "
                                         "Clock=des:urn:quorvel:plugins:quorvel:clock "
                                         "Mix=des:urn:quorvel:plugins:quorvel:mix "
                                         "Repeats=des:urn:quorvel:plugins:quorvel:repeats "
                                         "Speed (semitones)=des:urn:quorvel:plugins:quorvel:speed "
                                         "Sync=des:urn:quorvel:plugins:quorvel:sync "
                                         "Volume=des:urn:quorvel:plugins:quorvel:volume";

void PrintTo (const Format& format, std::ostream* os) { *os << format.name; }

// Whether a scanned plug-in identifier names the bundle or a file inside it.
bool isInBundle (const juce::String& identifier, const char* bundle)
{
    const juce::File file (identifier);
    return file == juce::File (bundle) || file.isAChildOf (juce::File (bundle));
}
bool isVst3 (const Format& format) { return juce::String (format.name) == kVst3.name; }

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// A host transport that plays at a fixed tempo and advances by the blocks it is told about.
class FixedTempoPlayHead : public juce::AudioPlayHead
{
public:
    explicit FixedTempoPlayHead (double tempo) : bpm (tempo) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samplesPlayed);
        info.setTimeInSeconds ((double) samplesPlayed / kSampleRate);
        info.setPpqPosition ((double) samplesPlayed / kSampleRate * bpm / 60.0);
        info.setPpqPositionOfLastBarStart (0.0);
        return info;
    }

    const double bpm;
    juce::int64 samplesPlayed = 0;
};

// The plug-in's own parameter of that name. Both formats' wrappers add a host-side bypass parameter
// (VST3 a "Bypass", LV2 the "enabled" port); that one is not the effect's "bypass".
juce::AudioProcessorParameter* findByName (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name && p != processor.getBypassParameter())
            return p;
    return nullptr;
}

// Applies the settings: to the processor through its parameter objects, to the plug-in through the
// host's parameter of the same name with the same normalised value.
template <typename Settings>
void applySettings (QVProcessor& reference, juce::AudioPluginInstance& plugin, const Settings& settings)
{
    for (const auto& s : settings)
    {
        auto* own = reference.apvts.getParameter (s.id);
        ASSERT_NE (own, nullptr) << s.id;
        const float normalised = own->convertTo0to1 (s.plain);
        own->setValueNotifyingHost (normalised);

        auto* hosted = findByName (plugin, own->getName (100));
        ASSERT_NE (hosted, nullptr) << "the plug-in has no parameter named " << own->getName (100);
        hosted->setValue (normalised);
    }
}

// A known stereo input: a tone, a slower tone and decaying noise bursts, different on the two channels.
juce::AudioBuffer<float> makeInput (int numSamples)
{
    juce::AudioBuffer<float> input (2, numSamples);
    juce::Random random (9);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* x = input.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / kSampleRate;
            const double burst = std::exp (-40.0 * std::fmod (t, 0.5)) * (random.nextFloat() * 2.0f - 1.0f);
            x[i] = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * ch) * t)
                            + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t) + 0.4 * burst);
        }
    }
    return input;
}

// Plays the automation on the processor through its parameter objects, or on a plug-in through the
// host's parameter of the same name with the same normalised value, before the given block.
void automate (QVProcessor& reference, juce::AudioProcessor& processor, int block)
{
    for (const auto& move : kAutomation)
        if (move.block == block)
        {
            auto* own = reference.apvts.getParameter (move.setting.id);
            const float normalised = own->convertTo0to1 (move.setting.plain);
            if (&processor == &reference)
                own->setValueNotifyingHost (normalised);
            else if (auto* hosted = findByName (processor, own->getName (100)))
                hosted->setValue (normalised);
            else
                ADD_FAILURE() << "the plug-in has no parameter named " << own->getName (100);
        }
}

// Runs the input through a processor block by block at the given block size, with the host tempo;
// beforeBlock, if given, is called with each block's index before it is processed.
juce::AudioBuffer<float> render (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                                 double bpm, const std::function<void (int)>& beforeBlock)
{
    FixedTempoPlayHead playHead (bpm);
    processor.setPlayHead (&playHead);

    const int channels = input.getNumChannels();
    juce::AudioBuffer<float> output (input);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, input.getNumSamples() - start);
        block.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        if (beforeBlock)
            beforeBlock (start / blockSize);
        processor.processBlock (block, midi);
        for (int ch = 0; ch < channels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
        playHead.samplesPlayed += n;
    }
    processor.setPlayHead (nullptr);
    return output;
}

std::unique_ptr<QVProcessor> makeReference (int blockSize)
{
    auto reference = std::make_unique<QVProcessor>();
    reference->setPlayConfigDetails (2, 2, kSampleRate, blockSize);
    return reference;
}

juce::String describeFirstDifference (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
{
    if (actual.getNumChannels() != expected.getNumChannels())
        return juce::String (actual.getNumChannels()) + " channels, not " + juce::String (expected.getNumChannels());
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const float e = expected.getSample (ch, i), a = actual.getSample (ch, i);
            if (std::memcmp (&e, &a, sizeof (float)) != 0)
                return "channel " + juce::String (ch) + ", sample " + juce::String (i) + ": expected "
                       + juce::String (e, 9) + ", got " + juce::String (a, 9);
        }
    return {};
}

// Runs a tool while this process keeps handling its events; returns what the tool printed.
[[maybe_unused]] juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
    {
        ADD_FAILURE() << "cannot run " << command[0];
        return {};
    }
    for (int waited = 0; process.isRunning() && waited < 10000; waited += 20)
        pumpMessages (20);
    if (process.isRunning())
    {
        process.kill();
        ADD_FAILURE() << command[0] << " did not finish within 10 s";
        return {};
    }
    return process.readAllProcessOutput();
}

// The pointer, driven as a user's hand does while this process keeps handling its events: through the
// X server with xdotool on Linux, through Windows' own input (under Wine) on Windows.
namespace pointer
{
#if JUCE_WINDOWS
void send (DWORD flags, LONG dx = 0, LONG dy = 0)
{
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.dx = dx;
    input.mi.dy = dy;
    SendInput (1, &input, sizeof (INPUT));
}

// A move as the mouse makes it, in the 0 to 65535 coordinates of absolute input across the screen.
void moveTo (juce::Point<int> screenPosition)
{
    const auto scaled = [] (int pixel, int screenSize) { return (LONG) ((pixel * 65535 + screenSize / 2) / (screenSize - 1)); };
    send (MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, scaled (screenPosition.x, GetSystemMetrics (SM_CXSCREEN)),
          scaled (screenPosition.y, GetSystemMetrics (SM_CYSCREEN)));
}

// A press and, a moment later, the release of a button, as a finger makes them.
void click (bool right)
{
    send (right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
    pumpMessages (80);
    send (right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
}

// Where a visible window titled "menu" (JUCE's pop-up menus) lies on the screen; empty if none.
juce::Rectangle<int> findMenu()
{
    const auto window = FindWindowW (nullptr, L"menu");
    RECT area;
    if (window == nullptr || ! IsWindowVisible (window) || ! GetWindowRect (window, &area))
        return {};
    return { area.left, area.top, area.right - area.left, area.bottom - area.top };
}
#else
juce::String xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    return run (command);
}

void moveTo (juce::Point<int> screenPosition)
{
    xdotool ({ "mousemove", juce::String (screenPosition.x), juce::String (screenPosition.y) });
}

void click (bool right) { xdotool ({ "click", right ? "3" : "1" }); }

juce::Rectangle<int> findMenu()
{
    const auto menu = xdotool ({ "search", "--onlyvisible", "--name", "^menu$" }).upToFirstOccurrenceOf ("\n", false, false);
    if (menu.isEmpty())
        return {};
    const auto geometry = xdotool ({ "getwindowgeometry", "--shell", menu });
    const auto field = [&geometry] (const char* key) {
        return geometry.fromFirstOccurrenceOf ("\n" + juce::String (key) + "=", false, false).getIntValue();
    };
    return { field ("X"), field ("Y"), field ("WIDTH"), field ("HEIGHT") };
}
#endif
} // namespace pointer

#if ! JUCE_WINDOWS
// Pixels that differ between two PNG images of the same size, as ImageMagick counts them.
int differingPixels (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto fileA = juce::File::createTempFile (".png"), fileB = juce::File::createTempFile (".png");
    fileA.replaceWithData (a.getData(), a.getSize());
    fileB.replaceWithData (b.getData(), b.getSize());
    juce::ChildProcess compare;
    int count = -1;
    if (compare.start (juce::StringArray { "compare", "-metric", "AE", fileA.getFullPathName(), fileB.getFullPathName(), "null:" },
                       juce::ChildProcess::wantStdErr))
    {
        const auto printed = compare.readAllProcessOutput().trim();
        // 0: alike, 1: different, 2: not comparable (such as different sizes).
        if (compare.getExitCode() <= 1)
            count = juce::roundToInt (printed.getDoubleValue());
    }
    fileA.deleteFile();
    fileB.deleteFile();
    return count;
}
#endif

// What a user sees of the editor: its size when opened, whether the right-click menu opened, its size
// after the middle item of that menu, when opened again, and when opened in a fresh instance that got
// the saved state.
struct EditorSizes
{
    juce::Rectangle<int> opened;
    bool menuOpened = false;
    juce::Rectangle<int> afterMenu, reopened, restored;
};

EditorSizes exerciseEditor (juce::AudioProcessor& processor, const std::function<std::unique_ptr<juce::AudioProcessor>()>& makeFresh)
{
    EditorSizes sizes;
    {
        OpenEditor editor (processor);
        sizes.opened = editor.bounds();
        sizes.menuOpened = editor.chooseMiddleItemOfContextMenu();
        sizes.afterMenu = editor.bounds();
    }
    sizes.reopened = OpenEditor (processor).bounds();

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto fresh = makeFresh();
    if (fresh == nullptr)
        return sizes;
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    pumpMessages (100);
    sizes.restored = OpenEditor (*fresh).bounds();
    return sizes;
}

//==============================================================================
// The factory sounds' data file and the folder of their VST3 presets: the build's, or the ones named
// in the environment (the installed presets; the Linux build's for the Windows host under Wine).
const juce::File kFactorySoundsData (namedInEnvironment ("QUORVEL_FACTORY_SOUNDS_DATA", QUORVEL_FACTORY_SOUNDS_DATA));
const juce::File kVst3PresetsDir (namedInEnvironment ("QUORVEL_VST3_PRESETS_DIR", QUORVEL_VST3_PRESETS_DIR));

// Loads a factory sound into the plug-in as a musician's host does: a VST3 host opens the sound's
// .vstpreset file; an LV2 host applies the preset that the bundle lists (JUCE's LV2 hosting offers
// the presets as programs, by their labels). Returns what went wrong, or an empty string.
juce::String loadFactorySound (juce::AudioPluginInstance& plugin, const Format& format, const qv::factory::Sound& sound)
{
    if (isVst3 (format))
    {
        juce::MemoryBlock preset;
        const auto file = kVst3PresetsDir.getChildFile (sound.name + qv::factory::kVst3PresetExtension);
        if (! file.loadFileAsData (preset))
            return "cannot read " + file.getFullPathName();
        return juce::VST3PluginFormat::setStateFromVSTPresetFile (&plugin, preset) ? juce::String() : "the host refused " + file.getFileName();
    }

    for (int program = 0; program < plugin.getNumPrograms(); ++program)
        if (plugin.getProgramName (program) == sound.name)
        {
            plugin.setCurrentProgram (program);
            return {};
        }
    return "the plug-in offers no preset named " + sound.name;
}

// The plug-in's own state, as it would save it now: for VST3 the component state inside the host's
// state; for LV2 the processor's state inside the property that the wrapper saves it under.
juce::MemoryBlock pluginsOwnState (juce::AudioPluginInstance& plugin, const Format& format)
{
    juce::MemoryBlock hostState, own;
    plugin.getStateInformation (hostState);
    if (isVst3 (format))
    {
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (const auto* component = xml->getChildByName ("IComponent"))
                own.fromBase64Encoding (component->getAllSubText());
        return own;
    }

    const auto text = hostState.toString().fromFirstOccurrenceOf ("StateString>", false, false).fromFirstOccurrenceOf ("\"", false, false);
    own.fromBase64Encoding (text.upToFirstOccurrenceOf ("\"", false, false));
    return own;
}

class PluginFormats : public ::testing::TestWithParam<Format>
{
protected:
    Host host;
};

std::string formatName (const ::testing::TestParamInfo<Format>& info) { return info.param.name; }
} // namespace qvhost

using namespace qvhost;

#if JUCE_PLUGINHOST_LV2
INSTANTIATE_TEST_SUITE_P (PluginHost, PluginFormats, ::testing::Values (kVst3, kLv2), formatName);
#else
INSTANTIATE_TEST_SUITE_P (PluginHost, PluginFormats, ::testing::Values (kVst3), formatName);
#endif

// What the host lists and what saved sessions refer to: name, vendor, channels, the plug-in's identity
// and its parameters' identities. These values must never change.
TEST_P (PluginFormats, ScanFindsTheEffectWithItsFixedIdentity)
{
    const auto& format = GetParam();
    const auto description = host.scan (format);
    EXPECT_EQ (description.name, "QUORVEL");
    EXPECT_EQ (description.manufacturerName, "QUORVEL");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    auto plugin = host.load (format, 256);
    ASSERT_NE (plugin, nullptr);

    juce::StringArray parameterIds;
    for (auto* p : plugin->getParameters())
        if (auto* hosted = dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (p))
            parameterIds.add (hosted->getName (100) + "=" + hosted->getParameterID());

    if (isVst3 (format))
    {
        EXPECT_EQ (description.uniqueId, kVst3UniqueId);
        EXPECT_EQ (description.category, "Fx|Delay");
        EXPECT_EQ (parameterIds.joinIntoString (" "), kVst3ParameterIds);
    }
    else
    {
        EXPECT_EQ (description.fileOrIdentifier, QUORVEL_LV2URI);
        EXPECT_EQ (parameterIds.joinIntoString (" "), kLv2ParameterIds);
        // A copy of the bundle installed elsewhere would shadow the one built here.
        EXPECT_EQ (description.lastFileModTime, juce::File (format.bundle).getLastModificationTime())
            << "another QUORVEL.lv2 on the LV2 search path hides " << format.bundle;
    }
}

// The plug-in, fed the same input, parameters, host tempo, automation and block size as the processor
// driven directly, gives the same output to the last bit. A block size that is not a power of two
// catches a wrapper that splits or pads blocks; the automation, one that applies a move anywhere but
// at the start of the block it was made before.
TEST_P (PluginFormats, OutputEqualsTheProcessorsBitForBitAtTheHostTempo)
{
    const auto& format = GetParam();
    const auto input = makeInput ((int) (3.5 * kSampleRate));

    for (const int blockSize : { 256, 333 })
    {
        SCOPED_TRACE ("block size " + std::to_string (blockSize));
        auto plugin = host.load (format, blockSize);
        ASSERT_NE (plugin, nullptr);
        auto reference = makeReference (blockSize);

        // Both are prepared at their defaults and hear the settings from the first block on, as a
        // host's plug-in does when the session sets its parameters after it started.
        plugin->enableAllBuses();
        plugin->prepareToPlay (kSampleRate, blockSize);
        reference->prepareToPlay (kSampleRate, blockSize);
        applySettings (*reference, *plugin, kSettings);

        const auto expected = render (*reference, input, blockSize, kHostTempo, [&] (int block) { automate (*reference, *reference, block); });
        const auto actual = render (*plugin, input, blockSize, kHostTempo, [&] (int block) { automate (*reference, *plugin, block); });
        plugin->releaseResources();

        ASSERT_EQ (actual.getNumChannels(), 2);
        EXPECT_EQ (describeFirstDifference (expected, actual), "");

        // VST3 carries the tail length to the host; LV2 has no way to.
        if (isVst3 (format))
        {
            EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), reference->getTailLengthSeconds());
        }
    }
}

// The tracks the README names: the VST3 plug-in takes a mono or a stereo layout and on a mono track
// plays its one channel exactly as the processor does; the LV2 plug-in has only its stereo ports, as
// JUCE's LV2 support gives a plug-in one fixed set.
TEST_P (PluginFormats, TakesTheTrackLayoutsTheReadmeNames)
{
    const auto& format = GetParam();
    constexpr int blockSize = 256;
    auto plugin = host.load (format, blockSize);
    ASSERT_NE (plugin, nullptr);

    const auto track = [] (const juce::AudioChannelSet& channels) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channels);
        layout.outputBuses.add (channels);
        return layout;
    };
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (track (juce::AudioChannelSet::stereo()))) << "a stereo track";
    EXPECT_EQ (plugin->checkBusesLayoutSupported (track (juce::AudioChannelSet::mono())), isVst3 (format)) << "a mono track";
    if (! isVst3 (format))
        return;

    ASSERT_TRUE (plugin->setBusesLayout (track (juce::AudioChannelSet::mono())));
    auto reference = std::make_unique<QVProcessor>();
    ASSERT_TRUE (reference->setBusesLayout (track (juce::AudioChannelSet::mono())));
    reference->setRateAndBufferSizeDetails (kSampleRate, blockSize);
    plugin->prepareToPlay (kSampleRate, blockSize);
    reference->prepareToPlay (kSampleRate, blockSize);
    applySettings (*reference, *plugin, kSettings);

    const auto stereo = makeInput ((int) (2.5 * kSampleRate));
    juce::AudioBuffer<float> input (1, stereo.getNumSamples());
    input.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
    const auto expected = render (*reference, input, blockSize);
    const auto actual = render (*plugin, input, blockSize);
    plugin->releaseResources();
    EXPECT_EQ (describeFirstDifference (expected, actual), "");
}

// The host saves the plug-in's state and gives it to a fresh instance: that instance then plays exactly
// as a processor restored from the processor's own state, and its parameters read the same.
TEST_P (PluginFormats, HostStateRestoresWhatTheProcessorRestores)
{
    const auto& format = GetParam();
    constexpr int blockSize = 256;

    auto reference = makeReference (blockSize);
    auto plugin = host.load (format, blockSize);
    ASSERT_NE (plugin, nullptr);
    applySettings (*reference, *plugin, kSettings);

    // Parameter changes reach a plug-in with its processing; one silent block delivers them.
    plugin->prepareToPlay (kSampleRate, blockSize);
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (silence, midi);
    plugin->releaseResources();
    pumpMessages (100);

    juce::MemoryBlock referenceState, pluginState;
    reference->getStateInformation (referenceState);
    plugin->getStateInformation (pluginState);
    ASSERT_GT (pluginState.getSize(), 0u);

    auto restoredPlugin = host.load (format, blockSize);
    ASSERT_NE (restoredPlugin, nullptr);
    restoredPlugin->setStateInformation (pluginState.getData(), (int) pluginState.getSize());
    pumpMessages (100);
    restoredPlugin->prepareToPlay (kSampleRate, blockSize);

    // A VST3 host restores the state before it activates the plug-in, so the processor is prepared
    // with the restored settings. JUCE's LV2 wrapper prepares the processor as soon as the host
    // instantiates it, so there the state arrives after the preparation, as a load while running does.
    auto restoredReference = makeReference (blockSize);
    const auto restoreReference = [&] { restoredReference->setStateInformation (referenceState.getData(), (int) referenceState.getSize()); };
    if (isVst3 (format))
        restoreReference();
    restoredReference->prepareToPlay (kSampleRate, blockSize);
    if (! isVst3 (format))
        restoreReference();
    const auto input = makeInput ((int) (1.5 * kSampleRate));
    const auto expected = render (*restoredReference, input, blockSize);
    const auto actual = render (*restoredPlugin, input, blockSize);
    restoredPlugin->releaseResources();
    pumpMessages (100);
    EXPECT_EQ (describeFirstDifference (expected, actual), "");

    for (const auto& info : qv::kParameters)
    {
        auto* own = restoredReference->apvts.getParameter (info.id);
        auto* hosted = findByName (*restoredPlugin, own->getName (100));
        ASSERT_NE (hosted, nullptr) << info.id;
        EXPECT_NEAR (hosted->getValue(), own->getValue(), 1.0e-6) << info.id;
    }
}

// The editor opens in the host at the processor's own editor size; when the zoom menu changes it,
// the host window follows; it opens again at that zoom, also in a fresh instance given the host's saved
// state; and it closes cleanly each time.
TEST_P (PluginFormats, EditorFollowsTheZoomAsTheProcessorsOwnEditorDoes)
{
    const auto& format = GetParam();
    auto plugin = host.load (format, 256);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    auto reference = makeReference (256);
    const auto expected = exerciseEditor (*reference, [] { return std::unique_ptr<juce::AudioProcessor> (makeReference (256)); });
    // The comparison means something only if the processor's own editor did zoom.
    ASSERT_TRUE (expected.menuOpened) << "the processor's own editor opened no menu";
    ASSERT_EQ (expected.afterMenu.getWidth(), 2 * expected.opened.getWidth()) << "the middle item did not zoom to 2x";
    const auto actual = exerciseEditor (*plugin, [&] { return std::unique_ptr<juce::AudioProcessor> (host.load (format, 256)); });

    EXPECT_EQ (actual.opened, expected.opened);
    EXPECT_EQ (actual.menuOpened, expected.menuOpened);
    EXPECT_EQ (actual.afterMenu, expected.afterMenu);
    EXPECT_EQ (actual.reopened, expected.reopened);
    EXPECT_EQ (actual.restored, expected.restored);
}

// Every factory sound, loaded into the plug-in as a host loads it (one after another into the same
// instance), gives exactly the values of the data file, as the processor holds them when set to those
// values, and leaves the plug-in holding exactly the state that the sound's file carries.
TEST_P (PluginFormats, EveryFactorySoundLoadsWithExactlyItsValues)
{
    if (kFactorySoundsData == juce::File() || kVst3PresetsDir == juce::File())
        GTEST_SKIP() << "QUORVEL_FACTORY_SOUNDS_DATA and QUORVEL_VST3_PRESETS_DIR name no factory sounds";
    std::vector<qv::factory::Sound> sounds;
    const auto read = qv::factory::readSounds (kFactorySoundsData, sounds);
    ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();

    const auto& format = GetParam();
    constexpr int blockSize = 256;
    auto plugin = host.load (format, blockSize);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (kSampleRate, blockSize);

    for (const auto& sound : sounds)
    {
        SCOPED_TRACE (sound.name);
        ASSERT_EQ (loadFactorySound (*plugin, format, sound), "");

        // The plug-in tells the host its parameters' new values with its processing.
        juce::AudioBuffer<float> silence (2, blockSize);
        silence.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (silence, midi);
        pumpMessages (50);

        auto reference = makeReference (blockSize);
        for (int i = 0; i < qv::param::count; ++i)
        {
            auto* own = reference->apvts.getParameter (qv::kParameters[i].id);
            own->setValueNotifyingHost (own->convertTo0to1 (sound.values[i]));
            auto* hosted = findByName (*plugin, own->getName (100));
            ASSERT_NE (hosted, nullptr) << qv::kParameters[i].id;
            // LV2 carries plain values and the host scales them to 0..1 in float: a last-bit difference.
            if (isVst3 (format))
                EXPECT_EQ (hosted->getValue(), own->getValue()) << qv::kParameters[i].id;
            else
                EXPECT_NEAR (hosted->getValue(), own->getValue(), 1.0e-6) << qv::kParameters[i].id;
        }

        const auto expected = isVst3 (format) ? qv::factory::vst3ComponentState (sound) : qv::factory::stateFile (sound);
        EXPECT_TRUE (pluginsOwnState (*plugin, format) == expected) << "the plug-in holds another state than the sound's file";
    }
    plugin->releaseResources();
}

#if JUCE_PLUGINHOST_LV2
// The LV2 bundle lists exactly the factory sounds, and its preset files are what the data file gives
// today: a bundle written before the data changed, or a manifest that JUCE rewrote without them, fails.
TEST (PluginHostLv2, BundleListsTheFactorySoundsAsTheDataFileGivesThem)
{
    std::vector<qv::factory::Sound> sounds;
    const auto read = qv::factory::readSounds (kFactorySoundsData, sounds);
    ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();

    const juce::File bundle (kLv2.bundle);
    EXPECT_EQ (bundle.getChildFile (qv::factory::kLv2PresetsFileName).loadFileAsString(),
               qv::factory::lv2PresetsTurtle (sounds, QUORVEL_LV2URI));
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    EXPECT_EQ (manifest, qv::factory::manifestWithEntries (manifest, qv::factory::lv2ManifestEntries (sounds, QUORVEL_LV2URI)));

    Host host;
    auto plugin = host.load (kLv2, 256);
    ASSERT_NE (plugin, nullptr);
    juce::StringArray offered, expected;
    for (int program = 0; program < plugin->getNumPrograms(); ++program)
        offered.add (plugin->getProgramName (program));
    for (const auto& sound : sounds)
        expected.add (sound.name);
    offered.sort (false);
    expected.sort (false);
    EXPECT_EQ (offered.joinIntoString (", "), expected.joinIntoString (", "));
}
#endif

#if ! JUCE_WINDOWS
// The panel shows the tempo division chosen at the song's tempo: after the same blocks at 200 BPM, where
// the shortest division no longer fits and Clock at its top picks "1/32." (at 120 BPM it would be
// "1/32"), the hosted editor shows, pixel for pixel, what the processor's own editor shows.
TEST_P (PluginFormats, PanelShowsWhatTheProcessorsOwnEditorShowsAtTheHostTempo)
{
    constexpr double tempo = 200.0;
    constexpr int blockSize = 256;
    static constexpr ParameterSetting settings[] = { { "sync", 1.0f }, { "clock", 1.0f } };

    auto plugin = host.load (GetParam(), blockSize);
    ASSERT_NE (plugin, nullptr);
    auto reference = makeReference (blockSize);
    plugin->prepareToPlay (kSampleRate, blockSize);
    reference->prepareToPlay (kSampleRate, blockSize);
    applySettings (*reference, *plugin, settings);

    const auto input = makeInput (blockSize * 8);
    render (*reference, input, blockSize, tempo);
    render (*plugin, input, blockSize, tempo);
    ASSERT_EQ (reference->activeDivision.load(), 7);

    juce::MemoryBlock expected;
    {
        OpenEditor editor (*reference);
        expected = editor.screenshot();
    }
    ASSERT_GT (expected.getSize(), 0u);

    // The plug-in paints its window on its own schedule: look again for a few seconds until it settles.
    // JUCE's LV2 wrapper may leave a freshly opened window unpainted until the pointer comes over it,
    // so the pointer rests on the panel, as it would for someone looking at it.
    int differences = -1;
    juce::MemoryBlock actual;
    {
        OpenEditor editor (*plugin);
        editor.pointAt ({ 500, 20 });
        for (int look = 0; look < 10 && differences != 0; ++look, pumpMessages (300))
        {
            actual = editor.screenshot();
            differences = differingPixels (expected, actual);
        }
    }
    plugin->releaseResources();
    EXPECT_EQ (differences, 0) << "see panel-" << GetParam().name << "-*.png in " << QUORVEL_ARTEFACTS_DIR;
    if (differences != 0)
    {
        const juce::File folder (QUORVEL_ARTEFACTS_DIR);
        folder.createDirectory();
        const auto prefix = juce::String ("panel-") + GetParam().name;
        folder.getChildFile (prefix + "-expected.png").replaceWithData (expected.getData(), expected.getSize());
        folder.getChildFile (prefix + "-actual.png").replaceWithData (actual.getData(), actual.getSize());
    }
}
#endif
