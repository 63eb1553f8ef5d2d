// Feeds setStateInformation mutated, truncated and random blocks. Built with the sanitizers
// this shows that no block makes the reader crash, read out of bounds or hit undefined
// behaviour, and that whatever it accepts leaves every parameter inside its range.

#include "StateTestSupport.h"

#include <cmath>
#include <vector>

using namespace StateTest;

namespace
{
bool everyParameterInRange (LooperAudioProcessor& p)
{
    for (const auto* id : parameterIds)
    {
        auto& param = parameter (p, id);
        const auto& range = param.getNormalisableRange();
        const auto normalised = param.getValue();
        const auto raw = p.getParameterState().getRawParameterValue (id)->load();

        if (! (normalised >= 0.0f && normalised <= 1.0f) || ! (raw >= range.start && raw <= range.end))
            return false;
    }

    return true;
}

/** Makes blocks from valid ones by random edits, biased towards the markup the reader cares about. */
class BlockMutator
{
public:
    explicit BlockMutator (juce::int64 seed)
        : random (seed)
    {
    }

    std::vector<char> mutate (std::vector<char> bytes)
    {
        const auto edits = 1 + random.nextInt (4);

        for (int i = 0; i < edits; ++i)
            edit (bytes);

        // Mostly keep the length field true to the data, so that the text reaches the parser.
        if (bytes.size() > 8 && random.nextInt (4) != 0)
            writeLength (bytes, (juce::uint32) (bytes.size() - 9));

        return bytes;
    }

    std::vector<char> randomBytes()
    {
        std::vector<char> bytes ((size_t) random.nextInt (120));

        for (auto& b : bytes)
            b = (char) random.nextInt (256);

        if (bytes.size() > 8 && random.nextBool())
        {
            const char magic[] { 0x56, 0x43, 0x32, 0x21 };
            std::copy (std::begin (magic), std::end (magic), bytes.begin());
            writeLength (bytes, (juce::uint32) random.nextInt ((int) bytes.size()));
        }

        return bytes;
    }

private:
    juce::Random random;

    static void writeLength (std::vector<char>& bytes, juce::uint32 length)
    {
        for (size_t i = 0; i < 4; ++i)
            bytes[4 + i] = (char) ((length >> (8 * i)) & 0xff);
    }

    size_t position (const std::vector<char>& bytes)
    {
        return (size_t) random.nextInt ((int) bytes.size() + 1);
    }

    juce::String token()
    {
        static const char* const tokens[] {
            "<",
            ">",
            "</",
            "/>",
            "\"",
            "'",
            "=",
            " ",
            "&",
            ";",
            "&amp;",
            "&#",
            "&#x",
            "&#1234567890123;",
            "&lt;",
            "&unknown;",
            "<!--",
            "-->",
            "<![CDATA[",
            "]]>",
            "<?",
            "?>",
            "<!DOCTYPE p [<!ENTITY a \"&a;\">]>",
            "&a;",
            "nan",
            "-nan",
            "inf",
            "-inf",
            "1e39",
            "-1e39",
            "-",
            "999999999999",
            "-2147483647",
            "\xf0",
            "\xe2\x82",
            "\xc3",
            "\x80",
            "\xff",
            "<PARAM id=\"level\" value=\"",
            "<PARAM id=\"mixMode\"/>",
            "editorWidth=\"",
            "<settings recordMidiNote=\"1\"/>",
            "<x><x><x><x>",
            "</x></x>"
        };

        return juce::String::fromUTF8 (tokens[random.nextInt ((int) std::size (tokens))]);
    }

    void edit (std::vector<char>& bytes)
    {
        switch (random.nextInt (8))
        {
            case 0: // flip bits
                if (! bytes.empty())
                    bytes[(size_t) random.nextInt ((int) bytes.size())] ^= (char) (1 << random.nextInt (8));
                break;

            case 1: // overwrite with a random byte
                if (! bytes.empty())
                    bytes[(size_t) random.nextInt ((int) bytes.size())] = (char) random.nextInt (256);
                break;

            case 2:
            case 3: // insert a token
            {
                const auto t = token();
                const auto* utf8 = t.toRawUTF8();
                // Keep the header in place most of the time.
                const auto at = bytes.size() > 8 && random.nextInt (8) != 0 ? 8 + (size_t) random.nextInt ((int) bytes.size() - 7) : position (bytes);
                bytes.insert (bytes.begin() + (std::ptrdiff_t) at, utf8, utf8 + t.getNumBytesAsUTF8());
                break;
            }

            case 4: // delete a range
            {
                const auto from = position (bytes);
                const auto to = juce::jmin (bytes.size(), from + (size_t) random.nextInt (40));
                bytes.erase (bytes.begin() + (std::ptrdiff_t) from, bytes.begin() + (std::ptrdiff_t) to);
                break;
            }

            case 5: // duplicate a range
            {
                const auto from = position (bytes);
                const auto to = juce::jmin (bytes.size(), from + (size_t) random.nextInt (80));
                const std::vector<char> copy (bytes.begin() + (std::ptrdiff_t) from, bytes.begin() + (std::ptrdiff_t) to);
                const auto at = position (bytes);
                bytes.insert (bytes.begin() + (std::ptrdiff_t) at, copy.begin(), copy.end());
                break;
            }

            case 6: // truncate
                bytes.resize (position (bytes));
                break;

            default: // random length field
                if (bytes.size() >= 8)
                    writeLength (bytes, (juce::uint32) random.nextInt());
                break;
        }
    }
};

std::vector<char> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const char*> (block.getData());
    return { data, data + block.getSize() };
}
} // namespace

TEST (StateBlockRobustness, MutatedTruncatedAndRandomBlocksLeaveAConsistentState)
{
    LooperAudioProcessor processor;
    LooperAudioProcessor check;

    // Seeds: a new instance's block, and one with other values, settings and an extra child.
    std::vector<std::vector<char>> seeds { bytesOf (save (processor)) };
    {
        LooperAudioProcessor other;
        setValues (other, someValues, 640, 360);
        auto xml = xmlOf (save (other));
        xml->getChildByName ("settings")->setAttribute ("recordMidiNote", 48);
        xml->createNewChildElement ("extra")->createNewChildElement ("inner")->setAttribute ("a", "<&>");
        seeds.push_back (bytesOf (blockFromXml (*xml)));
    }

    BlockMutator mutator (20261216);
    int accepted = 0;

    for (int i = 0; i < 20000; ++i)
    {
        const auto bytes = i % 10 == 9 ? mutator.randomBytes()
                                       : mutator.mutate (seeds[(size_t) i % seeds.size()]);

        const auto before = save (processor);
        processor.setStateInformation (bytes.data(), (int) bytes.size());

        ASSERT_TRUE (everyParameterInRange (processor)) << "case " << i;

        // Whatever was accepted saves as a block that loads back to the same state.
        const auto after = save (processor);
        ASSERT_GT (after.getSize(), 9u) << "case " << i;
        accepted += after != before ? 1 : 0;

        load (check, after);
        ASSERT_EQ (snapshot (check), snapshot (processor)) << "case " << i << "\n"
                                                           << textOf (after) << "\nINPUT\n"
                                                           << juce::String::fromUTF8 (bytes.data() + 8, (int) bytes.size() - 8);

        // Accepted trees become seeds of their own now and then, so edits accumulate.
        if (after != before && i % 7 == 0 && seeds.size() < 32)
            seeds.push_back (bytesOf (after));
    }

    // The mutations must reach the parser and beyond, or this test shows little.
    EXPECT_GT (accepted, 2000) << accepted;
}
