#include "StateGuard.h"

#include "TextGuard.h"

#include <cstdint>
#include <cstring>

namespace qv
{
namespace
{
static_assert (kMaxXmlDepth == 256 && kMaxXmlAttributes == 256, "the messages below name the limits");

// Follows the text the way the framework's parser (XmlDocument) walks it, keeping only the
// nesting depth. Wherever the parser's path could not be followed exactly, the text is
// refused: a refused text is never parsed, so refusing is always safe, and a text is only
// passed when the parser can go no deeper than this walk went.
class XmlWalk
{
public:
    XmlWalk (const unsigned char* text, std::size_t size) : s (text), n (size) {}

    XmlTextCheck run()
    {
        if (! skipSpaceAndMarkup())
            return result;
        if (startsWith ("<!DOCTYPE"))
            return fail ("a document type declaration");
        if (p == n || s[p] != '<')
        {
            result.holdsNoElement = true;
            return fail (p == n ? "no root element" : "text before the root element");
        }

        int open = 0; // elements whose content is being read

        for (;;)
        {
            // At the '<' of an element, one level below the innermost open one.
            if (open + 1 > kMaxXmlDepth)
                return fail ("elements nested more than 256 deep");
            result.depth = juce::jmax (result.depth, open + 1);

            const auto tag = readTag();
            if (open == 0)
                result.rootTagEnd = p;
            switch (tag)
            {
                case Tag::failed: return result;
                case Tag::lastRead: return result;
                case Tag::opened: ++open; break;
                case Tag::complete:
                    if (open == 0)
                        return result; // the root, without content: nothing more is read
                    break;
            }

            // The content of the innermost open element, up to the next element's start.
            for (;;)
            {
                const std::size_t before = p;
                bool skippedInstruction = false;
                if (! skipSpaceAndMarkup (&skippedInstruction))
                    return result;
                if (p == n)
                    return fail ("the text ends inside an element");

                if (s[p] != '<')
                {
                    // The parser steps back to `before` and reads text from there; it cannot
                    // step over a processing instruction that way, and would loop for ever.
                    if (skippedInstruction)
                        return fail ("a processing instruction followed by text");
                    p = before;
                    if (! skipText())
                        return result;
                    continue;
                }

                if (at (p + 1) == '/')
                {
                    // Everything up to the next '>' is the closing tag. Without one the
                    // parser closes every element there and reads nothing more.
                    const std::size_t end = find (">", p);
                    if (end == n)
                        return result;
                    p = end + 1;
                    if (--open == 0)
                        return result; // the root is complete; what follows is never read
                    continue;
                }

                if (startsWith ("<![CDATA["))
                {
                    const std::size_t end = find ("]]>", p + 9);
                    if (end == n)
                        return fail ("an unterminated CDATA section");
                    p = end + 3;
                    continue;
                }

                break; // an element
            }
        }
    }

private:
    enum class Tag
    {
        opened,   // its content follows
        complete, // "/>", or the tag ended where the parser stops reading it
        lastRead, // the text ended inside the tag: the parser reads nothing after it
        failed
    };

    const unsigned char* s;
    std::size_t n;
    std::size_t p = 0;
    XmlTextCheck result;

    XmlTextCheck& fail (const char* problem)
    {
        result.problem = problem;
        result.offset = p;
        return result;
    }

    bool refuse (const char* problem)
    {
        fail (problem);
        return false;
    }

    Tag refuseTag (const char* problem)
    {
        fail (problem);
        return Tag::failed;
    }

    unsigned char at (std::size_t i) const { return i < n ? s[i] : 0; }

    bool startsWith (const char* token) const
    {
        const auto length = std::strlen (token);
        return n - p >= length && std::memcmp (s + p, token, length) == 0;
    }

    // Whether the text at `from` begins with the lower-case ASCII token, in any case.
    bool startsWithIgnoringCase (std::size_t from, const char* token) const
    {
        const auto length = std::strlen (token);
        if (n - from < length)
            return false;
        for (std::size_t i = 0; i < length; ++i)
        {
            const auto c = s[from + i];
            if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != static_cast<unsigned char> (token[i]))
                return false;
        }
        return true;
    }

    // Offset of the first occurrence of token at or after `from`, or n.
    std::size_t find (const char* token, std::size_t from) const
    {
        const auto length = std::strlen (token);
        for (std::size_t i = from; i + length <= n; ++i)
            if (std::memcmp (s + i, token, length) == 0)
                return i;
        return n;
    }

    // The parser's idea of white space, as far as it is the same in every locale; anything
    // else it may skip as white space is refused where it would matter (inside a tag).
    static bool isSpace (unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

    // The ASCII characters of element and attribute names. Beyond ASCII the parser asks the
    // C library, whose answer depends on the locale, so such names are refused.
    static bool isNameChar (unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
    }

    // White space, comments and processing instructions, as the parser skips them between
    // tokens. False when one of them is not terminated.
    bool skipSpaceAndMarkup (bool* skippedInstruction = nullptr)
    {
        for (;;)
        {
            while (p < n && isSpace (s[p]))
                ++p;

            if (startsWith ("<!--"))
            {
                const std::size_t end = find ("-->", p + 4);
                if (end == n)
                    return refuse ("an unterminated comment");
                p = end + 3;
            }
            else if (startsWith ("<?"))
            {
                const std::size_t end = find ("?>", p + 2);
                if (end == n)
                    return refuse ("an unterminated processing instruction");
                p = end + 2;
                if (skippedInstruction != nullptr)
                    *skippedInstruction = true;
            }
            else
            {
                return true;
            }
        }
    }

    void skipName()
    {
        while (p < n && isNameChar (s[p]))
            ++p;
    }

    // An entity reference, at its '&'. The parser resolves the five named ones (in any case)
    // and numeric ones; anything else makes it jump to the next ';' wherever that is, or
    // read what follows as markup, so it is refused.
    bool skipEntity()
    {
        static const char* const named[] = { "amp;", "quot;", "apos;", "lt;", "gt;" };
        for (auto* name : named)
        {
            const auto length = std::strlen (name);
            if (startsWithIgnoringCase (p + 1, name))
            {
                p += 1 + length;
                return true;
            }
        }

        // &#DDDD; (up to 12 digits) or &#xHHHH; (up to 8), naming a Unicode character.
        if (at (p + 1) != '#')
            return refuse ("an entity reference other than &amp; &quot; &apos; &lt; &gt; and &#...;");
        const std::size_t start = p;
        p += 2;
        const bool hex = at (p) == 'x' || at (p) == 'X';
        if (hex)
            ++p;

        std::uint64_t code = 0;
        int digits = 0;
        for (;; ++p, ++digits)
        {
            const int value = hex ? juce::CharacterFunctions::getHexDigitValue (at (p)) : (at (p) >= '0' && at (p) <= '9' ? at (p) - '0' : -1);
            if (value < 0)
                break;
            code = code * (hex ? 16u : 10u) + static_cast<std::uint64_t> (value);
        }

        if (digits == 0 || digits > (hex ? 8 : 12) || at (p) != ';' || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        {
            p = start;
            return refuse ("a character reference that is malformed or names no Unicode character");
        }
        ++p;
        return true;
    }

    // Character data up to the next markup that is not a comment.
    bool skipText()
    {
        for (;;)
        {
            if (p == n)
                return refuse ("the text ends inside an element");

            if (s[p] == '<')
            {
                if (! startsWith ("<!--"))
                    return true;
                const std::size_t end = find ("-->", p + 4);
                if (end == n)
                    return refuse ("an unterminated comment");
                p = end + 3;
            }
            else if (s[p] == '&')
            {
                if (! skipEntity())
                    return false;
            }
            else
            {
                ++p;
            }
        }
    }

    bool skipQuoted()
    {
        const unsigned char quote = s[p++];
        for (;;)
        {
            if (p == n)
                return refuse ("an unterminated quoted value");
            if (s[p] == quote)
            {
                ++p;
                return true;
            }
            if (s[p] == '&')
            {
                if (! skipEntity())
                    return false;
            }
            else
            {
                ++p;
            }
        }
    }

    // An element's tag, from its '<'.
    Tag readTag()
    {
        ++p;
        if (! isNameChar (at (p)))
        {
            // The parser allows white space (and comments) between '<' and the name.
            if (! skipSpaceAndMarkup())
                return Tag::failed;
            if (! isNameChar (at (p)))
                return refuseTag ("a tag without an ASCII name");
        }
        skipName();

        for (int attributes = 0;;)
        {
            if (! skipSpaceAndMarkup())
                return Tag::failed;
            if (p == n)
                return Tag::lastRead;

            if (s[p] == '/' && at (p + 1) == '>')
            {
                p += 2;
                return Tag::complete;
            }
            if (s[p] == '>')
            {
                ++p;
                return Tag::opened;
            }
            if (! isNameChar (s[p]))
                return refuseTag ("a character that does not belong in a tag");
            if (++attributes > kMaxXmlAttributes)
                return refuseTag ("an element with more than 256 attributes");

            skipName();
            if (! skipSpaceAndMarkup())
                return Tag::failed;
            if (at (p) != '=')
                return refuseTag ("an attribute without '='");
            ++p;
            if (! skipSpaceAndMarkup())
                return Tag::failed;
            if (p == n)
                return Tag::lastRead;

            // Without a quote the parser ends the element here, empty, and goes on reading
            // its parent's content from this character.
            if (s[p] != '"' && s[p] != '\'')
                return Tag::complete;
            if (! skipQuoted())
                return Tag::failed;
        }
    }
};

// The first element, in document order, that carries the same attribute more than once, with
// that attribute's name. The framework keeps every copy: it reads the first and writes the last.
const juce::XmlElement* elementRepeatingAnAttribute (const juce::XmlElement& element, juce::String& name)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto& attribute = element.getAttributeName (i);
        if (names.contains (attribute))
        {
            name = attribute;
            return &element;
        }
        names.add (attribute);
    }

    for (const auto* child : element.getChildIterator())
        if (const auto* repeating = elementRepeatingAnAttribute (*child, name))
            return repeating;
    return nullptr;
}
} // namespace

juce::String XmlTextCheck::describe() const
{
    return ok() ? juce::String() : juce::String (problem) + " at byte " + juce::String (static_cast<juce::int64> (offset));
}

XmlTextCheck checkXmlText (const char* text, std::size_t numBytes, std::size_t maxBytes)
{
    if (numBytes > maxBytes)
        return { "more text than any real file holds", maxBytes };

    if (numBytes == 0)
    {
        XmlTextCheck empty;
        empty.problem = "no root element";
        empty.holdsNoElement = true;
        return empty;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    if (const auto invalid = firstInvalidUtf8 (text, numBytes); invalid < numBytes)
        return { "bytes that are not UTF-8", invalid };
    if (const auto* zero = static_cast<const unsigned char*> (std::memchr (bytes, 0, numBytes)))
        return { "a zero byte", static_cast<std::size_t> (zero - bytes) };

    return XmlWalk (bytes, numBytes).run();
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes, juce::String& whyNot)
{
    if (data == nullptr || sizeInBytes <= 8)
    {
        whyNot = "too short to hold a state";
        return {};
    }

    const auto* bytes = static_cast<const char*> (data);
    constexpr juce::uint32 magic = 0x21324356;
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
    {
        whyNot = "not a state (wrong magic number)";
        return {};
    }

    const auto declaredLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (declaredLength <= 0)
    {
        whyNot = "a state without text";
        return {};
    }

    // The framework reads min(length, size - 8) bytes, and its parser stops at a zero byte.
    const char* text = bytes + 8;
    const auto available = static_cast<std::size_t> (juce::jmin (sizeInBytes - 8, declaredLength));
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    const auto length = zero != nullptr ? static_cast<std::size_t> (zero - text) : available;

    if (const auto check = checkXmlText (text, length, kMaxStateTextBytes); ! check.ok())
    {
        whyNot = "its text holds " + check.describe();
        return {};
    }

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (length)));
    if (xml == nullptr)
    {
        whyNot = "its text is not XML";
        return {};
    }

    // Such a state would load as one value and save as another.
    juce::String repeated;
    if (const auto* element = elementRepeatingAnAttribute (*xml, repeated))
    {
        whyNot = "its element " + element->getTagName().substring (0, 40) + " has the attribute \"" + repeated.substring (0, 40) + "\" twice";
        return {};
    }
    return xml;
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    juce::String ignored;
    return readStateXml (data, sizeInBytes, ignored);
}
} // namespace qv
