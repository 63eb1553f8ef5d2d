// The block that getStateInformation writes, byte by byte, and a full round trip through it.

#include "StateTestSupport.h"

using namespace StateTest;

namespace
{
// The parameter state's reader matches children by ID; a new instance lists them sorted.
const std::array<const char*, 12> idsInBlockOrder { "feedback", "level", "mixMode", "multiply", "mute", "overdub", "record", "redo", "reset", "retrig", "triggerMode", "undo" };

// What a new instance saves. Hosts keep this in their projects, so it must not drift.
const char* const newInstanceText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
                                    "<parameters editorWidth=\"480\" editorHeight=\"480\">"
                                    "<PARAM id=\"feedback\" value=\"1.0\"/>"
                                    "<PARAM id=\"level\" value=\"1.0\"/>"
                                    "<PARAM id=\"mixMode\" value=\"0.0\"/>"
                                    "<PARAM id=\"multiply\" value=\"0.0\"/>"
                                    "<PARAM id=\"mute\" value=\"0.0\"/>"
                                    "<PARAM id=\"overdub\" value=\"0.0\"/>"
                                    "<PARAM id=\"record\" value=\"0.0\"/>"
                                    "<PARAM id=\"redo\" value=\"0.0\"/>"
                                    "<PARAM id=\"reset\" value=\"0.0\"/>"
                                    "<PARAM id=\"retrig\" value=\"0.0\"/>"
                                    "<PARAM id=\"triggerMode\" value=\"0.0\"/>"
                                    "<PARAM id=\"undo\" value=\"0.0\"/>"
                                    "<settings/>"
                                    "</parameters>";
} // namespace

// The block is a four-byte magic, a four-byte little-endian length, the text and a final zero
// byte, so 9 bytes surround the text.
TEST (StateBlockFormat, NewInstanceBlockHasTheBinaryXmlFraming)
{
    LooperAudioProcessor processor;
    const auto block = save (processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // This is checked first so that the indexing below stays inside the block.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length counts only the text: a block of 400 bytes would carry 391 here.
    EXPECT_EQ (lengthField (block), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = textOf (block);
    // getNumBytesAsUTF8 stops at the first zero byte, so equal counts show that the final byte is
    // the only zero.
    EXPECT_EQ ((size_t) text.getNumBytesAsUTF8(), block.getSize() - 9) << "no 0 byte inside the text";
    // The text must be written on one line, with the declaration followed by a single space, as
    // newInstanceText shows.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <parameters "));
}

// The root carries exactly editorWidth and then editorHeight, both 480 for a new instance.
TEST (StateBlockFormat, NewInstanceTreeHoldsSizeTwelveParamsAndEmptySettings)
{
    LooperAudioProcessor processor;
    const auto xml = xmlOf (save (processor));
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "parameters");
    ASSERT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getAttributeName (0), "editorWidth");
    EXPECT_EQ (xml->getAttributeValue (0), "480");
    EXPECT_EQ (xml->getAttributeName (1), "editorHeight");
    EXPECT_EQ (xml->getAttributeValue (1), "480");

    // There are twelve PARAM children followed by the settings child.
    ASSERT_EQ (xml->getNumChildElements(), 13);

    // The children come in idsInBlockOrder, which is the ids sorted by name, and each child has
    // just id and value, in that order.
    for (int i = 0; i < 12; ++i)
    {
        const auto* param = xml->getChildElement (i);
        const auto* id = idsInBlockOrder[(size_t) i];
        SCOPED_TRACE (id);

        EXPECT_EQ (param->getTagName(), "PARAM");
        ASSERT_EQ (param->getNumAttributes(), 2);
        EXPECT_EQ (param->getAttributeName (0), "id");
        EXPECT_EQ (param->getAttributeValue (0), id);
        EXPECT_EQ (param->getAttributeName (1), "value");

        // Only feedback and level start at 1.0; every other parameter starts at 0.0.
        const auto isOne = juce::String (id) == "feedback" || juce::String (id) == "level";
        EXPECT_EQ (param->getDoubleAttribute ("value", -1.0), isOne ? 1.0 : 0.0);
    }

    const auto* settings = xml->getChildElement (12);
    EXPECT_EQ (settings->getTagName(), "settings");
    EXPECT_EQ (settings->getNumAttributes(), 0);
    EXPECT_EQ (settings->getNumChildElements(), 0);
}

// Compares the whole text, so any change in order, spacing or number format fails this test.
TEST (StateBlockFormat, NewInstanceTextIsStable)
{
    LooperAudioProcessor processor;
    EXPECT_EQ (textOf (save (processor)), newInstanceText);
}

// The block starts with 5000 zero bytes; getStateInformation must replace that content rather than
// append to it, so the result matches a save into an empty block.
TEST (StateBlockFormat, SavingReplacesEarlierContent)
{
    LooperAudioProcessor processor;
    juce::MemoryBlock block (5000, true);
    processor.getStateInformation (block);
    EXPECT_EQ (block, save (processor));
}

// The size attributes go only into the written block; the parameter state's live tree never gets
// them.
TEST (StateBlockFormat, SavingLeavesTheLiveTreeWithoutSizeAttributes)
{
    LooperAudioProcessor processor;
    save (processor);

    const auto& tree = processor.getParameterState().state;
    EXPECT_FALSE (tree.hasProperty ("editorWidth"));
    EXPECT_FALSE (tree.hasProperty ("editorHeight"));
}

// The source gets someValues and a 640 by 360 editor; a fresh processor that loads its block must
// end with the same snapshot and size.
TEST (StateBlockRoundTrip, FreshProcessorGetsEveryValueAndTheSizeBack)
{
    LooperAudioProcessor source;
    setValues (source, someValues, 640, 360);
    const auto block = save (source);

    LooperAudioProcessor restored;
    load (restored, block);

    EXPECT_EQ (snapshot (restored), snapshot (source));
    EXPECT_EQ (snapshot (restored).values, someValues);
    EXPECT_EQ (restored.editorWidth.load(), 640);
    EXPECT_EQ (restored.editorHeight.load(), 360);

    // Loading and saving again writes the very same bytes.
    EXPECT_EQ (save (restored), block);
}

// The target begins with otherValues and a 1000 by 100 size, so a load that skipped any value
// would leave a visible difference.
TEST (StateBlockRoundTrip, LoadOverwritesEarlierChanges)
{
    LooperAudioProcessor source;
    setValues (source, someValues, 300, 900);
    const auto block = save (source);

    LooperAudioProcessor target;
    setValues (target, otherValues, 1000, 100);
    load (target, block);

    EXPECT_EQ (snapshot (target), snapshot (source));
}
