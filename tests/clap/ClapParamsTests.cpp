/*
 * Checks the plug-in's parameter extension through the test host: the count and ids of the twelve
 * parameters, each parameter's layout against a table, conversion between values and text in both
 * directions, refusal of bad ids, buffers and texts, and how flush holds values inside each range.
 * Each test makes its own TestHost and Instance, finds parameters with Instance::paramId and reads
 * their current values with paramValue. The parameterised suites run one table row per test, named
 * by caseName, so a failure shows which parameter or text it came from. raisesOverflow wraps calls
 * given values beyond float's range, so that overflowing conversions are caught apart from the
 * value checks.
 */
#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <limits>
#include <set>
#include <sstream>
#include <string>

using namespace clap_test;

namespace
{
// Hosts store these ids with their projects: they must never change.
struct ParamCase
{
    // Position passed to get_info; the rows run in index order from 0 to 11.
    uint32_t index;
    // Expected id, compared exactly with the one get_info reports for this index.
    clap_id id;
    const char* name;
    // Range and default as doubles; the default is also compared with paramValue on a fresh
    // instance, so it must be the value a new instance starts at.
    double min, max, defaultValue;
    // Whether CLAP_PARAM_IS_STEPPED must be set; only the two mode parameters have it, and they
    // are the ones whose values the text tests give names.
    bool stepped;
};

// One row per parameter; the suite below runs MatchesTheParameterLayout once for each row. Only
// Feedback and Level default to 1, and Mix Mode alone spans 0 to 2.
const ParamCase paramCases[] = {
    { 0, 1496340684u, "Record", 0.0, 1.0, 0.0, false },
    { 1, 132032618u, "Overdub", 0.0, 1.0, 0.0, false },
    { 2, 2140415045u, "Multiply", 0.0, 1.0, 0.0, false },
    { 3, 732878986u, "Trigger", 0.0, 1.0, 0.0, false },
    { 4, 1909522095u, "Undo", 0.0, 1.0, 0.0, false },
    { 5, 1944492489u, "Redo", 0.0, 1.0, 0.0, false },
    { 6, 1443274580u, "Mute", 0.0, 1.0, 0.0, false },
    { 7, 1695364032u, "Reset", 0.0, 1.0, 0.0, false },
    { 8, 914662914u, "Feedback", 0.0, 1.0, 1.0, false },
    { 9, 463071197u, "Level", 0.0, 1.0, 1.0, false },
    { 10, 1309332780u, "Push Mode", 0.0, 1.0, 0.0, true },
    { 11, 307649566u, "Mix Mode", 0.0, 2.0, 0.0, true },
};

// Makes a test name gtest accepts by keeping only letters and digits, e.g. "Push Mode" becomes
// "PushMode"; the twelve names stay distinct after this, so each instantiated test gets its own
// name.
std::string caseName (const testing::TestParamInfo<ParamCase>& info)
{
    std::string name;

    // Walks the C string up to its terminator; the cast to unsigned char keeps std::isalnum
    // defined for bytes above 127.
    for (const char* c = info.param.name; *c != 0; ++c)
        if (std::isalnum ((unsigned char) *c))
            name += *c;

    return name;
}

/** Runs a call and tells whether it raised the floating-point overflow exception. Converting a
    double beyond float's range to float raises it, and in C++ that conversion is undefined;
    GCC's sanitizers check only conversions to integers.
*/
template <typename Call>
bool raisesOverflow (Call&& call)
{
    // The flag is sticky, so clearing it first keeps one left by an earlier call from being
    // reported as this call's.
    std::feclearexcept (FE_OVERFLOW);
    call();
    // Only the overflow flag is read; inexact or other flags the call raises do not count.
    return std::fetestexcept (FE_OVERFLOW) != 0;
}

// Fixture for the per-row suite: each row gets a fresh host and instance, so a value set in one
// row never reaches another.
class ClapParamInfo : public testing::TestWithParam<ParamCase>
{
protected:
    TestHost host;
    // Declared after host, so it is built after the host it takes and destroyed before it.
    Instance instance { host };
};
} // namespace

//==============================================================================
TEST (ClapParams, ExposesTwelveParametersWithDistinctIdsThatStayPutAcrossInstances)
{
    TestHost host;
    // Two instances from one host: their ids must agree, so an id cannot depend on anything per
    // instance.
    Instance first (host), second (host);
    ASSERT_NE (first.params, nullptr);
    // ASSERT rather than EXPECT: the loop below asks for indexes 0 to 11 and must not run if fewer
    // are listed.
    ASSERT_EQ (first.params->count (first.plugin), 12u);

    std::set<clap_id> ids;

    for (uint32_t i = 0; i < 12; ++i)
    {
        // Zeroed, so a get_info that fails without writing leaves fields that still compare.
        clap_param_info_t a {}, b {};
        ASSERT_TRUE (first.params->get_info (first.plugin, i, &a));
        ASSERT_TRUE (second.params->get_info (second.plugin, i, &b));
        EXPECT_NE (a.id, CLAP_INVALID_ID);
        EXPECT_EQ (a.id, b.id) << a.name;
        // The set keeps one copy of each id, so a size of 12 after the loop proves no two indexes
        // share an id.
        ids.insert (a.id);
    }

    EXPECT_EQ (ids.size(), 12u);

    clap_param_info_t none {};
    // Index 12 is one past the last parameter, so get_info must refuse it.
    EXPECT_FALSE (first.params->get_info (first.plugin, 12, &none));

    double value = 0.0;
    // get_value must refuse the invalid id rather than answer with some parameter's value.
    EXPECT_FALSE (first.params->get_value (first.plugin, CLAP_INVALID_ID, &value));
}

TEST_P (ClapParamInfo, MatchesTheParameterLayout)
{
    const auto& expected = GetParam();
    ASSERT_NE (instance.params, nullptr);

    clap_param_info_t info {};
    // expected.index picks the entry; each field below is compared with the same row.
    ASSERT_TRUE (instance.params->get_info (instance.plugin, expected.index, &info));

    EXPECT_EQ (info.id, expected.id);
    EXPECT_STREQ (info.name, expected.name);
    // No parameter belongs to a module: the module path is the empty string.
    EXPECT_STREQ (info.module, "");
    EXPECT_DOUBLE_EQ (info.min_value, expected.min);
    EXPECT_DOUBLE_EQ (info.max_value, expected.max);
    EXPECT_DOUBLE_EQ (info.default_value, expected.defaultValue);
    // Every parameter must be automatable.
    EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
    EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, expected.stepped);
    // None may be hidden, read-only or the bypass: all three flags must be clear.
    EXPECT_EQ (info.flags & (CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_BYPASS), 0u);

    // The current value on a fresh instance equals the declared default.
    EXPECT_DOUBLE_EQ (instance.paramValue (info.id), expected.defaultValue);
}

// One test per row of paramCases, named by caseName, e.g.
// AllTwelve/ClapParamInfo.MatchesTheParameterLayout/PushMode.
INSTANTIATE_TEST_SUITE_P (AllTwelve, ClapParamInfo, testing::ValuesIn (paramCases), caseName);

//==============================================================================
TEST (ClapParams, ConvertValuesToTextAndBackThroughTheParametersOwnConversions)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.params, nullptr);

    // Pairs a value of a stepped parameter with the name it must show; each pair is checked in
    // both directions.
    struct ChoiceCase
    {
        const char* param;
        double value;
        const char* text;
    };

    // Covers every step of both stepped parameters: 0 and 1 for Push Mode, 0 to 2 for Mix Mode.
    for (const auto& c : { ChoiceCase { "Push Mode", 0.0, "Toggle" },
                           ChoiceCase { "Push Mode", 1.0, "Hold" },
                           ChoiceCase { "Mix Mode", 0.0, "Mix" },
                           ChoiceCase { "Mix Mode", 1.0, "Insert" },
                           ChoiceCase { "Mix Mode", 2.0, "Gate" } })
    {
        // Labels any failure with the parameter and text, since all five cases share one test.
        SCOPED_TRACE (std::string (c.param) + " " + c.text);
        const auto id = instance.paramId (c.param);
        ASSERT_NE (id, CLAP_INVALID_ID);

        // A full CLAP_NAME_SIZE buffer, so no name is cut here; cutting is tested separately.
        char text[CLAP_NAME_SIZE] {};
        ASSERT_TRUE (instance.params->value_to_text (instance.plugin, id, c.value, text, sizeof (text)));
        EXPECT_STREQ (text, c.text);

        // Starts at -1, outside every range, so a call that reports success without writing is
        // caught.
        double value = -1.0;
        ASSERT_TRUE (instance.params->text_to_value (instance.plugin, id, c.text, &value));
        EXPECT_DOUBLE_EQ (value, c.value);
    }

    // Continuous parameters show numbers rather than names: each text must be non-empty and read
    // back within 1e-6 of its value, e.g. 0.25 to text and back lands within 1e-6 of 0.25.
    for (const auto* name : { "Feedback", "Level", "Record" })
    {
        SCOPED_TRACE (name);
        const auto id = instance.paramId (name);

        for (const double v : { 0.0, 0.25, 0.5, 1.0 })
        {
            char text[CLAP_NAME_SIZE] {};
            ASSERT_TRUE (instance.params->value_to_text (instance.plugin, id, v, text, sizeof (text)));
            EXPECT_STRNE (text, "");

            double back = -1.0;
            ASSERT_TRUE (instance.params->text_to_value (instance.plugin, id, text, &back));
            EXPECT_NEAR (back, v, 1e-6) << text;
        }
    }
}

TEST (ClapParams, TextConversionsRefuseWhatTheyCannotServe)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.params, nullptr);
    const auto id = instance.paramId ("Mix Mode");

    // Four bytes and no terminator: Mix Mode at 1.0 is "Insert", so the call must write its first
    // three characters and end the fourth byte with the terminator.
    char small[4] = { 'x', 'x', 'x', 'x' };
    ASSERT_TRUE (instance.params->value_to_text (instance.plugin, id, 1.0, small, sizeof (small)));
    EXPECT_STREQ (small, "Ins") << "the text is cut to the buffer and terminated";

    char text[16] {};
    // An unknown id is refused even with a buffer large enough.
    EXPECT_FALSE (instance.params->value_to_text (instance.plugin, CLAP_INVALID_ID, 1.0, text, sizeof (text)));
    // A zero-length buffer has no room even for the terminator, so the call must fail.
    EXPECT_FALSE (instance.params->value_to_text (instance.plugin, id, 1.0, text, 0));

    double value = 0.0;
    EXPECT_FALSE (instance.params->text_to_value (instance.plugin, CLAP_INVALID_ID, "Gate", &value));
    // A null text must be refused.
    EXPECT_FALSE (instance.params->text_to_value (instance.plugin, id, nullptr, &value));
}

TEST (ClapParams, FlushAppliesValueEventsWhileInactiveWithoutEchoingThem)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.params, nullptr);

    const auto mix = instance.paramId ("Mix Mode");
    const auto level = instance.paramId ("Level");
    const auto mute = instance.paramId ("Mute");

    EventList in;
    // All three events sit at frame 0 of one list, and the plug-in is never activated, so flush
    // alone must apply them.
    in.paramValue (0, mix, 1.0);
    in.paramValue (0, level, 0.25);
    in.paramValue (0, mute, 7.0); // beyond the range: held at its end
    OutputEvents out;
    // out collects any events the plug-in sends back during the flush.
    instance.params->flush (instance.plugin, in.get(), out.get());

    EXPECT_DOUBLE_EQ (instance.paramValue (mix), 1.0);
    EXPECT_NEAR (instance.paramValue (level), 0.25, 1e-7);
    // Mute's 7 is held at its maximum of 1.
    EXPECT_DOUBLE_EQ (instance.paramValue (mute), 1.0);
    EXPECT_TRUE (out.params.empty()) << "changes the host made are not sent back to it";
    // Applying the events must not ask the host for another flush either.
    EXPECT_EQ (host.flushRequests.load(), 0);
}

TEST (ClapParams, ValuesFarBeyondTheRangeAreHeldAtItsEnds)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.params, nullptr);

    // Doubles beyond float's range (about 3.4e38) and the largest ones: a host may send
    // anything finite. Each case starts from a value away from the end it is held at. The
    // continuous parameters read the number from text as well; a choice knows only its names.
    struct Case
    {
        const char* param;
        // start is set first so the value before differs from the held one; held is the end the
        // far value must stop at, e.g. Mix Mode starts at 1 and 1e300 must leave it at 2.
        double start, value, held;
        // Whether reading the printed number back must give the held value; a choice must accept
        // the text but its value is not checked.
        bool readsNumbers;
    };

    // 3.5e38 lies just above float's largest value; the two numeric_limits rows are the largest
    // double of each sign.
    const Case cases[] = {
        { "Level", 0.5, 1.0e300, 1.0, true },
        { "Feedback", 0.5, -1.0e300, 0.0, true },
        { "Record", 0.0, 3.5e38, 1.0, true },
        { "Level", 0.5, -std::numeric_limits<double>::max(), 0.0, true },
        { "Mix Mode", 1.0, 1.0e300, 2.0, false },
        { "Mix Mode", 1.0, -1.0e39, 0.0, false },
        { "Push Mode", 0.0, std::numeric_limits<double>::max(), 1.0, false },
    };

    for (const auto& c : cases)
    {
        // Prints the value in the stream's default format, e.g. 1e+300; the same text is fed to
        // text_to_value below.
        std::ostringstream number;
        number << c.value;
        SCOPED_TRACE (std::string (c.param) + " at " + number.str());

        const auto id = instance.paramId (c.param);
        ASSERT_NE (id, CLAP_INVALID_ID);

        EventList events;
        // Both events at frame 0 in list order, so the far value, coming last, must be the one
        // that holds.
        events.paramValue (0, id, c.start);
        events.paramValue (0, id, c.value);
        // No output list is passed; the flush must not raise the overflow flag.
        EXPECT_FALSE (raisesOverflow ([&]
                                      { instance.params->flush (instance.plugin, events.get(), nullptr); }));
        EXPECT_DOUBLE_EQ (instance.paramValue (id), c.held);

        char text[CLAP_NAME_SIZE] {}, heldText[CLAP_NAME_SIZE] {};
        bool converted = false;
        // The far value must convert without overflow and show the same text as the end it is held
        // at.
        EXPECT_FALSE (raisesOverflow ([&]
                                      { converted = instance.params->value_to_text (instance.plugin, id, c.value, text, sizeof (text)); }));
        ASSERT_TRUE (converted);
        ASSERT_TRUE (instance.params->value_to_text (instance.plugin, id, c.held, heldText, sizeof (heldText)));
        EXPECT_STREQ (text, heldText);

        double value = -1.0;
        EXPECT_FALSE (raisesOverflow ([&]
                                      { converted = instance.params->text_to_value (instance.plugin, id, number.str().c_str(), &value); }));
        ASSERT_TRUE (converted);

        // A choice only has to accept the number's text; which value it gives is not checked here.
        if (c.readsNumbers)
            EXPECT_DOUBLE_EQ (value, c.held);
    }
}

//==============================================================================
namespace
{
/** What text_to_value must answer for a text, for every parameter. */
enum class TextAnswer
{
    refused, // by every parameter
    refusedAsNumber, // by the continuous parameters, which read a number that is not finite
    number // the continuous parameters read this number; the choices know only their names
};

// One text and the answer text_to_value must give for it.
struct TextCase
{
    // Label shown by SCOPED_TRACE when a case fails.
    const char* name;
    // A std::string, so long texts can be built by concatenation; c_str() hands it to
    // text_to_value.
    std::string text;
    TextAnswer answer;
    // Read only for TextAnswer::number: the value before it is held within each continuous
    // parameter's range.
    double number = 0.0;
};

// Each row is tried against every parameter by the test below.
const TextCase textCases[] = {
    // The framework's strings decode a text to count it and copy its bytes to fill it, so any
    // of these would have been copied past the string made of it.
    { "OverlongNulInsideLongText", "x\xc0\x80yzzzzzzzzzzzzzzzzzzzzzzzzzzz", TextAnswer::refused },
    { "OverlongNul", "0.5\xc0\x80", TextAnswer::refused },
    { "OverlongNulInThreeBytes", "\xe0\x80\x80zzzzzzzz", TextAnswer::refused },
    { "OverlongNulInFourBytes", "\xf0\x80\x80\x80zzzzzzzz", TextAnswer::refused },
    { "OverlongAscii", "\xc1\x81zzzzzzzz", TextAnswer::refused },
    { "OverlongInThreeBytes", "\xe0\x9f\xbfzzzzzzzz", TextAnswer::refused },
    { "OverlongInFourBytes", "\xf0\x8f\xbf\xbfzzzzzzzz", TextAnswer::refused },
    { "LoneHighSurrogate", "0.5\xed\xa0\x80zzzzzzzz", TextAnswer::refused },
    { "LoneLowSurrogate", "\xed\xbf\xbfzzzzzzzz", TextAnswer::refused },
    { "SurrogatePairInSixBytes", "\xed\xa0\xbd\xed\xb8\x80", TextAnswer::refused },
    { "LoneContinuationByte", "\x80zzzzzzzz", TextAnswer::refused },
    { "ContinuationAfterAscii", "0.5\xbfzzzzzzzz", TextAnswer::refused },
    { "LeadByteWithoutContinuation", "\xc3zzzzzzzz", TextAnswer::refused },
    { "TruncatedAtTheEnd", "0.5\xe2\x82", TextAnswer::refused },
    { "AboveTheLastCodePoint", "\xf4\x90\x80\x80zzzzzzzz", TextAnswer::refused },
    { "FiveByteForm", "\xf8\x88\x80\x80\x80zzzzzzzz", TextAnswer::refused },
    { "ByteFF", "\xffzzzzzzzz", TextAnswer::refused },
    { "LongTextWithOverlongNul", std::string (5000, 'z') + "\xc0\x80" + std::string (5000, 'z'), TextAnswer::refused },
    // Numbers that are not finite.
    { "NaN", "nan", TextAnswer::refusedAsNumber },
    { "NaNInCapitals", "NAN", TextAnswer::refusedAsNumber },
    { "Infinity", "inf", TextAnswer::refusedAsNumber },
    { "MinusInfinity", "-inf", TextAnswer::refusedAsNumber },
    { "OverflowingNumber", "1e999", TextAnswer::refusedAsNumber },
    { "NegativeOverflowingNumber", "-1e999", TextAnswer::refusedAsNumber },
    // Texts that are read as before.
    { "Empty", "", TextAnswer::number, 0.0 },
    { "Number", "0.25", TextAnswer::number, 0.25 },
    { "NumberBeyondTheRange", "7", TextAnswer::number, 7.0 },
    { "NumberWithWellFormedCharacters", "0.5 \xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", TextAnswer::number, 0.5 },
    { "VeryLongNumber", "0." + std::string (100000, '5'), TextAnswer::number, 0.5555555555555556 },
    { "VeryLongWord", std::string (100000, 'z'), TextAnswer::number, 0.0 },
};

} // namespace

TEST (ClapParams, TextToValueAnswersForEveryParameterWithinItsRangeOrRefuses)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.params, nullptr);

    for (const auto& c : textCases)
    {
        SCOPED_TRACE (c.name);

        // count is asked on each pass rather than assuming twelve, so every listed parameter is
        // tried.
        for (uint32_t i = 0; i < instance.params->count (instance.plugin); ++i)
        {
            clap_param_info_t info {};
            ASSERT_TRUE (instance.params->get_info (instance.plugin, i, &info));
            SCOPED_TRACE (info.name);

            // Stepped parameters are taken as the choices, the rest as continuous.
            const auto isChoice = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
            // Malformed texts are refused by all; a number that is not finite is refused only by
            // continuous parameters, while a choice reads it as an unknown name.
            const auto expectRefusal = c.answer == TextAnswer::refused || (c.answer == TextAnswer::refusedAsNumber && ! isChoice);

            // -1 lies below every minimum, so a success that writes nothing fails the range check.
            double value = -1.0;
            const auto answered = instance.params->text_to_value (instance.plugin, info.id, c.text.c_str(), &value);

            if (expectRefusal)
            {
                EXPECT_FALSE (answered) << "gave " << value;
                // A refused text needs no further checks.
                continue;
            }

            ASSERT_TRUE (answered);
            // Whatever the text, an accepted answer lies within the parameter's range.
            EXPECT_TRUE (value >= info.min_value && value <= info.max_value) << value;

            // A choice reads an unknown name as its first choice.
            const auto expected = isChoice ? info.min_value : std::clamp (c.number, info.min_value, info.max_value);
            // E.g. NumberBeyondTheRange reads 7: Level is held at 1 while Mix Mode answers its
            // first choice, 0; Empty gives 0 everywhere.
            EXPECT_NEAR (value, expected, 1.0e-6);
        }
    }
}
