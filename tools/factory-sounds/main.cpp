// Writes the factory sounds from their data file in every format, for the build:
//
//   quorvel-factory-sounds DATA.json OUT_DIR [--lv2-bundle BUNDLE --lv2-uri URI]
//
//   OUT_DIR/state/<Name>.quorvel       the application's state files
//   OUT_DIR/vst3/<Name>.vstpreset      VST3 preset files
//   BUNDLE/factory-sounds.ttl          the LV2 presets, listed in BUNDLE/manifest.ttl
//
// OUT_DIR's two folders are emptied first, so that a renamed or removed sound leaves no file behind.
// Exits with 1, saying why, when the data file is not a valid list of sounds or a file cannot be written.

#include "FactorySounds.h"

#include <cstdio>

namespace
{
juce::Result writeFile (const juce::File& file, const void* data, size_t size)
{
    if (! file.replaceWithData (data, size))
        return juce::Result::fail ("cannot write " + file.getFullPathName());
    return juce::Result::ok();
}

juce::Result writeText (const juce::File& file, const juce::String& text)
{
    return writeFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::Result emptyFolder (const juce::File& folder)
{
    if (folder.exists() && ! folder.deleteRecursively())
        return juce::Result::fail ("cannot empty " + folder.getFullPathName());
    return folder.createDirectory();
}

juce::Result writeSounds (const juce::File& dataFile, const juce::File& outDir, const juce::File& bundle, const juce::String& lv2Uri)
{
    std::vector<qv::factory::Sound> sounds;
    if (auto result = qv::factory::readSounds (dataFile, sounds); result.failed())
        return result;

    const auto stateDir = outDir.getChildFile ("state"), vst3Dir = outDir.getChildFile ("vst3");
    for (const auto& folder : { stateDir, vst3Dir })
        if (auto result = emptyFolder (folder); result.failed())
            return result;

    for (const auto& sound : sounds)
    {
        const auto state = qv::factory::stateFile (sound);
        const auto preset = qv::factory::vst3PresetFile (sound);
        for (auto result : { writeFile (stateDir.getChildFile (sound.name + qv::factory::kStateExtension), state.getData(), state.getSize()),
                             writeFile (vst3Dir.getChildFile (sound.name + qv::factory::kVst3PresetExtension), preset.getData(), preset.getSize()) })
            if (result.failed())
                return result;
    }

    if (bundle == juce::File())
        return juce::Result::ok();

    const auto manifest = bundle.getChildFile ("manifest.ttl");
    if (! manifest.existsAsFile())
        return juce::Result::fail ("no LV2 manifest at " + manifest.getFullPathName());
    if (auto result = writeText (bundle.getChildFile (qv::factory::kLv2PresetsFileName), qv::factory::lv2PresetsTurtle (sounds, lv2Uri));
        result.failed())
        return result;
    return writeText (manifest, qv::factory::manifestWithEntries (manifest.loadFileAsString(), qv::factory::lv2ManifestEntries (sounds, lv2Uri)));
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray arguments (argv + 1, argc - 1);
    juce::String bundle, lv2Uri;
    for (const auto& [option, value] : { std::pair { "--lv2-bundle", &bundle }, std::pair { "--lv2-uri", &lv2Uri } })
        if (const int at = arguments.indexOf (option); at >= 0 && at + 1 < arguments.size())
        {
            *value = arguments[at + 1];
            arguments.removeRange (at, 2);
        }
    if (arguments.size() != 2 || bundle.isEmpty() != lv2Uri.isEmpty())
    {
        std::fprintf (stderr, "usage: %s DATA.json OUT_DIR [--lv2-bundle BUNDLE --lv2-uri URI]\n", argv[0]);
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto result = writeSounds (cwd.getChildFile (arguments[0]), cwd.getChildFile (arguments[1]),
                                     bundle.isEmpty() ? juce::File() : cwd.getChildFile (bundle), lv2Uri);
    if (result.failed())
    {
        std::fprintf (stderr, "quorvel-factory-sounds: %s\n", result.getErrorMessage().toRawUTF8());
        return 1;
    }
    return 0;
}
