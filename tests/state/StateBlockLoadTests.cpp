// What setStateInformation does with blocks it cannot read and with blocks that differ from
// what it writes.

#include "StateTestSupport.h"

#include <functional>
#include <optional>
#include <string>

using namespace StateTest;

namespace
{
/** A target processor with non-default state, and a valid block of other state to load into it. */
class StateLoad : public ::testing::Test
{
protected:
    // The target and the source differ in every value and in size, 700 by 500 against 640 by 360,
    // so each test can tell an applied load from an ignored one.
    StateLoad()
    {
        setValues (target, otherValues, 700, 500);

        LooperAudioProcessor source;
        setValues (source, someValues, 640, 360);
        validBlock = save (source);
    }

    /** The valid block's tree, to be edited before it is written back into a block. */
    std::unique_ptr<juce::XmlElement> validXml() const { return xmlOf (validBlock); }

    // Writes the edited tree back into a framed block and loads that block into the target.
    void loadXml (const juce::XmlElement& xml) { load (target, blockFromXml (xml)); }

    LooperAudioProcessor target;
    juce::MemoryBlock validBlock;
};

//==============================================================================
struct BadBlock
{
    // Becomes the name of the instantiated test.
    const char* name;
    // Builds the bad block; most entries build it from the valid block.
    std::function<juce::MemoryBlock (const juce::MemoryBlock& valid)> make;
    std::optional<int> sizeInBytes {}; // passed instead of the block's size when set
};

// Returns a prefix of the block: a count of 8 stops at the end of the header, and a count of 9
// keeps the header plus one text byte.
juce::MemoryBlock firstBytes (const juce::MemoryBlock& block, size_t count)
{
    return { block.getData(), count };
}

// Rewrites only the length field; the bytes after it stay as they were.
juce::MemoryBlock withLength (juce::MemoryBlock block, juce::uint32 length)
{
    setLengthField (block, length);
    return block;
}

// The valid text with an extra child nested the given number of levels below the root.
juce::String deeplyNested (const juce::MemoryBlock& valid, int levels)
{
    // Takes everything before the closing root tag, which is written back after the nested
    // elements.
    auto text = textOf (valid).upToLastOccurrenceOf ("</parameters>", false, false);
    juce::MemoryOutputStream out;
    out << text;

    // Writes the given number of opening tags and then as many closing ones: 2 levels give
    // <n><n></n></n> inside the root.
    for (int i = 0; i < levels; ++i)
        out << "<n>";

    for (int i = 0; i < levels; ++i)
        out << "</n>";

    out << "</parameters>";
    return out.toString();
}

// The valid block with one more attribute on its root, whose value is the given bytes.
juce::MemoryBlock withAttribute (const juce::MemoryBlock& valid, const std::string& value)
{
    const auto text = textOf (valid);
    const auto rootName = juce::String ("<parameters ");
    // This is the index just after the root's opening name: the declaration and its space take 39
    // characters and "<parameters " takes 12 more, so at is 51.
    const auto at = text.indexOf (rootName) + rootName.length();
    // The parts are joined as a std::string so that the value's bytes go into the block exactly as
    // given.
    const auto bytes = text.substring (0, at).toStdString() + "note=\"" + value + "\" " + text.substring (at).toStdString();
    return blockFromBytes (bytes.data(), bytes.size());
}

// Each entry must leave the target's parameters, size and saved block as they were.
const BadBlock badBlocks[] {
    { "Empty", [] (const auto&)
      { return juce::MemoryBlock(); } },
    { "EightBytes", [] (const auto& valid)
      { return firstBytes (valid, 8); } },
    { "NineBytes", [] (const auto& valid)
      { return firstBytes (valid, 9); } },
    { "NegativeSize", [] (const auto& valid)
      { return valid; },
      -1 },
    { "SizeOfHeaderOnly", [] (const auto& valid)
      { return valid; },
      8 },
    { "WrongMagic", [] (auto valid)
      { valid[3] = 'X'; return valid; } },
    { "ByteSwappedMagic", [] (auto valid)
      { std::swap (valid[0], valid[3]); std::swap (valid[1], valid[2]); return valid; } },
    { "LengthZero", [] (const auto& valid)
      { return withLength (valid, 0); } },
    { "LengthTopBitSet", [] (const auto& valid)
      { return withLength (valid, 0x80000000u | lengthField (valid)); } },
    { "LengthAllOnes", [] (const auto& valid)
      { return withLength (valid, 0xffffffffu); } },
    { "TextNotXml", [] (const auto&)
      { return blockFromText ("editorWidth=640 editorHeight=360"); } },
    { "TextTruncated", [] (const auto& valid)
      { return firstBytes (valid, valid.getSize() / 2); } },
    { "LengthCutsTheText", [] (const auto& valid)
      { return withLength (valid, 100); } },
    { "TextWithoutRootElement", [] (const auto&)
      { return blockFromText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> "); } },
    // Texts that the framework's reader would not survive or would read past: refused.
    { "SelfReferringEntity", [] (const auto&)
      { return blockFromText ("<!DOCTYPE parameters [<!ENTITY a \"x&a;\">]><parameters editorWidth=\"1\">&a;</parameters>"); } },
    { "DocumentTypeDefinition", [] (const auto& valid)
      { return blockFromText ("<!DOCTYPE parameters>" + textOf (valid).fromFirstOccurrenceOf ("?>", false, false)); } },
    { "NestedOneLevelTooDeep", [] (const auto& valid)
      { return blockFromText (deeplyNested (valid, 256)); } },
    { "NestedFarTooDeep", [] (const auto& valid)
      { return blockFromText (deeplyNested (valid, 200000)); } },
    { "RepeatedAttribute", [] (const auto& valid)
      { return blockFromText (textOf (valid).replace ("<PARAM id=\"level\"", "<PARAM id=\"level\" value=\"0.9\"")); } },
    // The reader steps over the lead byte and on past the end of its copy of the text.
    { "TextEndsInsideAUtf8Character", [] (const auto&)
      {
          const char text[] = "<parameters editorWidth=\"1\xf4";
          // sizeof includes the array's closing zero, which is dropped, so the block's text ends
          // on the lone lead byte.
          return blockFromBytes (text, sizeof (text) - 1);
      } },
    // The framework's strings count a character by decoding it but copy its bytes as they
    // stand, so a character that is not in its shortest form, or a surrogate half, would let
    // a later copy run past its buffer. Each of these blocks would load otherwise.
    { "OverlongCharacter", [] (const auto& valid)
      { return withAttribute (valid, "\xc1\x81"); } },
    { "EncodedSurrogate", [] (const auto& valid)
      { return withAttribute (valid, "\xed\xa0\x80"); } },
};

class StateLoadBadBlock : public StateLoad,
                          public ::testing::WithParamInterface<BadBlock>
{
};
} // namespace

// Takes the snapshot and the full saved block before the load; both must come out the same after
// it.
TEST_P (StateLoadBadBlock, ChangesNothing)
{
    const auto& bad = GetParam();
    const auto block = bad.make (validBlock);
    const auto before = snapshot (target);
    const auto savedBefore = save (target);

    // When set, sizeInBytes replaces the real size: NegativeSize passes -1 and SizeOfHeaderOnly
    // passes 8, each with the whole valid block behind it.
    target.setStateInformation (block.getData(), bad.sizeInBytes.value_or ((int) block.getSize()));

    EXPECT_EQ (snapshot (target), before);
    EXPECT_EQ (save (target), savedBefore);
}

// Each instance is named after its table entry, such as
// Table/StateLoadBadBlock.ChangesNothing/Empty.
INSTANTIATE_TEST_SUITE_P (Table,
                          StateLoadBadBlock,
                          ::testing::ValuesIn (badBlocks),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
TEST_F (StateLoad, LengthLargerThanTheDataReadsWhatIsThere)
{
    // A length one more than the real one and the largest positive 32-bit value both still load
    // what the block holds, while the table's top-bit-set length is refused.
    for (const auto length : { lengthField (validBlock) + 1, 0x7fffffffu })
    {
        SCOPED_TRACE (length);
        // The target is reset each round, so the second length cannot pass on what the first one
        // loaded.
        setValues (target, otherValues, 700, 500);

        auto block = validBlock;
        setLengthField (block, length);
        load (target, block);

        EXPECT_EQ (snapshot (target).values, someValues);
        EXPECT_EQ (target.editorWidth.load(), 640);
    }
}

TEST_F (StateLoad, BlockWithoutItsFinalZeroByteLoads)
{
    auto block = validBlock;
    // Drops the final zero byte; the load still reads the text.
    block.setSize (block.getSize() - 1);
    load (target, block);

    EXPECT_EQ (snapshot (target).values, someValues);
}

// The root's tag name is not checked on load, and the foreign name is kept in the next save.
TEST_F (StateLoad, ForeignRootTagIsAcceptedAndSavedAgain)
{
    auto xml = validXml();
    xml->setTagName ("somethingElse");
    loadXml (*xml);

    EXPECT_EQ (snapshot (target).values, someValues);
    EXPECT_EQ (target.editorWidth.load(), 640);

    const auto saved = xmlOf (save (target));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getTagName(), "somethingElse");
}

// With neither attribute present, the fixture's 700 by 500 size stays.
TEST_F (StateLoad, MissingSizeAttributesLeaveTheSizeAlone)
{
    auto xml = validXml();
    xml->removeAttribute ("editorWidth");
    xml->removeAttribute ("editorHeight");
    loadXml (*xml);

    EXPECT_EQ (snapshot (target).values, someValues);
    EXPECT_EQ (target.editorWidth.load(), 700);
    EXPECT_EQ (target.editorHeight.load(), 500);
}

// The width comes from the block, while the height stays at the fixture's 500.
TEST_F (StateLoad, EachSizeAttributeIsRestoredOnItsOwn)
{
    auto xml = validXml();
    xml->removeAttribute ("editorHeight");
    loadXml (*xml);

    EXPECT_EQ (target.editorWidth.load(), 640);
    EXPECT_EQ (target.editorHeight.load(), 500);
}

TEST_F (StateLoad, SizeAttributesAreConvertedWithoutARangeCheck)
{
    struct Case
    {
        const char* text;
        int expected;
    };

    // Each text is read as its leading integer: "abc" and "" give 0, "250px" gives 250, and -5 and
    // the largest int pass unchanged, since no range is applied.
    for (const auto& c : { Case { "abc", 0 }, Case { "-5", -5 }, Case { "0", 0 }, Case { "250px", 250 }, Case { "", 0 }, Case { "2147483647", 2147483647 } })
    {
        SCOPED_TRACE (c.text);
        setValues (target, otherValues, 700, 500);

        auto xml = validXml();
        xml->setAttribute ("editorWidth", c.text);
        xml->setAttribute ("editorHeight", c.text);
        loadXml (*xml);

        EXPECT_EQ (target.editorWidth.load(), c.expected);
        EXPECT_EQ (target.editorHeight.load(), c.expected);
        EXPECT_EQ (snapshot (target).values, someValues);
    }
}

// The level PARAM is removed, so that parameter keeps the target's earlier value while the others
// take the block's values.
TEST_F (StateLoad, MissingParamLeavesItsParameterAndGetsAChildAgain)
{
    auto xml = validXml();
    xml->removeChildElement (findParam (*xml, "level"), true);
    loadXml (*xml);

    auto expected = someValues;
    // Index 9 is level's place in the snapshot values, which matches the otherValues[9] expected
    // in the save below.
    expected[9] = otherValues[9];
    EXPECT_EQ (snapshot (target).values, expected);

    const auto saved = xmlOf (save (target));
    // The save writes a level child again, carrying the kept value.
    ASSERT_NE (findParam (*saved, "level"), nullptr);
    EXPECT_FLOAT_EQ ((float) findParam (*saved, "level")->getDoubleAttribute ("value"), otherValues[9]);
}

// A PARAM with no value attribute sets its parameter's default, so every value ends as it is in a
// fresh processor.
TEST_F (StateLoad, ParamWithoutValueSetsTheDefault)
{
    auto xml = validXml();

    for (const auto* id : parameterIds)
        findParam (*xml, id)->removeAttribute ("value");

    loadXml (*xml);

    LooperAudioProcessor fresh;
    EXPECT_EQ (snapshot (target).values, snapshot (fresh).values);
}

// Values are limited to each parameter's range in its own units: mixMode 9 becomes 2.0 and mixMode
// -1 becomes 0.0, while level 7, record 1e30 and triggerMode 5 all become 1.0.
TEST_F (StateLoad, ValuesOutsideTheRangeAreLimitedToIt)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expected;
    };

    const Case cases[] {
        { "level", "7", 1.0f },
        { "feedback", "-3", 0.0f },
        { "record", "1e30", 1.0f },
        { "mute", "-inf", 0.0f },
        { "triggerMode", "5", 1.0f },
        { "mixMode", "9", 2.0f },
        { "mixMode", "-1", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=" + c.text);
        // The target is reset for each case, so one case's limited value is not what the next case
        // sees.
        setValues (target, otherValues, 700, 500);

        auto xml = validXml();
        findParam (*xml, c.id)->setAttribute ("value", c.text);
        loadXml (*xml);

        EXPECT_EQ (value (target, c.id), c.expected);
    }
}

// A NaN would pass the range limit unchanged and reach the engines and the output.
TEST_F (StateLoad, NotANumberValueSetsTheDefault)
{
    // Three spellings of NaN are each written into every PARAM, and all of them must land on the
    // defaults.
    for (const auto* text : { "nan", "-nan", "NaN" })
    {
        SCOPED_TRACE (text);
        setValues (target, otherValues, 700, 500);

        auto xml = validXml();

        for (const auto* id : parameterIds)
            findParam (*xml, id)->setAttribute ("value", text);

        loadXml (*xml);

        LooperAudioProcessor fresh;
        EXPECT_EQ (snapshot (target).values, snapshot (fresh).values);

        const auto saved = xmlOf (save (target));
        // No NaN may be written back either, in any mix of upper and lower case.
        EXPECT_FALSE (saved->toString().containsIgnoreCase ("nan"));
    }
}

// Moving each PARAM in turn to the front reverses their order; values are still matched by id, and
// the save keeps the reversed order, with undo first and feedback last.
TEST_F (StateLoad, ParamOrderCarriesNoMeaningAndIsKept)
{
    auto xml = validXml();
    juce::Array<juce::XmlElement*> params;

    // The children are collected first, since moving them while iterating over them would disturb
    // the iteration.
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        params.add (child);

    for (auto* child : params)
    {
        xml->removeChildElement (child, false);
        xml->insertChildElement (child, 0);
    }

    loadXml (*xml);
    EXPECT_EQ (snapshot (target).values, someValues);

    const auto saved = xmlOf (save (target));
    EXPECT_EQ (saved->getChildElement (0)->getStringAttribute ("id"), "undo");
    EXPECT_EQ (saved->getChildElement (11)->getStringAttribute ("id"), "feedback");
}

// A block without settings also saves without one, leaving only the 12 PARAM children.
TEST_F (StateLoad, BlockWithoutSettingsSavesWithoutSettings)
{
    auto xml = validXml();
    xml->deleteAllChildElementsWithTagName ("settings");
    loadXml (*xml);

    EXPECT_EQ (snapshot (target).values, someValues);

    const auto saved = xmlOf (save (target));
    EXPECT_EQ (saved->getChildByName ("settings"), nullptr);
    EXPECT_EQ (saved->getNumChildElements(), 12);
}

// Unknown attributes and children survive the load and come back in the next save, in their
// places.
TEST_F (StateLoad, LoadedSettingsExtraChildrenAndAttributesAreSavedAgain)
{
    auto xml = validXml();
    xml->getChildByName ("settings")->setAttribute ("recordMidiNote", 48);

    // Attributes ahead of the size attributes keep their place; the sizes are overwritten where they stand.
    xml->removeAttribute ("editorWidth");
    xml->removeAttribute ("editorHeight");
    // The root attributes are now version, editorHeight and editorWidth, in that order.
    xml->setAttribute ("version", "7");
    xml->setAttribute ("editorHeight", 10);
    xml->setAttribute ("editorWidth", 20);

    auto* extra = xml->createNewChildElement ("extra");
    extra->setAttribute ("note", "kept");
    extra->createNewChildElement ("inner")->setAttribute ("text", "a & \"b\" <c>");

    loadXml (*xml);
    EXPECT_EQ (target.editorWidth.load(), 20);
    EXPECT_EQ (target.editorHeight.load(), 10);

    // The sizes are changed after the load, so the save shows that it writes the live size fields
    // rather than the loaded values.
    target.editorWidth = 333;
    target.editorHeight = 444;

    const auto saved = xmlOf (save (target));
    ASSERT_NE (saved, nullptr);
    ASSERT_EQ (saved->getNumAttributes(), 3);
    EXPECT_EQ (saved->getAttributeName (0), "version");
    EXPECT_EQ (saved->getAttributeName (1), "editorHeight");
    EXPECT_EQ (saved->getAttributeValue (1), "444");
    EXPECT_EQ (saved->getAttributeName (2), "editorWidth");
    EXPECT_EQ (saved->getAttributeValue (2), "333");

    EXPECT_EQ (saved->getChildByName ("settings")->getStringAttribute ("recordMidiNote"), "48");
    ASSERT_NE (saved->getChildByName ("extra"), nullptr);
    // Attribute order counts in this comparison, and the escaped characters must read back the
    // same.
    EXPECT_TRUE (saved->getChildByName ("extra")->isEquivalentTo (extra, false));
}

TEST_F (StateLoad, ModerateNestingAndHandWrittenMarkupLoad)
{
    // This is the valid text without its declaration and closing root tag, to be wrapped in
    // hand-written markup.
    const auto body = textOf (validBlock).fromFirstOccurrenceOf ("?>", false, false).upToLastOccurrenceOf ("</parameters>", false, false);
    // Adds a comment, a line break after the declaration, character references, CDATA, a
    // processing instruction and nested elements.
    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved by hand -->\n"
                      + body
                      + juce::String (juce::CharPointer_UTF8 ("\n  <note text='caf\xc3\xa9 &amp; &#169; &#xe9;'><![CDATA[<raw>]]><?pi x?><!-- c --><a><b><c/></b></a></note>\n"))
                      + "</parameters>";
    load (target, blockFromText (text));

    EXPECT_EQ (snapshot (target).values, someValues);
    EXPECT_EQ (target.editorWidth.load(), 640);

    // The nesting is built as a tree rather than as text, and loadXml then writes it into a block.
    auto nested = validXml();
    auto* level = nested.get();

    // The root and 255 levels below it hold content; the innermost element is empty.
    for (int i = 0; i < 256; ++i)
        level = level->createNewChildElement ("n");

    // The target is reset so that the nested load must set every value again.
    setValues (target, otherValues, 700, 500);
    loadXml (*nested);
    EXPECT_EQ (snapshot (target).values, someValues);
}
