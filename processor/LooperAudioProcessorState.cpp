#include "LooperAudioProcessor.h"
#include "Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
// Element nesting that a state block may reach. The framework's XML reader and the value tree
// recurse once per level, so a block a few thousand levels deep would overflow the stack of
// the thread that loads it. Saved blocks are two levels deep.
constexpr int maxStateNesting = 256;

// The framework's binary XML header checks (AudioProcessor::getXmlFromBinary). Returns the
// span of the block that the reader would parse, or an empty range where it would stop.
juce::Range<int> findXmlText (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356;

    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    return { 8, 8 + juce::jmin (sizeInBytes - 8, length) };
}

/** Decides, before the framework's reader sees a text, whether that reader can parse it
    safely. The reader recurses once per element level, expands entities of a document type
    definition without limit (a self-referring entity recurses until the stack overflows) and
    steps over a UTF-8 lead byte without looking at what follows it, past the end of the text.

    So a text passes only if it is well-formed UTF-8, has no document type definition, nests no
    deeper than maxStateNesting and keeps to the markup the reader understands: comments,
    processing instructions and CDATA where the reader skips them, quoted attribute values
    without '<', distinct attribute names, and entity references that end in ';'. Blocks
    that the framework writes always pass. Where the reader takes a non-ASCII character for no
    part of a name, it ends the element early, so it never nests deeper than counted here.
*/
class XmlTextCheck
{
public:
    XmlTextCheck (const char* textStart, const char* textEnd) noexcept
        : pos (textStart)
        , end (textEnd)
    {
        // The reader stops at the first 0 byte.
        for (auto* p = textStart; p < textEnd; ++p)
        {
            if (*p == 0)
            {
                end = p;
                break;
            }
        }
    }

    bool isSafeToParse()
    {
        if (! isWellFormedUtf8 (pos, end))
            return false;

        if (! skipMisc() || startsWith ("<!DOCTYPE"))
            return false;

        return readElement();
    }

private:
    const char* pos;
    const char* end;
    int depth = 0;
    std::vector<std::string_view> attributeNames;

    bool atEnd() const noexcept { return pos >= end; }

    bool startsWith (const char* prefix) const noexcept
    {
        const auto length = std::strlen (prefix);
        return (size_t) (end - pos) >= length && std::memcmp (pos, prefix, length) == 0;
    }

    static bool isWhitespace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.' || (juce::uint8) c >= 0x80;
    }

    static bool isHexDigit (char c) noexcept
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    void skipWhitespace() noexcept
    {
        while (! atEnd() && isWhitespace (*pos))
            ++pos;
    }

    bool skipPast (const char* terminator) noexcept
    {
        const auto length = std::strlen (terminator);

        for (; (size_t) (end - pos) >= length; ++pos)
        {
            if (std::memcmp (pos, terminator, length) == 0)
            {
                pos += length;
                return true;
            }
        }

        return false;
    }

    bool readName() noexcept
    {
        const auto* start = pos;

        while (! atEnd() && isNameChar (*pos))
            ++pos;

        return pos != start;
    }

    // Whitespace, comments and processing instructions, as the reader skips them between
    // elements.
    bool skipMisc() noexcept
    {
        for (;;)
        {
            skipWhitespace();

            if (startsWith ("<!--"))
            {
                pos += 4;

                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                pos += 2;

                if (! skipPast ("?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    // "&name;", "&#" and up to 12 digits and ";", or "&#x" and up to 8 hex digits and ";".
    bool readEntity() noexcept
    {
        ++pos;

        if (! atEnd() && *pos == '#')
        {
            ++pos;
            const auto hex = ! atEnd() && (*pos == 'x' || *pos == 'X');
            pos += hex ? 1 : 0;

            const auto* digits = pos;

            while (! atEnd() && (hex ? isHexDigit (*pos) : (*pos >= '0' && *pos <= '9')))
                ++pos;

            const auto count = pos - digits;

            if (count == 0 || count > (hex ? 8 : 12))
                return false;
        }
        else if (! readName())
        {
            return false;
        }

        if (atEnd() || *pos != ';')
            return false;

        ++pos;
        return true;
    }

    bool readQuotedValue() noexcept
    {
        const auto quote = *pos++;

        while (! atEnd() && *pos != quote)
        {
            if (*pos == '<')
                return false;

            if (*pos == '&')
            {
                if (! readEntity())
                    return false;
            }
            else
            {
                ++pos;
            }
        }

        if (atEnd())
            return false;

        ++pos;
        return true;
    }

    // An element and everything inside it, without recursion: depth counts the open ones.
    bool readElement()
    {
        for (;;)
        {
            if (! readStartTag())
                return false;

            // Content of the open elements, until one closes or a child starts.
            for (;;)
            {
                if (depth == 0)
                    return true;

                if (atEnd())
                    return false;

                if (startsWith ("</"))
                {
                    pos += 2;

                    if (! skipPast (">"))
                        return false;

                    --depth;
                }
                else if (startsWith ("<!--"))
                {
                    pos += 4;

                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    pos += 2;

                    if (! skipPast ("?>"))
                        return false;
                }
                else if (startsWith ("<![CDATA["))
                {
                    pos += 9;

                    if (! skipPast ("]]>"))
                        return false;
                }
                else if (*pos == '<')
                {
                    break;
                }
                else if (*pos == '&')
                {
                    if (! readEntity())
                        return false;
                }
                else
                {
                    ++pos;
                }
            }
        }
    }

    // "<name", attributes, then "/>", or ">" which opens one more level.
    bool readStartTag()
    {
        if (atEnd() || *pos != '<')
            return false;

        ++pos;

        if (! readName())
            return false;

        attributeNames.clear();

        for (;;)
        {
            skipWhitespace();

            if (startsWith ("/>"))
            {
                pos += 2;
                return attributeNamesAreDistinct();
            }

            if (startsWith (">"))
            {
                ++pos;
                return attributeNamesAreDistinct() && ++depth <= maxStateNesting;
            }

            const auto* nameStart = pos;

            if (! readName())
                return false;

            attributeNames.emplace_back (nameStart, (size_t) (pos - nameStart));
            skipWhitespace();

            if (atEnd() || *pos != '=')
                return false;

            ++pos;
            skipWhitespace();

            if (atEnd() || (*pos != '"' && *pos != '\''))
                return false;

            if (! readQuotedValue())
                return false;
        }
    }

    // The value tree keeps every repeat of an attribute and reads the first one, but writes
    // only the last one back, so a save after such a load would not hold what was loaded.
    bool attributeNamesAreDistinct()
    {
        std::sort (attributeNames.begin(), attributeNames.end());
        return std::adjacent_find (attributeNames.begin(), attributeNames.end()) == attributeNames.end();
    }
};

// A "value" that reads as NaN passes the parameter's range limit unchanged and would reach
// the engines and the output. Such a value counts as unreadable: the parameter takes its
// default, as for a child without "value".
void replaceUnreadableValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameterState)
{
    for (auto child : state)
    {
        auto* parameter = parameterState.getParameter (child.getProperty ("id").toString());
        const auto* value = child.getPropertyPointer ("value");

        if (parameter != nullptr && value != nullptr && std::isnan ((float) *value))
            child.setProperty ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }
}

// The parameter state gives a parameter that has no child in a loaded tree a child without a
// value, and with it the parameter's default. A parameter missing from a block keeps its current
// value instead, so it gets a child holding that value, appended in the parameter state's own
// order of IDs.
void addMissingParameters (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameterState)
{
    juce::StringArray missing;

    for (auto* p : parameterState.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (parameterState.getParameter (parameter->paramID) == parameter
                && ! state.getChildWithProperty ("id", parameter->paramID).isValid())
                missing.add (parameter->paramID);

    missing.sort (false);

    for (const auto& id : missing)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", parameterState.getRawParameterValue (id)->load(), nullptr);
        state.appendChild (child, nullptr);
    }
}
} // namespace

//==============================================================================
void LooperAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameterState.copyState();
    state.setProperty ("editorWidth", editorWidth.load(), nullptr);
    state.setProperty ("editorHeight", editorHeight.load(), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void LooperAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto text = findXmlText (data, sizeInBytes);
    const auto* bytes = static_cast<const char*> (data);

    if (text.isEmpty() || ! XmlTextCheck (bytes + text.getStart(), bytes + text.getEnd()).isSafeToParse())
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto state = juce::ValueTree::fromXml (*xml);

    if (! state.isValid())
        return;

    if (const auto* width = state.getPropertyPointer ("editorWidth"))
        editorWidth.store ((int) *width);

    if (const auto* height = state.getPropertyPointer ("editorHeight"))
        editorHeight.store ((int) *height);

    replaceUnreadableValues (state, parameterState);
    addMissingParameters (state, parameterState);
    parameterState.replaceState (state);
}
