// The byte-level check that every XML text from a file or a host passes before the framework's
// parser sees it, and the guarded reading of a state container.

#include "FileBytes.h"
#include "StateGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The names are numbered so that they all differ: a count of 2 gives x0 and x1. The limit on
// attributes is then the one rule that a high count can break.
std::string withAttributes (int count)
{
    std::string text = "<a";
    for (int i = 0; i < count; ++i)
        text += " x" + std::to_string (i) + "=\"\"";
    return text + "/>";
}

// Passes the size along with the pointer, so a zero byte inside the text reaches the check instead
// of ending the text early.
qv::XmlTextCheck check (const std::string& text)
{
    return qv::checkXmlText (text.data(), text.size(), qv::kMaxStateTextBytes);
}

//==============================================================================
TEST (XmlTextCheck, PassesWhatTheParserReadsAndCountsItsDepth)
{
    // Each text goes to the guard and then to the framework's parser, which ties the guard's rules
    // to what the parser really does. A text that makes the parser hang or read out of bounds
    // belongs in the next test, which does not call the parser.
    const struct
    {
        const char* what;
        std::string text;
        // The root counts as 1. An element that an unquoted value has ended is no longer open, so
        // in the case with r, a and d the last one is at depth 2 beside a, not at 3 inside it.
        int depth;
        bool parses; // whether the framework's parser then returns a document
    } cases[] = {
        { "one element", "<a/>", 1, true },
        { "declaration, comment and three levels", "<?xml version=\"1.0\"?>\n<!-- c -->\n<a><b><c/></b></a>", 3, true },
        { "space between '<' and the name", "< a ></a>", 1, true },
        { "markup inside a comment is not counted", "<a><!-- <b><b><b> --></a>", 1, true },
        { "nor inside CDATA", "<a><![CDATA[<b><b><!-- ]]><c/></a>", 2, true },
        { "nor inside a processing instruction", "<a><?pi <b><b>?><c/></a>", 2, true },
        { "nor inside quoted values", "<a x=\"<b><b>\" y='\"<!--'><c/></a>", 2, true },
        { "nor inside a closing tag", "<a><b></b <c>></a>", 2, true },
        { "comments and instructions inside a tag", "<a <!-- c --> x=\"1\" <?p?>/>", 1, true },
        { "entity and character references", "<a t=\"&amp;&QUOT;&#60;&#x3E;\">&lt;b&gt; &#128522; &apos;</a>", 1, true },
        { "UTF-8 text and values", "<a t=\"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\">\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e</a>", 1, true },
        { "an unquoted value ends the element; the rest is its parent's text", "<r><a b=c><d/></r>", 2, true },
        { "an unquoted value ends the root: nothing more is read", "<a b=c><d><d><d>", 1, true },
        { "the root's closing tag without '>' ends the reading", "<r><a/></r", 2, true },
        { "what follows the root is never read", "<r/><b><b><b>&bad;", 1, true },
        { "a closing tag closes whatever is open", "<r><a></b></r>", 2, true },
        { "the text ends inside the root's tag", "<r x=\"1\"", 1, true },
        { "the text ends inside a child's tag", "<r><a x=\"1\"", 2, false },
        { "deepest nesting that passes", nestedElements (256), 256, true },
        { "most attributes that pass", withAttributes (256), 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = check (c.text);
        // Stops before the parser runs when the guard refuses the text, since a refused text may
        // be one that the parser does not survive.
        ASSERT_TRUE (result.ok()) << result.describe();
        EXPECT_EQ (result.depth, c.depth);

        const auto xml = juce::parseXML (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()));
        // Passing the guard promises a safe reading, not a document. A tag cut off in a child
        // passes and still gives null, while one cut off in the root gives an element.
        EXPECT_EQ (xml != nullptr, c.parses);
        if (xml != nullptr)
        {
            // The guard may count more levels than the parser builds but not fewer, or a deep tree
            // could slip past the limit.
            EXPECT_LE (elementDepth (*xml), result.depth);
        }
    }
}

TEST (XmlTextCheck, RefusesWhatTheParserCannotReadSafely)
{
    // The parser is left out here because some of these texts would make it loop or run past the
    // end. Texts with a zero byte are built with an explicit length, as a plain literal would end
    // at that byte.
    const struct
    {
        const char* what;
        std::string text;
        const char* problem;
        // For an unterminated comment, instruction or CDATA section this is the byte where it
        // starts; for an unterminated quoted value it is the end of the text, 9 in that case. Text
        // after an instruction is reported where the text begins: with a comment in between, 3 + 5
        // + 1 + 10 gives 19. With 257 nested elements, 256 opening tags of 3 bytes put the refused
        // one at 768. The refused attribute is named by its first letter, one byte before the size
        // of the text with 256 attributes.
        size_t offset;
    } cases[] = {
        { "nothing", "", "no root element", 0 },
        { "only a comment", "  <!-- c -->", "no root element", 12 },
        { "text before the root", "text<a/>", "text before the root element", 0 },
        { "a document type (its entities can expand without end)", "<!DOCTYPE a><a/>", "a document type declaration", 0 },
        { "an unterminated comment", "<a><!-- c ->", "an unterminated comment", 3 },
        { "an unterminated comment in text", "<a>x<!--", "an unterminated comment", 4 },
        { "an unterminated instruction", "<?xml", "an unterminated processing instruction", 0 },
        { "an unterminated CDATA section", "<a><![CDATA[x]>", "an unterminated CDATA section", 3 },
        { "an unterminated value", "<a x=\"1/>", "an unterminated quoted value", 9 },
        { "an instruction followed by text (the parser loops for ever)", "<a><?p?>x</a>", "a processing instruction followed by text", 8 },
        { "the same after a comment", "<a><?p?> <!-- c -->x</a>", "a processing instruction followed by text", 19 },
        { "an unknown entity (the parser jumps to the next ';')", "<a x=\"&b\"><!--;\"><a>--></a>", "an entity reference other than", 6 },
        { "an unknown entity in text (read as markup)", "<a>&<b><b>;</a>", "an entity reference other than", 3 },
        { "a bare ampersand", "<a>AT&T</a>", "an entity reference other than", 5 },
        { "character zero", "<a>&#0;</a>", "a character reference", 3 },
        { "a surrogate", "<a>&#xD800;</a>", "a character reference", 3 },
        { "beyond Unicode", "<a>&#x110000;</a>", "a character reference", 3 },
        { "digits and letters", "<a>&#1a;</a>", "a character reference", 3 },
        { "no digits", "<a x=\"&#x;\"/>", "a character reference", 6 },
        { "no ';' (the parser skips the next character, even the end)", "<a x=\"&#x", "a character reference", 6 },
        { "too many hex digits", "<a>&#x000000041;</a>", "a character reference", 3 },
        { "too many decimal digits", "<a>&#0000000000065;</a>", "a character reference", 3 },
        { "a name that is not ASCII", "<a><\xc3\xa9/></a>", "a tag without an ASCII name", 4 },
        { "an attribute name that is not ASCII", "<a \xc3\xa9=\"1\"/>", "a character that does not belong in a tag", 3 },
        { "a space the parser may or may not skip", "<a\xc2\xa0x=\"1\"/>", "a character that does not belong in a tag", 2 },
        { "a control character in a tag", "<a\x01/>", "a character that does not belong in a tag", 2 },
        { "an attribute without '='", "<a b c=\"1\"/>", "an attribute without '='", 5 },
        { "'<' without a name", "<a><", "a tag without an ASCII name", 4 },
        { "a declaration inside an element", "<a><!ELEMENT a></a>", "a tag without an ASCII name", 4 },
        { "the text ends inside an element", "<a><b/>text", "the text ends inside an element", 11 },
        { "a zero byte", std::string ("<a>\0</a>", 8), "a zero byte", 3 },
        { "an overlong '<'", "<a>\xc0\xbc"
                             "b></a>",
          "bytes that are not UTF-8", 3 },
        { "an encoded surrogate", "<a>\xed\xa0\x80</a>", "bytes that are not UTF-8", 3 },
        { "beyond U+10FFFF", "<a>\xf4\x90\x80\x80</a>", "bytes that are not UTF-8", 3 },
        { "a stray continuation byte", "<a>\x80</a>", "bytes that are not UTF-8", 3 },
        { "a lead byte before ASCII", "<a><!-- \xc3--></a>", "bytes that are not UTF-8", 8 },
        { "a character cut off at the end", "<a>\xf0\x9d\x84", "bytes that are not UTF-8", 3 },
        { "nested too deep", nestedElements (257), "elements nested more than 256 deep", 256 * 3 },
        { "too many attributes", withAttributes (257), "an element with more than 256 attributes", withAttributes (256).size() - 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = check (c.text);
        ASSERT_FALSE (result.ok()) << "depth " << result.depth;
        // Compares the start only, because some messages go on to list what is allowed, as the one
        // about entity references does.
        EXPECT_TRUE (juce::String (result.problem).startsWith (c.problem)) << result.problem;
        EXPECT_EQ (result.offset, c.offset);
    }

    // The third argument is the size limit. Four bytes against a limit of 3 are refused although
    // the XML is fine, and the offset given is the limit itself.
    EXPECT_EQ (qv::checkXmlText ("<a/>", 4, 3).describe(), "more text than any real file holds at byte 3");
    // describe() joins the problem and the offset into the wording that the settings and state
    // messages are built from.
    EXPECT_EQ (check ("<a>\x80</a>").describe(), "bytes that are not UTF-8 at byte 3");
}

//==============================================================================
TEST (ReadStateXml, ReadsTheTextTheFrameworkReadsAndSaysWhyNot)
{
    const std::string text = "<PARAMS ui_scale=\"2\"/>";
    // Nine bytes: two zero bytes and seven letters. The explicit length keeps them all in the
    // string. A zero byte inside checked text is refused, so this case passes only if the text is
    // taken to end at the first zero byte before the check.
    const auto padded = text + std::string ("\0\0garbage", 9);
    // The cases follow the order in which a reading can fail: the header, the length, the guard,
    // the parser and finally the repeated attributes. Cutting the text to 10 bytes leaves the tag
    // name, a space and "ui", hence an attribute without '=' at byte 10. Offsets count from the
    // start of the text, not of the container. Repeats are looked for within one element and with
    // case respected, so PARAMS and PARAM may both have a "value".
    const struct
    {
        const char* what;
        std::string data;
        const char* problem; // nullptr: a document is read
    } cases[] = {
        { "a container", stateContainer (text), nullptr },
        { "a length beyond the data: the data is read", stateContainer (text, 1000), nullptr },
        { "text padded with a zero byte and more", stateContainer (padded), nullptr },
        { "header only", stateContainer (text).substr (0, 8), "too short to hold a state" },
        { "wrong magic number", stateContainer (text, {}, kStateMagic + 1), "not a state (wrong magic number)" },
        { "zero length", stateContainer (text, 0), "a state without text" },
        { "a length that cuts the text", stateContainer (text, 10), "its text holds an attribute without '=' at byte 10" },
        { "text the guard refuses", stateContainer ("<PARAMS>\xf0"), "its text holds bytes that are not UTF-8 at byte 8" },
        { "a closing tag without '>'", stateContainer ("<PARAMS></PARAMS"), nullptr },
        { "text the guard passes and the parser refuses", stateContainer ("<PARAMS><a x=\"1\""), "its text is not XML" },
        // The framework keeps both copies of a repeated attribute, reads the first and writes the last.
        { "a value given twice", stateContainer ("<PARAMS><PARAM id=\"volume\" value=\"0.9\" value=\"0.05\"/></PARAMS>"),
          "its element PARAM has the attribute \"value\" twice" },
        { "the root's attribute given twice", stateContainer ("<PARAMS ui_scale=\"2\" x=\"\" ui_scale=\"3\"/>"),
          "its element PARAMS has the attribute \"ui_scale\" twice" },
        { "an attribute twice deep inside", stateContainer ("<PARAMS><A><B k=\"1\"/><C k=\"1\" j=\"2\" k=\"1\"/></A></PARAMS>"),
          "its element C has the attribute \"k\" twice" },
        { "names that differ in case are two attributes", stateContainer ("<PARAMS value=\"1\" VALUE=\"2\"><PARAM value=\"1\"/></PARAMS>"), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Declared anew for each case, so a reason from an earlier one cannot satisfy a later
        // expectation.
        juce::String whyNot;
        const auto xml = qv::readStateXml (c.data.data(), (int) c.data.size(), whyNot);
        if (c.problem == nullptr)
        {
            // Shows the reason on failure and stops, as the next line follows the pointer.
            ASSERT_NE (xml, nullptr) << whyNot;
            EXPECT_EQ (xml->getTagName(), "PARAMS");
        }
        else
        {
            EXPECT_EQ (xml, nullptr);
            // A refusal must come with its reason, because the settings check puts this text into
            // the message for the user.
            EXPECT_TRUE (whyNot.startsWith (c.problem)) << whyNot;
        }
    }

    juce::String whyNot;
    // A null pointer is refused even with a length of 100 that would be enough for a header, so
    // the size alone must not decide whether the data is read.
    EXPECT_EQ (qv::readStateXml (nullptr, 100, whyNot), nullptr);
    EXPECT_EQ (whyNot, "too short to hold a state");
}
} // namespace
