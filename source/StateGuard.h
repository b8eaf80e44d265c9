#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace qv
{
// The framework's XML parser recurses once per level of nesting and trusts its input to be
// valid UTF-8: deep or badly encoded text can overflow the stack or make it read past the end
// of the text. Every XML text that comes from a file or a host is checked here, in bytes,
// before the parser sees it.

// Deeper documents are refused: a real state is two levels deep, a settings file four.
constexpr int kMaxXmlDepth = 256;
// So are elements with more attributes: the framework looks each one up among the others
// when it writes a document, which takes minutes for a megabyte of them in one element.
constexpr int kMaxXmlAttributes = 256;
// A state holds a few hundred bytes of text; larger ones are refused rather than parsed.
constexpr std::size_t kMaxStateTextBytes = 1 << 20;

struct XmlTextCheck
{
    const char* problem = nullptr; // what is wrong with the text, or nullptr when it may be parsed
    std::size_t offset = 0;        // where, in bytes from the start of the text
    int depth = 0;                 // the deepest level of elements the parser reaches (the root is 1)
    bool holdsNoElement = false;   // refused only because no element begins the text: the parser reads nothing
    std::size_t rootTagEnd = 0;    // offset just past the root element's start tag, once it is read

    bool ok() const { return problem == nullptr; }
    juce::String describe() const; // "problem at byte N", for messages
};

// Whether the framework's parser may be given these bytes (no zero byte among them):
// at most maxBytes long, valid UTF-8 throughout, no element nested deeper than kMaxXmlDepth
// nor with more than kMaxXmlAttributes attributes. Nesting is counted as the parser counts
// it, following the text through comments, CDATA,
// processing instructions, quoted values and character references exactly as the parser
// reads them. A few things the parser reads in ways that cannot be followed safely are
// refused: a document type declaration, an entity reference other than the five named
// ones and numeric ones of a Unicode character, and element or attribute names that are
// not ASCII. Everything else is left to the parser: text that passes may still fail to parse.
XmlTextCheck checkXmlText (const char* text, std::size_t numBytes, std::size_t maxBytes);

// The XML document in a state container (the framework's binary container for XML: magic
// number, length, text), or nothing when the container is unusable or its text fails the
// check above, does not parse, or has an element that carries an attribute twice. The text is what the framework reads: the first
// min(length, size - 8) bytes, up to a zero byte. `whyNot` tells what was wrong.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes, juce::String& whyNot);
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);
} // namespace qv
