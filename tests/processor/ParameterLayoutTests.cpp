/*
 * Checks the processor's parameter layout against a fixed table: twelve parameters in host order,
 * each with its ID, name, normalised default, float or choice type and range. A second test checks
 * that the parameter state's raw values follow normalised values set as a host would, including
 * choice indices and their texts.
 */
#include "ProcessorTestHarness.h"

namespace
{
// What one parameter should look like; an empty choices list means a plain 0..1 float.
struct ParameterCase
{
    const char* id;
    const char* name;
    float defaultValue; // normalised
    juce::StringArray choices; // empty for the float parameters
};

// Built once; its order is the host order the processor's parameter list must have.
const std::vector<ParameterCase>& expectedParameters()
{
    static const std::vector<ParameterCase> cases {
        { "record", "Record", 0.0f, {} },
        { "overdub", "Overdub", 0.0f, {} },
        { "multiply", "Multiply", 0.0f, {} },
        { "retrig", "Trigger", 0.0f, {} },
        { "undo", "Undo", 0.0f, {} },
        { "redo", "Redo", 0.0f, {} },
        { "mute", "Mute", 0.0f, {} },
        { "reset", "Reset", 0.0f, {} },
        { "feedback", "Feedback", 1.0f, {} },
        { "level", "Level", 1.0f, {} },
        { "triggerMode", "Push Mode", 0.0f, { "Toggle", "Hold" } },
        { "mixMode", "Mix Mode", 0.0f, { "Mix", "Insert", "Gate" } },
    };
    return cases;
}
} // namespace

TEST (ParameterLayout, TwelveParametersInHostOrderWithTheirNamesRangesAndDefaults)
{
    LooperAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    const auto& expected = expectedParameters();
    // ASSERT so the indexing into expected below stays in range.
    ASSERT_EQ (parameters.size(), static_cast<int> (expected.size()));

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto& e = expected[static_cast<std::size_t> (index)];
        SCOPED_TRACE (e.id);

        // The cast exposes the range and ID accessors; the ASSERT stops the loop body before a
        // null would be dereferenced.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterIndex(), index);
        EXPECT_EQ (ranged->getParameterID(), e.id);
        // 100 characters is enough to return every name in full.
        EXPECT_EQ (ranged->getName (100), e.name);
        EXPECT_EQ (ranged->getVersionHint(), 0);
        // Defaults are normalised: feedback and level start at 1.0 and the rest at 0.
        EXPECT_EQ (ranged->getDefaultValue(), e.defaultValue);
        EXPECT_EQ (ranged->getValue(), e.defaultValue);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_TRUE (ranged->getLabel().isEmpty());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // Looking a parameter up by ID in the state returns this same object.
        EXPECT_EQ (processor.getParameterState().getParameter (e.id), ranged);

        const auto& range = ranged->getNormalisableRange();

        if (e.choices.isEmpty())
        {
            // A plain float parameter: range 0..1, continuous (interval 0), with no skew.
            ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
            EXPECT_EQ (range.start, 0.0f);
            EXPECT_EQ (range.end, 1.0f);
            EXPECT_EQ (range.interval, 0.0f);
            EXPECT_EQ (range.skew, 1.0f);
            EXPECT_FALSE (range.symmetricSkew);
        }
        else
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, e.choices);
            EXPECT_EQ (choice->getIndex(), 0);
            EXPECT_EQ (range.start, 0.0f);
            // A choice parameter's range runs over its indices 0..n-1, e.g. 0..2 for mixMode's
            // three choices.
            EXPECT_EQ (range.end, static_cast<float> (e.choices.size() - 1));
        }
    }
}

TEST (ParameterLayout, RawValuesFollowHostAutomation)
{
    LooperAudioProcessor processor;
    auto& state = processor.getParameterState();

    struct Case
    {
        const char* id;
        float normalised;
        float raw;
    };

    // Continuous floats take any value; choices map index / (n - 1) to the index.
    for (const auto& c : { Case { "record", 0.5f, 0.5f },
                           Case { "level", 0.123f, 0.123f },
                           Case { "mixMode", 0.5f, 1.0f },
                           Case { "mixMode", 1.0f, 2.0f },
                           Case { "mixMode", 0.0f, 0.0f },
                           Case { "triggerMode", 1.0f, 1.0f },
                           Case { "triggerMode", 0.0f, 0.0f } })
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.normalised));
        state.getParameter (c.id)->setValueNotifyingHost (c.normalised);
        // EXPECT_FLOAT_EQ allows a few ULPs, enough for the normalised-to-raw conversion.
        EXPECT_FLOAT_EQ (state.getRawParameterValue (c.id)->load(), c.raw);
    }

    EXPECT_EQ (state.getParameter ("mixMode")->getCurrentValueAsText(), "Mix");
    state.getParameter ("mixMode")->setValueNotifyingHost (0.5f);
    // Normalised 0.5 selects index 1 of Mix, Insert, Gate.
    EXPECT_EQ (state.getParameter ("mixMode")->getCurrentValueAsText(), "Insert");
}
