/*
 * Checks the state that QVProcessor writes and what it makes of the state it is given, from
 * well-formed documents to random bytes. Small builders turn parameter lists into XML text and
 * wrap that text in the binary container, while Settings captures a processor's parameters and
 * zoom factor for comparison. The save tests inspect the written bytes and reload them. The table
 * of edge cases loads crafted documents, compares the result, then saves and reloads it. The
 * rejection tests compare settings and saved bytes before and after a bad input, and the last test
 * feeds one processor thousands of random and mutated inputs.
 */
#include "ParameterAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
// appendInt writes the low byte first, so a container starts with the bytes 56 43 32 21 (hex).
constexpr juce::uint32 kContainerMagic = 0x21324356;
// Saved text must begin with exactly this string. Several load cases also use its length to cut
// the declaration off a built document, so both uses follow when it changes.
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Swaps on big-endian hosts only, so the block holds the low byte first everywhere, which is how
// the tests read it back with littleEndianInt.
void appendInt (juce::MemoryBlock& block, juce::uint32 value)
{
    const juce::uint32 le = juce::ByteOrder::swapIfBigEndian (value);
    block.append (&le, 4);
}

// A container as the framework writes it, around any bytes, with any header.
juce::MemoryBlock container (const std::string& text, juce::uint32 magic = kContainerMagic, std::optional<juce::int32> length = {})
{
    // The layout is magic number, length, text and one zero byte, so a text of n bytes gives a
    // block of n + 9.
    juce::MemoryBlock block;
    appendInt (block, magic);
    // The length counts the text alone, without the zero byte. Passing another length makes a
    // header that disagrees with its text, which the rejection tests need.
    appendInt (block, (juce::uint32) length.value_or ((juce::int32) text.size()));
    block.append (text.data(), text.size());
    // Appends the terminating zero of the empty literal.
    block.append ("", 1);
    return block;
}

// Holds bare pointers and owns nothing, so the strings must outlive it; the tests pass literals.
struct Param
{
    const char* id;
    const char* value; // nullptr: the element has no "value"
};

// A state document with the given root attributes and "PARAM" elements, in that order.
std::string document (const std::vector<Param>& params, const std::string& rootAttributes = {}, const std::string& root = "PARAMS")
{
    // Without attributes the root is exactly "<PARAMS>", 8 characters. Load cases rely on this:
    // they skip the declaration plus 8 characters to put a root of their own in front, or plus 7
    // to keep the closing '>'.
    std::string xml = std::string (kDeclaration) + "<" + root + (rootAttributes.empty() ? "" : " ") + rootAttributes + ">";
    for (const auto& p : params)
    {
        // Ids and values go in unescaped, so a case can place a raw '<' inside a value.
        xml += std::string ("<PARAM id=\"") + p.id + "\"";
        if (p.value != nullptr)
            xml += std::string (" value=\"") + p.value + "\"";
        xml += "/>";
    }
    return xml + "</" + root + ">";
}

void load (QVProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

juce::MemoryBlock save (QVProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Reads the saved block with the framework's own parser rather than the processor's. The result is
// null if that parser refuses the text, so callers assert on it before use.
std::unique_ptr<juce::XmlElement> savedXml (QVProcessor& p)
{
    const auto block = save (p);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

constexpr int kNumParameters = qv::param::count;

// The index must lie in 0 to kNumParameters - 1; nothing checks it.
const char* idOf (int index) { return qv::kParameters[index].id; }

// Everything the user can set, as the processor holds it.
struct Settings
{
    // Indexed in the order of qv::kParameters and held in plain units, such as -11 for speed, not
    // normalised to 0..1.
    float values[kNumParameters];
    int uiScale;

    static Settings of (const QVProcessor& p)
    {
        Settings s {};
        for (int i = 0; i < kNumParameters; ++i)
            s.values[i] = rawValue (p, idOf (i));
        s.uiScale = p.uiScale;
        return s;
    }

    // Sets parameters and zoom directly, without a state document, so a test can choose its
    // starting point independently of the loading code it checks.
    void applyTo (QVProcessor& p) const
    {
        for (int i = 0; i < kNumParameters; ++i)
            setPlainValue (p, idOf (i), values[i]);
        p.uiScale = uiScale;
    }
};

// The tolerance of 1e-6 absorbs float rounding but is far below a grid step such as clock's 0.001,
// so a value on the wrong step still fails.
void expectSettings (const QVProcessor& p, const Settings& expected, const std::string& what)
{
    for (int i = 0; i < kNumParameters; ++i)
        EXPECT_NEAR (rawValue (p, idOf (i)), expected.values[i], 1e-6) << what << ": " << idOf (i);
    EXPECT_EQ (p.uiScale, expected.uiScale) << what << ": ui_scale";
}

//                             mix     clock   speed   volume  repeats sync  bypass  zoom
const Settings kDefaults { { 0.5f, 0.5f, 0.0f, 0.87f, 1.0f, 0.0f, 0.0f }, 1 };
// Differs from kDefaults in every column, and from kAllParams as well. A test starting here can
// therefore tell a setting that was loaded, one that was reset and one that was left alone.
const Settings kChanged { { 0.25f, 0.75f, 5.0f, 0.3f, 4.0f, 1.0f, 1.0f }, 2 };

// Looks at direct children only and in document order. A child without an id contributes an empty
// string, so positions in the list match positions in the tree.
std::vector<std::string> childIds (const juce::XmlElement& root)
{
    std::vector<std::string> ids;
    for (auto* child : root.getChildIterator())
        ids.push_back (child->getStringAttribute ("id").toStdString());
    return ids;
}

// Keeps document order, which lets a test check that a rewritten attribute stayed in its place.
std::vector<std::string> attributeNames (const juce::XmlElement& e)
{
    std::vector<std::string> names;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.push_back (e.getAttributeName (i).toStdString());
    return names;
}

//==============================================================================
TEST (StateSave, FreshProcessorWritesTheFrameworkContainer)
{
    auto p = std::make_unique<QVProcessor>();
    const auto block = save (*p);
    const auto* bytes = static_cast<const char*> (block.getData());

    // Eight header bytes and the final zero make 9. Stopping here on a smaller block keeps the
    // subtractions below from wrapping round and the reads inside the data.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), kContainerMagic);
    // A block of 209 bytes, for example, must declare 200.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const std::string text (bytes + 8, block.getSize() - 9);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ (text.rfind (kDeclaration, 0), 0u) << text;
    EXPECT_EQ (text.find ('\n'), std::string::npos) << "a single line";

    const auto xml = juce::parseXML (juce::String (text));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_EQ (attributeNames (*xml), std::vector<std::string> { "ui_scale" });
    EXPECT_EQ (xml->getStringAttribute ("ui_scale"), "1");
    // The elements are written sorted by id, not in the order of kParameters, which begins with
    // mix.
    EXPECT_EQ (childIds (*xml), (std::vector<std::string> { "bypass", "clock", "mix", "repeats", "speed", "sync", "volume" }));
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (attributeNames (*child), (std::vector<std::string> { "id", "value" }));
    }
    // Compared as float because the parameter is one: the double nearest to 0.87 differs from the
    // float in its last digits.
    EXPECT_FLOAT_EQ ((float) xml->getChildByAttribute ("id", "volume")->getDoubleAttribute ("value"), 0.87f);
}

TEST (StateSave, RoundTripRestoresEverySettingExactly)
{
    // The values sit on their parameters' grids, so setting them causes no rounding. The 10 for
    // repeats is the top of its range, and 0.999 and 0.021 use the third decimal.
    const Settings settings { { 0.123f, 0.999f, -11.0f, 0.021f, 10.0f, 1.0f, 1.0f }, 3 };
    auto source = std::make_unique<QVProcessor>();
    settings.applyTo (*source);
    const auto block = save (*source);

    auto target = std::make_unique<QVProcessor>();
    // Moves the target away from the defaults, so that values it merely kept do not pass for
    // loaded ones.
    kChanged.applyTo (*target);
    load (*target, block);

    // Exact equality, unlike expectSettings: writing a float as text and reading it back must
    // return the same float.
    for (int i = 0; i < kNumParameters; ++i)
        EXPECT_EQ (rawValue (*target, idOf (i)), rawValue (*source, idOf (i))) << idOf (i);
    EXPECT_EQ (target->uiScale, 3);
    EXPECT_EQ (save (*target), block) << "saving again gives the same bytes";
}

// Compares the settings with what was set and a second save with the first, so neither the
// parameters nor the tree behind the saved bytes may drift through saving.
TEST (StateSave, SavingChangesNothing)
{
    auto p = std::make_unique<QVProcessor>();
    kChanged.applyTo (*p);
    const auto first = save (*p);
    expectSettings (*p, kChanged, "after saving");
    EXPECT_EQ (save (*p), first);
}

//==============================================================================
struct LoadCase
{
    // Label printed with a failure, to tell apart the rows that run through one loop.
    const char* what;
    bool fromDefaults; // start from a fresh processor rather than from changed settings
    std::string xml;
    Settings expected;
};

// Each value differs from the one in kChanged, so an element that was skipped while loading shows
// up as a wrong setting.
const std::vector<Param> kAllParams { { "mix", "0.6" }, { "clock", "0.4" }, { "speed", "-3" }, { "volume", "0.5" }, { "repeats", "7" }, { "sync", "0" }, { "bypass", "0" } };

// Works on a copy, so kAllParams stays as it is. A null value drops the "value" attribute but
// keeps the element; an id that is not in the list changes nothing.
std::vector<Param> allParamsWith (const char* id, const char* value)
{
    auto params = kAllParams;
    for (auto& p : params)
        if (std::strcmp (p.id, id) == 0)
            p.value = value;
    return params;
}

// Drops the whole element, which loads differently from an element without a value: volume then
// returns to its default of 0.87, whereas mix without a value becomes 0.
std::vector<Param> allParamsWithout (const char* id)
{
    std::vector<Param> params;
    for (const auto& p : kAllParams)
        if (std::strcmp (p.id, id) != 0)
            params.push_back (p);
    return params;
}

// Runs each row through a new processor, so no case sees what another one loaded, and checks the
// settings both after the load and after a further save and reload.
TEST (StateLoad, EdgeCases)
{
    //                                                   mix    clock   speed   volume  repeats sync  bypass  zoom
    const Settings loaded { { 0.6f, 0.4f, -3.0f, 0.5f, 7.0f, 0.0f, 0.0f }, 3 };
    // Zoom 3 is neither the default 1 nor the 2 of kChanged, so it can only come from the
    // document.
    const std::string zoom3 = "ui_scale=\"3\"";

    // The rows fix these rules. A missing or unreadable number counts as 0 and is then brought
    // into range, which makes repeats 1. Values are limited and snapped: clock 0.1234 gives 0.123,
    // speed -40 gives -12, repeats 3.6 gives 4. A missing element resets its parameter to the
    // default, but a missing ui_scale keeps the present zoom. Zoom is limited to 1..4 without
    // wrapping: 4294967297 is 2^32 + 1, which would be 1 if cut to 32 bits, and must give 4.
    const LoadCase cases[] = {
        { "complete document", false, document (kAllParams, zoom3), loaded },
        { "root of another name", false, document (kAllParams, zoom3, "SOMETHING"), loaded },
        { "mix without value", false, document (allParamsWith ("mix", nullptr), zoom3), { { 0.0f, 0.4f, -3.0f, 0.5f, 7.0f, 0.0f, 0.0f }, 3 } },
        { "every value missing", false, document ({ { "mix", nullptr }, { "clock", nullptr }, { "speed", nullptr }, { "volume", nullptr }, { "repeats", nullptr }, { "sync", nullptr }, { "bypass", nullptr } }, zoom3), { { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f }, 3 } },
        { "volume element missing, volume was changed", false, document (allParamsWithout ("volume"), zoom3), { { 0.6f, 0.4f, -3.0f, 0.87f, 7.0f, 0.0f, 0.0f }, 3 } },
        { "volume element missing, volume was at its default", true, document (allParamsWithout ("volume"), zoom3), { { 0.6f, 0.4f, -3.0f, 0.87f, 7.0f, 0.0f, 0.0f }, 3 } },
        { "no PARAM elements at all", false, document ({}, zoom3), { kDefaults.values[0], kDefaults.values[1], kDefaults.values[2], kDefaults.values[3], kDefaults.values[4], kDefaults.values[5], kDefaults.values[6], 3 } },
        { "out-of-range and off-grid values", false, document ({ { "mix", "1.5" }, { "clock", "0.1234" }, { "speed", "-40" }, { "volume", "-1" }, { "repeats", "25" }, { "sync", "0.7" }, { "bypass", "0.2" } }, zoom3), { { 1.0f, 0.123f, -12.0f, 0.0f, 10.0f, 1.0f, 0.0f }, 3 } },
        { "values that are not plain numbers", false, document ({ { "mix", "abc" }, { "clock", "nan" }, { "speed", "-inf" }, { "volume", "inf" }, { "repeats", "3.6" }, { "sync", "" }, { "bypass", "1e3" } }, zoom3), { { 0.0f, 0.0f, -12.0f, 1.0f, 4.0f, 0.0f, 1.0f }, 3 } },
        { "unknown ids and other elements are skipped", false,
          std::string (kDeclaration) + "<PARAMS ui_scale=\"3\"><PARAM id=\"zzz\" value=\"1\"/><OTHER id=\"mix\" value=\"0.9\"/>"
              + "<PARAM value=\"0.9\"/>" + document (kAllParams).substr (std::strlen (kDeclaration) + 8),
          loaded },
        { "the last of two elements for one id wins", false,
          document ({ { "mix", "0.1" }, { "clock", "0.4" }, { "speed", "-3" }, { "volume", "0.5" }, { "repeats", "7" }, { "sync", "0" }, { "bypass", "0" }, { "mix", "0.6" } }, zoom3),
          loaded },
        { "zoom 7", false, document (kAllParams, "ui_scale=\"7\""), { { 0.6f, 0.4f, -3.0f, 0.5f, 7.0f, 0.0f, 0.0f }, 4 } },
        { "zoom 0", false, document (kAllParams, "ui_scale=\"0\""), { { 0.6f, 0.4f, -3.0f, 0.5f, 7.0f, 0.0f, 0.0f }, 1 } },
        { "zoom -3", false, document (kAllParams, "ui_scale=\"-3\""), { { 0.6f, 0.4f, -3.0f, 0.5f, 7.0f, 0.0f, 0.0f }, 1 } },
        { "zoom not a number", false, document (kAllParams, "ui_scale=\"big\""), { { 0.6f, 0.4f, -3.0f, 0.5f, 7.0f, 0.0f, 0.0f }, 1 } },
        { "zoom beyond 32 bits", false, document (kAllParams, "ui_scale=\"4294967297\""), { { 0.6f, 0.4f, -3.0f, 0.5f, 7.0f, 0.0f, 0.0f }, 4 } },
        { "zoom missing keeps the present one", false, document (kAllParams), { { 0.6f, 0.4f, -3.0f, 0.5f, 7.0f, 0.0f, 0.0f }, 2 } },
        { "self-closed root", false, std::string (kDeclaration) + "<PARAMS ui_scale=\"4\"/>", { { kDefaults.values[0], kDefaults.values[1], kDefaults.values[2], kDefaults.values[3], kDefaults.values[4], kDefaults.values[5], kDefaults.values[6] }, 4 } },
        { "comments, instructions, CDATA, entities, single quotes", false,
          "<?xml version='1.0'?>\n<!-- saved by hand -->\n<PARAMS ui_scale='3' note=\"a &amp; b &lt;c&gt; &#65;&#x42;\">\n"
          "  <?tool keep?><NOTE><![CDATA[<not><an><element>]]>text &quot;here&apos;</NOTE>\n"
              + document (kAllParams).substr (std::strlen (kDeclaration) + 8),
          loaded },
        { "what follows the root element is ignored", false, document (kAllParams, zoom3) + " trailing <junk", loaded },
        // What the framework's parser reads loads, however oddly it is written.
        { "the root's closing tag without its '>'", false, [&] { auto text = document (kAllParams, zoom3); text.pop_back(); return text; }(),
          loaded },
        { "space between '<' and the root's name", false, "< PARAMS ui_scale=\"3\"" + document (kAllParams).substr (std::strlen (kDeclaration) + 7),
          loaded },
        { "'<' inside a value, which is then not a number", false, document (allParamsWith ("mix", "<0.6>"), zoom3), { { 0.0f, 0.4f, -3.0f, 0.5f, 7.0f, 0.0f, 0.0f }, 3 } },
        { "an unquoted id ends its element, which then has no id", false, std::string (kDeclaration) + "<PARAMS ui_scale=\"3\"><PARAM id=mix value=\"0.6\"/>" + document (allParamsWithout ("mix")).substr (std::strlen (kDeclaration) + 8), { { 0.5f, 0.4f, -3.0f, 0.5f, 7.0f, 0.0f, 0.0f }, 3 } },
        { "text beyond ASCII", false, document (kAllParams, "note=\"caf\xc3\xa9 \xf0\x9d\x84\x9e\" ui_scale=\"3\""), loaded },
    };

    for (const auto& c : cases)
    {
        auto p = std::make_unique<QVProcessor>();
        if (! c.fromDefaults)
            kChanged.applyTo (*p);
        save (*p); // as the wrapper's timer would, the tree catches up with the parameters first

        load (*p, container (c.xml));
        expectSettings (*p, c.expected, c.what);

        // The loaded state is complete again: it saves and reloads to the same settings.
        auto copy = std::make_unique<QVProcessor>();
        // The copy starts at the defaults with zoom 1, so the save has to contain every setting
        // that differs from them. In the case without ui_scale, the zoom of 2 arrives here only if
        // saving wrote it.
        load (*copy, save (*p));
        expectSettings (*copy, c.expected, std::string (c.what) + ", reloaded");
    }
}

// Loads a root of another name with foreign attributes and elements and only one known parameter,
// then checks that saving updates what the processor owns and leaves the rest in its order.
TEST (StateLoad, UnknownContentIsKeptInPlaceAndWrittenBack)
{
    auto p = std::make_unique<QVProcessor>();
    const std::string xml = std::string (kDeclaration)
                            + "<ROOT a=\"1\" ui_scale=\"2\" b=\"x\"><EXTRA k=\"v\"><INNER deep=\"yes\"/></EXTRA>"
                              "<PARAM id=\"zzz\" value=\"5\"/><PARAM id=\"mix\" value=\"0.5\" note=\"keep\"/></ROOT>";
    load (*p, container (xml));
    EXPECT_EQ (p->uiScale, 2);

    // Changed after loading, so the saved attribute has to be updated rather than echoed, and
    // updated where it stands between "a" and "b".
    p->uiScale = 3;
    const auto saved = savedXml (*p);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getTagName(), "ROOT");
    EXPECT_EQ (attributeNames (*saved), (std::vector<std::string> { "a", "ui_scale", "b" }));
    EXPECT_EQ (saved->getStringAttribute ("ui_scale"), "3");

    // EXTRA and the unknown "zzz" make 2, and the seven parameters follow with one element each.
    // Stopping here on a mismatch also guarantees that the children fetched by index below exist.
    ASSERT_EQ (saved->getNumChildElements(), 2 + 7);
    EXPECT_EQ (saved->getChildElement (0)->getTagName(), "EXTRA");
    EXPECT_EQ (saved->getChildElement (0)->getChildByName ("INNER")->getStringAttribute ("deep"), "yes");
    // EXTRA has no id and gives the empty string. The loaded mix stays in its place, and the six
    // parameters the document lacked are appended in alphabetical order.
    EXPECT_EQ (childIds (*saved), (std::vector<std::string> { "", "zzz", "mix", "bypass", "clock", "repeats", "speed", "sync", "volume" }));
    EXPECT_EQ (saved->getChildElement (1)->getStringAttribute ("value"), "5");
    EXPECT_EQ (saved->getChildElement (2)->getStringAttribute ("note"), "keep");
}

// Sets the lower side of the depth limit: 200 nested elements load, while the rejection tests
// expect 300 to be refused.
TEST (StateLoad, ModerateNestingOfUnknownElementsIsKept)
{
    std::string nested;
    for (int i = 0; i < 200; ++i)
        nested += "<N>";
    for (int i = 0; i < 200; ++i)
        nested += "</N>";

    auto p = std::make_unique<QVProcessor>();
    load (*p, container (std::string (kDeclaration) + "<PARAMS ui_scale=\"3\">" + nested + "<PARAM id=\"mix\" value=\"0.2\"/></PARAMS>"));
    EXPECT_EQ (p->uiScale, 3);
    // The mix element follows the nested ones, so reading must have come back out of all 200
    // levels to find it.
    EXPECT_FLOAT_EQ (rawValue (*p, "mix"), 0.2f);

    const auto saved = savedXml (*p);
    ASSERT_NE (saved, nullptr);
    int depth = 0;
    // Steps down one level at a time, so the count is the depth that survived, not the number of
    // siblings.
    for (auto* e = saved->getChildByName ("N"); e != nullptr; e = e->getChildByName ("N"))
        ++depth;
    EXPECT_EQ (depth, 200);
}

//==============================================================================
// Input that is not a usable container changes nothing at all: no parameter, no tree content
// and no zoom factor.
class StateLoadRejects : public ::testing::Test
{
protected:
    // Takes a raw pointer and size so that null data and negative sizes can be passed, which a
    // MemoryBlock cannot express.
    void expectIgnored (const void* data, int size, const std::string& what)
    {
        auto p = std::make_unique<QVProcessor>();
        kChanged.applyTo (*p);
        // Gives the tree an attribute that no parameter can recreate. If a refused input cleared
        // or replaced the tree, x="y" would be missing from the next save even with all settings
        // intact.
        load (*p, container (document (allParamsWith ("volume", "0.4"), "ui_scale=\"2\" x=\"y\"")));
        // Taken before the settings are read, so both records describe the same state just ahead
        // of the bad input.
        const auto before = save (*p);
        const auto settings = Settings::of (*p);

        p->setStateInformation (data, size);

        expectSettings (*p, settings, what);
        EXPECT_EQ (save (*p), before) << what;
    }

    void expectIgnored (const juce::MemoryBlock& block, const std::string& what)
    {
        expectIgnored (block.getData(), (int) block.getSize(), what);
    }
};

TEST_F (StateLoadRejects, BadContainers)
{
    // Valid apart from the header or size that each call spoils. Its zoom of 4 differs from the 2
    // already loaded, so text that is read despite the bad container shows.
    const auto valid = container (document (kAllParams, "ui_scale=\"4\""));
    const std::string text = document (kAllParams, "ui_scale=\"4\"");

    expectIgnored (nullptr, 0, "no data");
    expectIgnored (nullptr, 100, "null pointer with a size");
    expectIgnored (valid.getData(), -5, "negative size");
    // The 8 bytes are the magic number and the length, with no text after them.
    expectIgnored (valid.getData(), 8, "header only");
    expectIgnored (valid.getData(), 4, "too short");
    expectIgnored (container (text, 0x21324357), "wrong magic number");
    expectIgnored (container (text, kContainerMagic, 0), "zero length");
    expectIgnored (container (text, kContainerMagic, -1), "negative length");
    // This value has no positive counterpart in 32 bits, so negating it to get a size would
    // overflow.
    expectIgnored (container (text, kContainerMagic, std::numeric_limits<juce::int32>::min()), "most negative length");
    expectIgnored (container (text.substr (0, text.size() / 2), kContainerMagic, (juce::int32) text.size()), "length beyond the data, text cut short");
    // The whole text is in the block, but the declared length leaves out "</PARAMS>" and the '>'
    // before it. The refusal shows that the length is respected even when more data follows.
    expectIgnored (container (text, kContainerMagic, (juce::int32) text.size() - 10), "length that cuts the text short");
}

TEST_F (StateLoadRejects, TextThatIsNotAcceptableXml)
{
    // Builds well-formed text at any depth, so depth alone is the ground for refusing it.
    const auto nested = [] (int depth) {
        std::string text = std::string (kDeclaration) + "<PARAMS>";
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text + "</PARAMS>";
    };
    // Deep enough to exhaust the stack of a parser that recurses once per level without a limit;
    // it has to be refused, not crash.
    const std::string deep = nested (100000);
    const std::string tooDeep = nested (300);

    std::string huge = std::string (kDeclaration) + "<PARAMS ui_scale=\"3\">";
    // Fills the text to at least 1048576 bytes, about 38,800 elements of 27 characters. Unknown
    // ids are accepted in small documents, so it is the bulk that must be refused.
    while (huge.size() < (1u << 20))
        huge += "<PARAM id=\"zzz\" value=\"1\"/>";
    huge += "</PARAMS>";

    // Contains a zero byte in the middle. The string is later built with an explicit size, sizeof
    // - 1, because building it from the pointer alone would stop at that byte.
    const char withNul[] = "<PARAMS ui_scale=\"2\">\0</PARAMS>";

    // Covers text without a root, unclosed parts, bad references, broken characters, repeated
    // attributes, and excess depth or size. A repeated attribute refuses the whole document, while
    // a repeated element for one id is accepted and the last wins. Several rows carry ui_scale 2,
    // which equals the zoom already loaded; for those the comparison of saved bytes is what
    // reveals a change.
    const std::string cases[] = {
        "hello, world",
        "",
        std::string (kDeclaration),
        "<>",
        "<PARAMS><PARAM id=\"mix\" value=\"0.1\"/>",
        "<PARAMS><PARAM id=\"mix\" value=\"0.1/></PARAMS>",
        "<PARAMS>AT&T</PARAMS>",
        "<PARAMS><!-- never closed </PARAMS>",
        "<PARAMS><![CDATA[ never closed </PARAMS>",
        "<!DOCTYPE PARAMS [<!ENTITY a \"&a;&a;\">]><PARAMS>&a;</PARAMS>",
        "<PARAMS>&<a><a><a><a>;</PARAMS>",
        "<PARAMS><PARAM id=\"mix\" value=\"0.1\"/>\xff\xfe</PARAMS",
        "<PARAMS ui_scale=\"2\">\xf0",
        "<PARAMS ui_scale=\"2\"><?keep?>text</PARAMS>",
        "<PARAMS ui_scale=\"2\" note=\"&unknown;\"/>",
        "<PARAMS ui_scale=\"2\">&#xD800;</PARAMS>",
        "<PARAMS ui_scale=\"2\"><\xc3\xa9/></PARAMS>",
        "<PARAMS><PARAM id=\"volume\" value=\"0.9\" value=\"0.05\"/></PARAMS>",
        "<PARAMS ui_scale=\"3\" ui_scale=\"1\"/>",
        std::string (withNul, sizeof (withNul) - 1),
        "</PARAMS>",
        "text<PARAMS/>",
        deep,
        tooDeep,
        huge,
    };

    // Only the first 60 characters go into the message, since the longest cases run to hundreds of
    // thousands of characters and more.
    for (size_t i = 0; i < std::size (cases); ++i)
        expectIgnored (container (cases[i]), "case " + std::to_string (i) + ": " + cases[i].substr (0, 60));
}

TEST_F (StateLoadRejects, MultiByteCharacterCutOffAtTheEndOfTheData)
{
    // The declared length runs to the very end of the data, which ends in the lead byte of a
    // four-byte character; nothing may be read beyond it.
    const std::string text = "<PARAMS ui_scale=\"2\">\xf0";
    // Built by hand because container() would append a zero byte, and then the lead byte would no
    // longer be the last one.
    juce::MemoryBlock block;
    appendInt (block, kContainerMagic);
    // Declares 122 for a text of 22 bytes, so only the size passed with the block tells where the
    // data ends.
    appendInt (block, (juce::uint32) text.size() + 100);
    block.append (text.data(), text.size());
    expectIgnored (block, "cut-off character");
}

//==============================================================================
// Every parameter always holds a value of its own range and grid, whatever was loaded.
void expectParametersSane (const QVProcessor& p, const std::string& what)
{
    // Asks the processor for its parameters rather than using kParameters, so one added outside
    // that table is checked too.
    for (auto* param : p.apvts.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        // The pointer belongs to a temporary string that lives until the end of this statement, so
        // it must not be stored for later use.
        const float value = rawValue (p, ranged->getParameterID().toRawUTF8());
        const auto& range = ranged->getNormalisableRange();
        // Checked before the range, so that NaN or infinity is reported as such and never reaches
        // the snapping below.
        ASSERT_TRUE (std::isfinite (value)) << what;
        ASSERT_GE (value, range.start) << what;
        ASSERT_LE (value, range.end) << what;
        // A value on the grid is unchanged by snapping. A repeats value of 3.6 would pass the
        // range checks but fail here, because it snaps to 4.
        ASSERT_EQ (value, range.snapToLegalValue (value)) << what;
    }
    ASSERT_GE (p.uiScale, 1) << what;
    ASSERT_LE (p.uiScale, 4) << what;
}

// Of the 6000 inputs, 1000 are random bytes, 1000 are random bytes behind a magic number and a
// length, and 4000 are mutations of a valid container.
TEST (StateFuzz, RandomAndMutatedInputsLeaveACoherentState)
{
    // The fixed seed gives the same inputs on each run. One processor lives through all
    // iterations, so a failure may depend on earlier inputs and is reproduced by running from the
    // start.
    juce::Random random (20240917);
    auto p = std::make_unique<QVProcessor>();

    const auto seed = container (std::string (kDeclaration)
                                 + "<PARAMS ui_scale=\"2\" extra=\"a&amp;b\"><PARAM id=\"mix\" value=\"0.25\"/>"
                                   "<NOTE><![CDATA[x]]><!-- c --></NOTE><PARAM id=\"speed\" value=\"-5\"/>"
                                   "<PARAM id=\"volume\" value=\"0.5\"/><PARAM id=\"repeats\" value=\"3\"/></PARAMS>");
    // Characters with a meaning in XML, picked more often than random bytes would hit them so that
    // mutations reach deeper into the parser. The picks use sizeof - 1 to leave out the final
    // zero.
    const char specials[] = "<>/&;\"'=!?[]-#x0123456789 ";

    for (int iteration = 0; iteration < 6000; ++iteration)
    {
        juce::MemoryBlock input;

        if (iteration % 3 == 0)
        {
            // Random bytes, half of them behind a valid magic number.
            const int size = random.nextInt (300);
            // Within the multiples of 3 this selects the multiples of 6, which is every second
            // one.
            if (iteration % 2 == 0)
            {
                appendInt (input, kContainerMagic);
                // Draws from -50 to 349. A draw of 10 gives 10 - 50, stored as 0xFFFFFFD8, which
                // reads as -40 when taken as signed.
                appendInt (input, (juce::uint32) random.nextInt (400) - 50);
            }
            for (int i = 0; i < size; ++i)
            {
                const auto byte = (char) random.nextInt (256);
                input.append (&byte, 1);
            }
        }
        else
        {
            input = seed;
            const int mutations = 1 + random.nextInt (6);
            // Requires more than the 9 bytes of header and terminator before each mutation, so the
            // length field exists when case default overwrites it.
            for (int m = 0; m < mutations && input.getSize() > 9; ++m)
            {
                // Fetched anew for each mutation, since inserting or removing bytes can move the
                // block's storage.
                auto* bytes = static_cast<char*> (input.getData());
                const int size = (int) input.getSize();
                // Can fall on any byte, including the magic number and the length.
                const int at = random.nextInt (size);
                switch (random.nextInt (6))
                {
                    case 0: bytes[at] = (char) random.nextInt (256); break;
                    case 1: bytes[at] = specials[random.nextInt ((int) sizeof (specials) - 1)]; break;
                    case 2: input.insert (&specials[random.nextInt ((int) sizeof (specials) - 1)], 1, (size_t) at); break;
                    // Removes 0 to 12 bytes and never runs past the end: with 5 bytes left, at
                    // most 5 go.
                    case 3: input.removeSection ((size_t) at, (size_t) random.nextInt (juce::jmin (12, size - at) + 1)); break;
                    case 4:
                    {
                        const int length = random.nextInt (juce::jmin (40, size - at) + 1);
                        // Copied out first, because inserting into the block can move the very
                        // bytes being inserted.
                        const juce::MemoryBlock chunk (bytes + at, (size_t) length);
                        input.insert (chunk.getData(), chunk.getSize(), (size_t) random.nextInt (size));
                        break;
                    }
                    default:
                    {
                        // Ranges from -10 to size + 9, so it covers negative and zero lengths, the
                        // correct size - 9, and lengths beyond the data.
                        const juce::uint32 length = (juce::uint32) random.nextInt (size + 20) - 10;
                        // Overwrites bytes 4 to 7, the length field, and leaves the magic number
                        // alone.
                        input.copyFrom (&length, 4, 4);
                        break;
                    }
                }
            }
        }

        const auto what = "iteration " + std::to_string (iteration);
        p->setStateInformation (input.getData(), (int) input.getSize());
        expectParametersSane (*p, what);

        // Whatever was loaded saves and reloads without changing a setting.
        const auto settings = Settings::of (*p);
        load (*p, save (*p));
        expectSettings (*p, settings, what);
        // A failed ASSERT in a helper only returns from that helper. This ends the test at the
        // first bad iteration instead of repeating the failure for those that follow.
        if (::testing::Test::HasFailure())
            return;
    }
}
} // namespace
