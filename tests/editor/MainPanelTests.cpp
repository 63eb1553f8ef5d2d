/*
 * Checks how MainPanelComponent lays out and wires its sixteen children over a processor's
 * parameter state. It covers the child order and bounds at 480 by 480, the public transport-button
 * members, buttons that never stay toggled, knobs and toggle lists that follow their parameters
 * both ways, and a layout that lacks the feedback parameter. The fixture builds the processor
 * first and then the panel from its state. Most tests pick children by position, so the child
 * order in the expected table is itself part of what is tested.
 */
#include "MainPanelComponent.h"
#include "ParameterStateProcessor.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

using namespace WindowTestSupport;

namespace
{
// A layout with level, trigger mode and mix mode but no feedback parameter; level defaults to 1 at
// the top of its range.
juce::AudioProcessorValueTreeState::ParameterLayout layoutWithoutFeedback()
{
    return { std::make_unique<juce::AudioParameterFloat> ("level", "Level", 0.0f, 1.0f, 1.0f),
             std::make_unique<juce::AudioParameterChoice> ("triggerMode", "Push Mode", juce::StringArray { "Toggle", "Hold" }, 0),
             std::make_unique<juce::AudioParameterChoice> ("mixMode", "Mix Mode", juce::StringArray { "Mix", "Insert", "Gate" }, 0) };
}

// Chooses which type a child is cast to and which extra checks it gets.
enum class Kind
{
    transportButton,
    caption,
    toggleList,
    knob
};

struct ExpectedChild
{
    Kind kind;
    // Empty for toggle lists and knobs, which have no caption of their own.
    const char* text; // caption of a button or label
    // Expected bounds within the 480 by 480 panel.
    juce::Rectangle<int> bounds;
};

// The panel's sixteen children at 480 by 480, in child order.
const ExpectedChild expectedChildren[] {
    { Kind::transportButton, "REC", { 20, 65, 110, 110 } },
    { Kind::transportButton, "OVER", { 130, 65, 110, 110 } },
    { Kind::transportButton, "MULT", { 240, 65, 110, 110 } },
    { Kind::transportButton, "TRIG", { 350, 65, 110, 110 } },
    { Kind::transportButton, "UNDO", { 240, 175, 110, 110 } },
    { Kind::transportButton, "REDO", { 350, 175, 110, 110 } },
    { Kind::transportButton, "MUTE", { 20, 175, 110, 110 } },
    { Kind::transportButton, "RESET", { 130, 175, 110, 110 } },
    { Kind::caption, "SWITCH MODE", { 20, 315, 110, 10 } },
    { Kind::toggleList, "", { 20, 335, 110, 80 } },
    { Kind::caption, "MIX MODE", { 130, 315, 110, 10 } },
    { Kind::toggleList, "", { 130, 335, 110, 80 } },
    { Kind::caption, "FEEDBACK", { 240, 315, 110, 10 } },
    { Kind::knob, "", { 240, 325, 110, 90 } },
    { Kind::caption, "LEVEL", { 350, 315, 110, 10 } },
    { Kind::knob, "", { 350, 325, 110, 90 } },
};

// Positions in the child order of the toggle lists and knobs, each placed right after its caption.
constexpr int triggerModeIndex = 9, mixModeIndex = 11, feedbackKnobIndex = 13, levelKnobIndex = 15;

struct MainPanelTest : ::testing::Test
{
    LooperAudioProcessor processor;
    // The processor is declared first, so it is constructed before the panel that reads its state.
    MainPanelComponent panel { processor.getParameterState() };

    template <typename Type>
    Type& child (int index)
    {
        // getChildComponent is cast to the requested type; a failed cast is reported with the
        // child's index.
        auto* c = dynamic_cast<Type*> (panel.getChildComponent (index));
        EXPECT_NE (c, nullptr) << "child " << index;
        return *c;
    }
};
} // namespace

TEST_F (MainPanelTest, ChildrenAt480By480HaveTheirBoundsInChildOrder)
{
    // A new panel has empty bounds until its owner sizes it.
    EXPECT_TRUE (panel.getBounds().isEmpty()) << "the panel sets no size of its own";
    panel.setBounds (0, 0, 480, 480);

    // ASSERT stops the loop before it could index past the expected table.
    ASSERT_EQ (panel.getNumChildComponents(), (int) std::size (expectedChildren));

    for (int i = 0; i < panel.getNumChildComponents(); ++i)
    {
        SCOPED_TRACE ("child " + juce::String (i) + " " + expectedChildren[i].text);
        auto* c = panel.getChildComponent (i);
        const auto& expected = expectedChildren[i];

        // The grid has columns at x = 20, 130, 240 and 350, each 110 wide. Transport buttons fill
        // rows at y = 65 and 175, and MUTE and RESET come after UNDO and REDO in child order
        // although they sit at the left of the second row.
        EXPECT_EQ (c->getBounds(), expected.bounds) << c->getBounds().toString();
        EXPECT_TRUE (c->isVisible());

        switch (expected.kind)
        {
            case Kind::transportButton:
            {
                auto* b = dynamic_cast<TextButtonWithStatusLight*> (c);
                ASSERT_NE (b, nullptr);
                EXPECT_EQ (b->getButtonText(), expected.text);
                // Every transport button starts unlit.
                EXPECT_EQ (b->getLightLevel(), 0.0f);
                break;
            }
            case Kind::caption:
            {
                auto* l = dynamic_cast<juce::Label*> (c);
                ASSERT_NE (l, nullptr);
                EXPECT_EQ (l->getText(), expected.text);
                // The flag is wrapped in a Justification so both sides have the same type.
                EXPECT_EQ (l->getJustificationType(), juce::Justification (juce::Justification::centred));
                break;
            }
            case Kind::toggleList:
                EXPECT_NE (dynamic_cast<ToggleListButton*> (c), nullptr);
                break;
            case Kind::knob:
                EXPECT_NE (dynamic_cast<Knob*> (c), nullptr);
                break;
        }
    }
}

TEST_F (MainPanelTest, PublicButtonsAreTheCaptionedChildren)
{
    // The order matches the first eight children, so each member can be compared with the child at
    // the same index.
    const std::pair<TextButtonWithStatusLight*, const char*> buttons[] {
        { &panel.recordButton, "REC" },
        { &panel.overdubButton, "OVER" },
        { &panel.multiplyButton, "MULT" },
        { &panel.retrigButton, "TRIG" },
        { &panel.undoButton, "UNDO" },
        { &panel.redoButton, "REDO" },
        { &panel.muteButton, "MUTE" },
        { &panel.resetButton, "RESET" },
    };

    // Only the first eight children, the transport buttons, are checked.
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (panel.getChildComponent (i), buttons[i].first) << buttons[i].second;
        EXPECT_EQ (buttons[i].first->getButtonText(), buttons[i].second);
    }
}

TEST_F (MainPanelTest, NoTransportButtonLatchesWhenClicked)
{
    panel.setBounds (0, 0, 480, 480);

    for (int i = 0; i < 8; ++i)
    {
        auto& button = child<TextButtonWithStatusLight> (i);
        int clicks = 0;
        // Counts clicks to show that each press and release still fires onClick.
        button.onClick = [&clicks]
        { ++clicks; };

        for (int click = 0; click < 2; ++click)
        {
            // While held the button is down, and after release it is not toggled on, on both the
            // first and the second click.
            press (button);
            EXPECT_EQ (button.getState(), juce::Button::buttonDown) << button.getButtonText();
            release (button);
            EXPECT_FALSE (button.getToggleState()) << button.getButtonText() << " click " << click;
        }

        EXPECT_EQ (clicks, 2) << button.getButtonText();
    }
}

TEST_F (MainPanelTest, KnobsAndTogglesAreBoundToTheirParameters)
{
    auto& state = processor.getParameterState();
    auto& feedbackKnob = child<Knob> (feedbackKnobIndex);
    auto& levelKnob = child<Knob> (levelKnobIndex);

    // Both parameters default to 1, the top of their 0 to 1 range.
    for (auto* knob : { &feedbackKnob, &levelKnob })
    {
        // Both knobs take their 0 to 1 range from the bound parameters.
        EXPECT_EQ (knob->getMinimum(), 0.0);
        EXPECT_EQ (knob->getMaximum(), 1.0);
        EXPECT_DOUBLE_EQ (knob->getValue(), 1.0);
    }

    // setValueNotifyingHost takes a normalised value, which for this 0 to 1 range is the real
    // value. The knob reads 0.25 at once, with no message pumping, and the other knob does not
    // move.
    state.getParameter ("feedback")->setValueNotifyingHost (0.25f);
    EXPECT_NEAR (feedbackKnob.getValue(), 0.25, 1e-6);
    EXPECT_DOUBLE_EQ (levelKnob.getValue(), 1.0);

    // Synchronous notification makes the parameter change before the next line reads it.
    levelKnob.setValue (0.5, juce::sendNotificationSync);
    EXPECT_NEAR (state.getParameter ("level")->getValue(), 0.5f, 1e-6f);

    EXPECT_EQ (child<ToggleListButton> (triggerModeIndex).getChoices(), (juce::StringArray { "Toggle", "Hold" }));
    EXPECT_EQ (child<ToggleListButton> (mixModeIndex).getChoices(), (juce::StringArray { "Mix", "Insert", "Gate" }));

    // A normalised 1.0 on the three-choice parameter selects the last choice, index 2, and leaves
    // the trigger mode at 0.
    state.getParameter ("mixMode")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (child<ToggleListButton> (mixModeIndex).getSelectedIndex(), 2);
    EXPECT_EQ (child<ToggleListButton> (triggerModeIndex).getSelectedIndex(), 0);
}

TEST (MainPanel, MissingFeedbackParameterLeavesOnlyItsKnobUnbound)
{
    // The panel is built on a state that has no feedback parameter.
    ParameterStateProcessor processor (layoutWithoutFeedback());
    MainPanelComponent panel (processor.state);
    panel.setBounds (0, 0, 480, 480);

    // The panel still creates all sixteen children.
    ASSERT_EQ (panel.getNumChildComponents(), 16);
    auto* feedbackKnob = dynamic_cast<Knob*> (panel.getChildComponent (feedbackKnobIndex));
    auto* levelKnob = dynamic_cast<Knob*> (panel.getChildComponent (levelKnobIndex));
    ASSERT_NE (feedbackKnob, nullptr);
    ASSERT_NE (levelKnob, nullptr);

    // Unbound: the slider keeps its own range and turning it changes no parameter.
    EXPECT_EQ (feedbackKnob->getMaximum(), juce::Slider().getMaximum());
    // A value of 3 is outside any 0 to 1 parameter, and the knob keeps it, showing that nothing
    // constrains or forwards it.
    feedbackKnob->setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (feedbackKnob->getValue(), 3.0);
    // The level parameter keeps its default of 1, so the feedback knob drives no other parameter.
    EXPECT_EQ (processor.state.getParameter ("level")->getValue(), 1.0f);

    processor.state.getParameter ("level")->setValueNotifyingHost (0.25f);
    // The level knob is still bound and follows its parameter.
    EXPECT_NEAR (levelKnob->getValue(), 0.25, 1e-6);

    auto* mixMode = dynamic_cast<ToggleListButton*> (panel.getChildComponent (mixModeIndex));
    ASSERT_NE (mixMode, nullptr);
    EXPECT_EQ (mixMode->getChoices().size(), 3);
    // The unbound knob keeps its place in the layout.
    EXPECT_EQ (panel.getChildComponent (feedbackKnobIndex)->getBounds(), juce::Rectangle<int> (240, 325, 110, 90));
}
