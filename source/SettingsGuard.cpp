#include "SettingsGuard.h"

#include "FileGuard.h"
#include "StateGuard.h"

#include <cstdio>

namespace qv
{
namespace
{
// The framework first parses only the root's start tag, from the file's first 8192 bytes; a
// character cut off there would be read past the end of that buffer.
constexpr std::size_t kFirstReadBytes = 8192;

// Whether the framework's parser may be given a value from the file. Values that are not XML
// at all are fine: the parser gives up on them at once.
juce::String whyValueIsUnsafe (const juce::String& value)
{
    const auto check = checkXmlText (value.toRawUTF8(), value.getNumBytesAsUTF8(), static_cast<std::size_t> (kMaxSettingsFileBytes));
    return check.ok() || check.holdsNoElement ? juce::String() : check.describe();
}

// The stored state, as the framework's holder decodes it and the processor reads it.
juce::String whyStateIsUnreadable (const juce::String& encoded)
{
    // The decoder sizes its block from the number before the dot, without any check.
    const auto dot = encoded.indexOfChar ('.');
    if (dot < 0)
        return {}; // not decodable at all: the holder ignores it
    const auto prefix = encoded.substring (0, dot);
    const auto claimed = prefix.getLargeIntValue();
    constexpr auto largest = static_cast<juce::int64> (kMaxStateTextBytes) + 9;
    if (claimed < 0 || claimed > largest || prefix.getIntValue() != claimed)
        return "its stored state claims " + prefix.trim().substring (0, 24) + " bytes";

    juce::MemoryBlock state;
    state.fromBase64Encoding (encoded);
    if (state.getSize() == 0)
        return {}; // nothing to load: the holder ignores it

    juce::String whyNot;
    if (readStateXml (state.getData(), static_cast<int> (state.getSize()), whyNot) == nullptr)
        return "its stored state is unreadable: " + whyNot;
    return {};
}
} // namespace

juce::String whySettingsAreUnreadable (const juce::MemoryBlock& fileBytes)
{
    if (fileBytes.getSize() == 0)
        return {}; // the framework starts afresh with an empty file
    if (static_cast<juce::int64> (fileBytes.getSize()) > kMaxSettingsFileBytes)
        return "it is larger than any real settings file (" + juce::File::descriptionOfSizeInBytes (static_cast<juce::int64> (fileBytes.getSize())) + ")";

    // The framework skips a UTF-8 byte order mark.
    auto* text = static_cast<const char*> (fileBytes.getData());
    auto size = fileBytes.getSize();
    const bool hasByteOrderMark = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text);
    if (hasByteOrderMark)
    {
        text += 3;
        size -= 3;
    }

    const auto check = checkXmlText (text, size, static_cast<std::size_t> (kMaxSettingsFileBytes));
    if (! check.ok())
        return "it holds " + check.describe();
    if (check.rootTagEnd + (hasByteOrderMark ? 3 : 0) > kFirstReadBytes)
        return "its first element does not begin within its first 8192 bytes";

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (size)));
    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return "it is not a settings file (not the XML properties format)";

    // The values as the framework loads them: an element's text, or the "val" attribute.
    int values = 0;
    for (auto* entry : xml->getChildWithTagNameIterator ("VALUE"))
    {
        if (++values > kMaxSettingsValues)
            return "it holds more than " + juce::String (kMaxSettingsValues) + " values";

        // A value held as an element is XML that the check of the whole file has covered (its
        // encoding, depth and attributes), and its text begins with '<', which never decodes as a
        // state: it is only looked at, never written out again here. A text node is written as the
        // framework writes it, escaped, which involves no child element.
        const auto* held = entry->getFirstChildElement();
        if (held != nullptr && ! held->isTextElement())
            continue;

        const auto name = entry->getStringAttribute ("name");
        const auto value = held != nullptr ? held->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                           : entry->getStringAttribute ("val");

        if (const auto problem = whyValueIsUnsafe (value); problem.isNotEmpty())
            return "its value \"" + name.substring (0, 40) + "\" holds " + problem;
        if (name == "filterState")
            if (const auto problem = whyStateIsUnreadable (value); problem.isNotEmpty())
                return problem;
    }
    return {};
}

SettingsLocation locateSettings (const juce::File& settingsPath)
{
    SettingsLocation location;
    const auto cannotUse = "QUORVEL: the settings file " + settingsPath.getFullPathName();
    const auto notUsed = "; it is neither read nor replaced, and the default settings are used";
    if (const auto result = followLinks (settingsPath, location.file); result.failed())
        return { settingsPath, "QUORVEL: the settings file " + result.getErrorMessage() + notUsed, false };

    const auto kind = kindOf (location.file);
    if (kind == FileKind::plain || kind == FileKind::missing)
        return location;
    const auto via = location.file == settingsPath ? juce::String() : " (through its link to " + location.file.getFullPathName() + ")";
    return { location.file, cannotUse + " is " + describe (kind) + via + ", not a plain file" + notUsed, false };
}

juce::PropertiesFile::Options settingsOptions (const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#else
    options.folderName = "";
#endif
    return options;
}

juce::Result saveSettings (juce::PropertiesFile& settings)
{
    if (! settings.needsToBeSaved())
        return juce::Result::ok();
    settings.setNeedsToBeSaved (false);

    // The framework's own layout: a value that is XML is stored as an element, any other as "val".
    juce::XmlElement doc ("PROPERTIES");
    const auto& values = settings.getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* entry = doc.createNewChildElement ("VALUE");
        entry->setAttribute ("name", values.getAllKeys()[i]);
        if (auto element = juce::parseXML (values.getAllValues()[i]))
            entry->addChildElement (element.release());
        else
            entry->setAttribute ("val", values.getAllValues()[i]);
    }
    juce::MemoryOutputStream bytes;
    doc.writeTo (bytes, {});
    // The folder is made on the first save, as the framework does (the per-user folder on Windows).
    settings.getFile().getParentDirectory().createDirectory();
    return FileReplacement::replace (settings.getFile(), bytes.getMemoryBlock());
}

// The framework's own timed save would replace a link, drop the file's permissions and fail
// silently: it is turned off, and this store saves instead.
juce::PropertiesFile::Options SettingsStore::savedByThis (juce::PropertiesFile::Options options)
{
    options.millisecondsBeforeSaving = -1;
    return options;
}

SettingsStore::SettingsStore (const juce::File& file, juce::PropertiesFile::Options options)
    : settings (file, savedByThis (options))
{
    settings.addChangeListener (this);
}

SettingsStore::~SettingsStore()
{
    settings.removeChangeListener (this);
    save(); // before the framework's own save at destruction, which would find nothing left to do
}

void SettingsStore::changeListenerCallback (juce::ChangeBroadcaster*)
{
    startTimer (kSaveDelayMs);
}

void SettingsStore::timerCallback()
{
    stopTimer();
    save();
}

bool SettingsStore::save()
{
    stopTimer();
    const bool hadFile = settings.getFile().exists();
    const auto saved = saveSettings (settings);
    if (saved.wasOk())
        return true;
    if (saved.getErrorMessage() == lastFailure)
        return false;
    lastFailure = saved.getErrorMessage();
    std::fprintf (stderr, "QUORVEL: the settings could not be saved: %s; %s\n", lastFailure.toRawUTF8(),
                  hadFile ? "the previous file is kept" : "no settings file was written");
    std::fflush (stderr);
    return false;
}

SettingsFileCheck moveAsideIfUnreadable (const juce::File& settingsFile)
{
    // Another copy starting at the same moment may move the file first: then whatever is at the
    // path now is checked again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (! settingsFile.existsAsFile())
            return {};

        juce::String problem;
        juce::MemoryBlock bytes;
        if (settingsFile.getSize() > kMaxSettingsFileBytes)
            problem = "it is larger than any real settings file (" + juce::File::descriptionOfSizeInBytes (settingsFile.getSize()) + ")";
        else if (const auto read = readAtMost (settingsFile, kMaxSettingsFileBytes, bytes); read.failed())
            problem = "it cannot be read (" + read.getErrorMessage() + ")";
        else
            problem = whySettingsAreUnreadable (bytes);

        if (problem.isEmpty())
            return {};

        const auto what = "QUORVEL: the settings file " + settingsFile.getFullPathName() + " cannot be used: " + problem;
        // A fresh name each time: a file already there, perhaps moved aside by another copy a
        // moment ago, is never replaced.
        const auto asideName = settingsFile.getFileName() + ".unreadable-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        auto outcome = MoveOutcome::destinationExists;
        auto aside = settingsFile.getSiblingFile (asideName);
        for (int n = 2; outcome == MoveOutcome::destinationExists && n < 10000; ++n)
        {
            outcome = moveWithoutReplacing (settingsFile, aside);
            if (outcome == MoveOutcome::destinationExists)
                aside = settingsFile.getSiblingFile (asideName + "-" + juce::String (n));
        }
        if (outcome == MoveOutcome::moved)
            return { what + "; it was moved to " + aside.getFullPathName() + " and the default settings are used", true };
        if (outcome != MoveOutcome::sourceMissing)
            return { what + "; it could not be moved aside, so it is left alone and no settings are read or saved this time", false };
    }
    return { "QUORVEL: the settings file " + settingsFile.getFullPathName()
                 + " keeps changing while it is checked, so no settings are read or saved this time",
             false };
}
} // namespace qv
