#include "FactorySounds.h"

#include <cmath>
#include <memory>

namespace qv::factory
{
namespace
{
constexpr int kLongestName = 40;

juce::Result problem (int index, const juce::String& id, const juce::String& text)
{
    return juce::Result::fail ("sound " + juce::String (index + 1) + (id.isNotEmpty() ? " (\"" + id + "\")" : juce::String())
                               + ": " + text);
}

bool isId (const juce::String& id)
{
    // Words of lower-case letters and digits, joined by single hyphens.
    if (id.isEmpty() || id.startsWithChar ('-') || id.endsWithChar ('-') || id.contains ("--"))
        return false;
    return id.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
}

// A name names files on every system and reads as a title: letters, digits, single spaces and hyphens.
bool isName (const juce::String& name)
{
    if (name.isEmpty() || name.length() > kLongestName || name != name.trim() || name.contains ("  "))
        return false;
    return name.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -");
}

// The processor with the sound's values set through its parameters, as the panel or a host sets them.
std::unique_ptr<QVProcessor> processorWith (const Sound& sound)
{
    auto processor = std::make_unique<QVProcessor>();
    for (int i = 0; i < param::count; ++i)
    {
        auto* parameter = processor->apvts.getParameter (kParameters[i].id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (sound.values[i]));
    }
    return processor;
}

// Checks one control's value from the data file against the control itself; on success stores it in
// `value`.
juce::String checkValue (const ParameterInfo& info, juce::RangedAudioParameter& control, const juce::var& given, float& value)
{
    const juce::String key = "\"" + juce::String (info.id) + "\"";
    if (! (given.isInt() || given.isInt64() || given.isDouble()))
        return key + " is not a number";

    const double number = given;
    if (! (number >= info.minimum && number <= info.maximum))
        return key + " is " + juce::String (number) + ", outside " + juce::String (info.minimum) + " to " + juce::String (info.maximum);

    // The value must be one the control can hold: setting it must not move it to the next step.
    control.setValueNotifyingHost (control.convertTo0to1 ((float) number));
    const float held = control.convertFrom0to1 (control.getValue());
    if (std::abs (held - number) > 1.0e-6)
        return key + " is " + juce::String (number) + ", between two steps of the control (it would hold " + juce::String (held) + ")";

    value = (float) number;
    return {};
}

juce::Result parseSound (int index, const juce::var& item, Sound& sound)
{
    auto* object = item.getDynamicObject();
    if (object == nullptr)
        return problem (index, {}, "not an object");

    const auto& properties = object->getProperties();
    sound.id = properties["id"].toString();
    if (! properties["id"].isString() || ! isId (sound.id))
        return problem (index, sound.id, "\"id\" must be lower-case words and digits joined by hyphens");

    juce::StringArray known { "id", "name", "description" };
    for (const auto& info : kParameters)
        known.add (info.id);
    for (const auto& property : properties)
        if (! known.contains (property.name.toString()))
            return problem (index, sound.id, "unknown key \"" + property.name.toString() + "\"");
    for (const auto& key : known)
        if (! properties.contains (key))
            return problem (index, sound.id, "no \"" + key + "\"");

    sound.name = properties["name"].toString();
    if (! properties["name"].isString() || ! isName (sound.name))
        return problem (index, sound.id, "\"name\" must be up to " + juce::String (kLongestName) + " letters, digits, hyphens and single spaces between words");

    sound.description = properties["description"].toString();
    if (! properties["description"].isString() || sound.description.trim().isEmpty()
        || sound.description.containsAnyOf ("\r\n\t"))
        return problem (index, sound.id, "\"description\" must be one line of text");

    QVProcessor processor;
    for (int i = 0; i < param::count; ++i)
    {
        auto& control = *processor.apvts.getParameter (kParameters[i].id);
        if (const auto error = checkValue (kParameters[i], control, properties[kParameters[i].id], sound.values[i]); error.isNotEmpty())
            return problem (index, sound.id, error);
    }

    return juce::Result::ok();
}

// A Turtle string: quoted, with quotes and backslashes escaped (the text is one line).
juce::String turtleString (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

const char* const kTurtlePrefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                    "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n";

const char* const kManifestMarker = "# Factory sounds: everything from this line on is written with them.\n";

// The class id of the VST3 plug-in's processor part, as preset files name it: JUCE's wrapper builds it
// from two fixed words and the manufacturer and plug-in codes.
juce::String vst3ClassId()
{
    const auto hex = [] (juce::uint32 word) { return juce::String::toHexString ((juce::int64) word).paddedLeft ('0', 8).toUpperCase(); };
    return hex (0xABCDEF01) + hex (0x9182FAEB) + hex ((juce::uint32) JucePlugin_ManufacturerCode) + hex ((juce::uint32) JucePlugin_PluginCode);
}

// What a .vstpreset describes besides the state, for hosts' preset browsers.
juce::String vst3MetaInfo (const Sound& sound)
{
    juce::XmlElement info ("MetaInfo");
    const auto add = [&info] (const char* id, const juce::String& value) {
        auto* attribute = info.createNewChildElement ("Attr");
        attribute->setAttribute ("id", id);
        attribute->setAttribute ("value", value);
        attribute->setAttribute ("type", "string");
        attribute->setAttribute ("flags", "writeProtected");
    };
    add ("MediaType", "VstPreset");
    add ("PlugInName", JucePlugin_Name);
    add ("PlugInCategory", JucePlugin_Vst3Category);
    add ("Name", sound.name);
    return info.toString();
}
} // namespace

juce::Result parseSounds (const juce::String& json, std::vector<Sound>& sounds)
{
    sounds.clear();
    juce::var document;
    if (const auto parsed = juce::JSON::parse (json, document); parsed.failed())
        return juce::Result::fail ("not JSON: " + parsed.getErrorMessage());
    const auto* items = document.getArray();
    if (items == nullptr || items->isEmpty())
        return juce::Result::fail ("the data must be a non-empty array of sounds");

    std::vector<Sound> read;
    for (int i = 0; i < items->size(); ++i)
    {
        Sound sound;
        if (const auto result = parseSound (i, items->getReference (i), sound); result.failed())
            return result;

        // Names are compared as a file system that ignores case compares them.
        for (const auto& earlier : read)
            if (earlier.id == sound.id || earlier.name.equalsIgnoreCase (sound.name))
                return problem (i, sound.id, "the same " + juce::String (earlier.id == sound.id ? "id" : "name") + " as \"" + earlier.id + "\"");
        read.push_back (sound);
    }
    sounds = std::move (read);
    return juce::Result::ok();
}

juce::Result readSounds (const juce::File& dataFile, std::vector<Sound>& sounds)
{
    if (! dataFile.existsAsFile())
        return juce::Result::fail ("no file " + dataFile.getFullPathName());
    if (const auto result = parseSounds (dataFile.loadFileAsString(), sounds); result.failed())
        return juce::Result::fail (dataFile.getFileName() + ": " + result.getErrorMessage());
    return juce::Result::ok();
}

juce::MemoryBlock stateFile (const Sound& sound)
{
    juce::MemoryBlock state;
    processorWith (sound)->getStateInformation (state);
    return state;
}

juce::MemoryBlock vst3ComponentState (const Sound& sound)
{
    // The wrapper appends its own record to the processor's state: eight zero bytes, its bypass as a
    // value tree, that tree's size and an identifier, so that it can find the record from the end.
    juce::MemoryOutputStream out;
    out << stateFile (sound);
    out.writeInt64 (0);
    const auto recordStart = out.getDataSize();
    juce::ValueTree record ("JUCEPrivateData");
    record.setProperty ("Bypass", juce::var (false), nullptr);
    record.writeToStream (out);
    out.writeInt64 ((juce::int64) (out.getDataSize() - recordStart));
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

juce::MemoryBlock vst3PresetFile (const Sound& sound) { return vst3PresetFile (vst3ComponentState (sound), vst3MetaInfo (sound)); }

juce::MemoryBlock vst3PresetFile (const juce::MemoryBlock& component, const juce::String& info)
{
    // A header ("VST3", version 1, the class id, where the chunk list starts), the chunks, then the
    // list of chunks: id, offset and size of each. Numbers are little-endian.
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    const juce::int64 infoSize = (juce::int64) info.getNumBytesAsUTF8();
    const juce::int64 infoOffset = headerSize + (juce::int64) component.getSize();

    juce::MemoryOutputStream out;
    out << "VST3";
    out.writeInt (1);
    out << vst3ClassId();
    out.writeInt64 (infoOffset + infoSize);
    out << component;
    out.write (info.toRawUTF8(), (size_t) infoSize);
    out << "List";
    out.writeInt (2);
    out << "Comp";
    out.writeInt64 (headerSize);
    out.writeInt64 ((juce::int64) component.getSize());
    out << "Info";
    out.writeInt64 (infoOffset);
    out.writeInt64 (infoSize);
    return out.getMemoryBlock();
}

juce::String lv2PresetUri (const Sound& sound, const juce::String& pluginUri)
{
    return pluginUri + ":preset:" + sound.id;
}

juce::String lv2PresetsTurtle (const std::vector<Sound>& sounds, const juce::String& pluginUri)
{
    // JUCE's wrapper restores a preset from one property: the processor's state in JUCE's own base64
    // text, under the plug-in's URI followed by ":StateString". The property is described here, as
    // strict checkers want every property used to be defined.
    const auto stateProperty = pluginUri + ":StateString";
    juce::String text = kTurtlePrefixes;
    text << "\n<" << stateProperty << ">\n"
         << "\ta rdf:Property ;\n"
         << "\trdfs:label \"state\" ;\n"
         << "\trdfs:comment \"Everything the plug-in restores, as text.\" ;\n"
         << "\trdfs:range xsd:string .\n";
    for (const auto& sound : sounds)
        text << "\n<" << lv2PresetUri (sound, pluginUri) << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
             << "\trdfs:label " << turtleString (sound.name) << " ;\n"
             << "\trdfs:comment " << turtleString (sound.description) << " ;\n"
             << "\tstate:state [\n"
             << "\t\t<" << stateProperty << "> " << turtleString (stateFile (sound).toBase64Encoding()) << "\n"
             << "\t] .\n";
    return text;
}

juce::String lv2ManifestEntries (const std::vector<Sound>& sounds, const juce::String& pluginUri)
{
    juce::String text = kTurtlePrefixes;
    for (const auto& sound : sounds)
        text << "\n<" << lv2PresetUri (sound, pluginUri) << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
             << "\trdfs:label " << turtleString (sound.name) << " ;\n"
             << "\trdfs:seeAlso <" << kLv2PresetsFileName << "> .\n";
    return text;
}

juce::String manifestWithEntries (const juce::String& manifest, const juce::String& entries)
{
    return manifest.upToFirstOccurrenceOf (kManifestMarker, false, false).trimEnd() + "\n\n" + kManifestMarker + entries;
}
} // namespace qv::factory
