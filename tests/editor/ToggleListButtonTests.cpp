/*
 * Tests a button that lists a choice parameter's options as a column of labels with a dot beside
 * each, and the attachment that binds the button to that parameter. Each test attaches the
 * fixture's one button to a parameter from a small layout. It then checks the child label bounds
 * and dot rectangles, samples rendered pixels to see which dot is lit, or drives clicks and
 * automation while a listener counts what the parameter reports. Tests that loop over parameters
 * reset the attachment at the end of each pass, so only one attachment is bound to the button at a
 * time.
 */
#include "ControlRendering.h"
#include "HarrowmereLookAndFeel.h"
#include "ParameterStateProcessor.h"
#include "ToggleListButton.h"
#include "ToggleListButtonAttachment.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using ControlRendering::pixel;
using ControlRendering::render;

namespace
{
/** Just enough parameters to bind toggles to. */
juce::AudioProcessorValueTreeState::ParameterLayout choiceTestLayout()
{
    // Every choice parameter starts at index 0 and "level" starts at 1.0, so the tests can assume
    // those starting points without setting them first.
    return {
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "triggerMode", 0 }, "Push Mode", juce::StringArray { "Toggle", "Hold" }, 0),
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mixMode", 0 }, "Mix Mode", juce::StringArray { "Mix", "Insert", "Gate" }, 0),
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "single", 0 }, "Single", juce::StringArray { "Only" }, 0),
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "four", 0 }, "Four", juce::StringArray { "A", "B", "C", "D" }, 0),
        std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "level", 0 }, "Level", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f),
    };
}

/** Counts the changes a parameter reports and keeps the last value. */
struct ChangeRecorder : private juce::AudioProcessorParameter::Listener
{
    // Registers on construction and unregisters in the destructor, so a recorder must not outlive
    // the parameter it watches.
    explicit ChangeRecorder (juce::RangedAudioParameter& p)
        : parameter (p)
    {
        parameter.addListener (this);
    }
    ~ChangeRecorder() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float newValue) override
    {
        ++changes;
        lastValue = newValue;
    }

    // Counts begin and end alike, so a click wrapped in a gesture would show as 2 here.
    void parameterGestureChanged (int, bool) override { ++gestures; }

    juce::RangedAudioParameter& parameter;
    int changes = 0;
    int gestures = 0;
    // Starts outside the 0..1 range, so a change that never arrives cannot match any expected
    // normalised value.
    float lastValue = -1.0f;
};

/** A toggle whose clicks can be driven without a mouse, through the framework's click path. */
struct ClickableToggle : public ToggleListButton
{
    // Goes through Button's own click handling, so the attachment sees the click exactly as it
    // would see a real mouse click.
    void click() { internalClickCallback ({}); }
};

class ToggleListButtonTest : public ::testing::Test
{
protected:
    ToggleListButtonTest()
    {
        button.setLookAndFeel (&lookAndFeel);
        // A 110 by 80 button gives the 80 px height from which the expected label rows are
        // centred: n rows of 20 px start at (80 - 20n) / 2, which is y 20 for two choices and y 10
        // for three.
        button.setSize (110, 80);
    }

    ~ToggleListButtonTest() override
    {
        // The attachment holds references to both the button and the processor's state, so it is
        // destroyed first, while both still exist.
        attachment.reset();
        button.setLookAndFeel (nullptr);
    }

    void attach (const juce::String& parameterID)
    {
        // The new attachment is built before the old one is released, which is why the loops reset
        // the attachment themselves at the end of each pass.
        attachment = std::make_unique<ToggleListButtonAttachment> (processor.state, parameterID, button);
    }

    juce::RangedAudioParameter& parameter (const juce::String& parameterID)
    {
        // Dereferences the result without a check, so the ID must be one that choiceTestLayout
        // defines.
        return *processor.state.getParameter (parameterID);
    }

    // Bounds as "x y w h" texts, so that failures print readably.
    std::vector<std::string> labelBounds() const
    {
        std::vector<std::string> bounds;

        // Assumes every child is a choice label, in display order.
        for (auto* child : button.getChildren())
            bounds.push_back (child->getBounds().toString().toStdString());

        return bounds;
    }

    std::vector<std::string> dotBounds() const
    {
        std::vector<std::string> bounds;

        for (const auto& dot : button.getChoiceDots())
            bounds.push_back (dot.toString().toStdString());

        return bounds;
    }

    // Colour at the centre of each dot.
    std::vector<std::string> dotColours()
    {
        const auto image = render (button);
        std::vector<std::string> colours;

        // Casting the centre to int truncates it; each 8 px dot starts on a whole pixel, so its
        // centre lands exactly on a pixel, for example x 26 + 4 = 30.
        for (const auto& dot : button.getChoiceDots())
            colours.push_back (pixel (image, (int) dot.getCentreX(), (int) dot.getCentreY()));

        return colours;
    }

    // Declared before the attachment, which is built from this processor's state.
    ParameterStateProcessor processor { choiceTestLayout() };
    HarrowmereLookAndFeel lookAndFeel;
    ClickableToggle button;
    std::unique_ptr<ToggleListButtonAttachment> attachment;
};

// The dot colours as ARGB hex text, in the form that pixel() returns.
constexpr auto lit = "#ffb4b4b4";
constexpr auto unlit = "#ff3a3a3a";
} // namespace

//==============================================================================
TEST_F (ToggleListButtonTest, LaysOutLabelsAndDotsForTwoAndThreeChoices)
{
    struct LayoutCase
    {
        const char* parameterID;
        juce::StringArray texts;
        std::vector<std::string> labels;
        std::vector<std::string> dots;
    };

    // Each dot is an 8 px square at x 26 whose top sits 6 px below its label's top. That puts dot
    // and label on the same centre line: 26 + 4 = 30 = 20 + 10 for the first "Hold"-mode row.
    const LayoutCase cases[] = {
        { "triggerMode", { "Toggle", "Hold" }, { "34 20 80 20", "34 40 80 20" }, { "26 26 8 8", "26 46 8 8" } },
        { "mixMode", { "Mix", "Insert", "Gate" }, { "34 10 80 20", "34 30 80 20", "34 50 80 20" }, { "26 16 8 8", "26 36 8 8", "26 56 8 8" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameterID);
        attach (c.parameterID);

        EXPECT_EQ (button.getChoices(), c.texts);
        EXPECT_EQ (labelBounds(), c.labels);
        EXPECT_EQ (dotBounds(), c.dots);
        // The choices appear only as child labels, never as the button's own text.
        EXPECT_TRUE (button.getButtonText().isEmpty());

        for (int i = 0; i < button.getNumChildComponents(); ++i)
        {
            auto* label = dynamic_cast<juce::Label*> (button.getChildComponent (i));
            ASSERT_NE (label, nullptr);
            EXPECT_EQ (label->getText(), c.texts[i]);
            EXPECT_EQ (label->getJustificationType(), juce::Justification::centredLeft);
            EXPECT_TRUE (label->isVisible());

            // Both flags start true, so the test fails unless the label turns them off. Labels
            // must let clicks through to the button underneath.
            bool clicks = true, childClicks = true;
            label->getInterceptsMouseClicks (clicks, childClicks);
            EXPECT_FALSE (clicks);
            EXPECT_FALSE (childClicks);
        }

        attachment.reset();
    }
}

TEST_F (ToggleListButtonTest, FourChoicesShrinkToFitTheBox)
{
    attach ("four");
    const auto labels = button.getChildren();
    const auto& dots = button.getChoiceDots();

    ASSERT_EQ (labels.size(), 4);
    ASSERT_EQ (dots.size(), 4u);
    // Four rows of 20 px would need 80 px, more than the box's 75 px height from y 3 to y 78, so
    // each row must shrink to stay within those limits.
    EXPECT_GE (labels.getFirst()->getY(), 3);
    EXPECT_LE (labels.getLast()->getBottom(), 78);

    for (int i = 0; i < labels.size(); ++i)
    {
        const auto bounds = labels[i]->getBounds();
        EXPECT_LT (bounds.getHeight(), 20);
        EXPECT_FLOAT_EQ (dots[(size_t) i].getCentreY(), (float) bounds.getY() + (float) bounds.getHeight() * 0.5f);
    }
}

TEST_F (ToggleListButtonTest, LightsTheSelectedDotOnly)
{
    attach ("mixMode");

    // Both parameters start at their first choice.
    EXPECT_EQ (dotColours(), (std::vector<std::string> { lit, unlit, unlit }));

    button.setSelectedIndex (2);
    EXPECT_EQ (dotColours(), (std::vector<std::string> { unlit, unlit, lit }));

    // Any index outside 0..2 lights no dot at all; none is clamped onto the nearest choice.
    for (const auto outOfRange : { -1, 3, 17 })
    {
        button.setSelectedIndex (outOfRange);
        EXPECT_EQ (dotColours(), (std::vector<std::string> { unlit, unlit, unlit })) << outOfRange;
    }
}

TEST_F (ToggleListButtonTest, BoxDarkensOnlyWhilePressed)
{
    attach ("triggerMode");
    const auto boxAt = [this]
    { return pixel (render (button), 55, 6); };

    // Point (55, 6) lies inside the box but above the first label, so only the box colour is
    // sampled. Hovering leaves the colour unchanged; only the down state darkens it.
    EXPECT_EQ (boxAt(), "#ff1b1b1b");
    button.setState (juce::Button::buttonOver);
    EXPECT_EQ (boxAt(), "#ff1b1b1b");
    button.setState (juce::Button::buttonDown);
    EXPECT_EQ (boxAt(), "#ff000000");
    button.setState (juce::Button::buttonNormal);
    EXPECT_EQ (boxAt(), "#ff1b1b1b");

    // Outside the box (15, 3, 80, 75) nothing is drawn.
    EXPECT_EQ (pixel (render (button), 13, 40), "#00000000");
}

TEST_F (ToggleListButtonTest, SettingChoicesAgainReplacesLabelsAndKeepsTheIndex)
{
    attach ("mixMode");
    button.setSelectedIndex (1);
    button.setChoices ({ "Up", "Down" });

    EXPECT_EQ (button.getNumChildComponents(), 2);
    EXPECT_EQ (labelBounds(), (std::vector<std::string> { "34 20 80 20", "34 40 80 20" }));
    // Index 1 is still within the two new choices, so it is kept and lights the second dot.
    EXPECT_EQ (button.getSelectedIndex(), 1);
    EXPECT_EQ (dotColours(), (std::vector<std::string> { unlit, lit }));
}

//==============================================================================
TEST_F (ToggleListButtonTest, EachClickSendsTheNextChoiceOnce)
{
    struct ClickCase
    {
        const char* parameterID;
        int indexBefore;
        float valueSent;
        int indexAfter;
    };

    // The value sent is the normalised next index, next / (n - 1): for "mixMode", index 0 to 1
    // sends 1 / 2 = 0.5. The last index wraps to 0, and "single" sends its only index, 0, yet
    // still reports one change.
    const ClickCase cases[] = {
        { "triggerMode", 0, 1.0f, 1 },
        { "triggerMode", 1, 0.0f, 0 },
        { "mixMode", 0, 0.5f, 1 },
        { "mixMode", 1, 1.0f, 2 },
        { "mixMode", 2, 0.0f, 0 },
        { "single", 0, 0.0f, 0 },
        { "four", 3, 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameterID) + " from " + juce::String (c.indexBefore));
        auto& p = parameter (c.parameterID);
        // The parameter is set before attaching, so the test also checks that the attachment reads
        // the current value when it is built.
        p.setValueNotifyingHost (p.convertTo0to1 ((float) c.indexBefore));
        attach (c.parameterID);
        EXPECT_EQ (button.getSelectedIndex(), c.indexBefore);

        ChangeRecorder recorder (p);
        button.click();

        EXPECT_EQ (recorder.changes, 1);
        // A click sends a single change without a begin or end gesture around it.
        EXPECT_EQ (recorder.gestures, 0);
        EXPECT_FLOAT_EQ (recorder.lastValue, c.valueSent);
        EXPECT_EQ (button.getSelectedIndex(), c.indexAfter);
        // The button never latches a toggle state of its own; the parameter alone holds the
        // selection.
        EXPECT_EQ (button.getToggleState(), false);

        attachment.reset();
    }
}

TEST_F (ToggleListButtonTest, AutomationMovesTheLitDotWithoutAClick)
{
    attach ("mixMode");
    auto& p = parameter ("mixMode");

    p.setValueNotifyingHost (0.5f);
    EXPECT_EQ (dotColours(), (std::vector<std::string> { unlit, lit, unlit }));

    p.setValueNotifyingHost (1.0f);
    EXPECT_EQ (dotColours(), (std::vector<std::string> { unlit, unlit, lit }));

    // The next click wraps round from the automated choice.
    button.click();
    // From index 2 of 3 the click wraps to index 0, whose normalised value is 0.
    EXPECT_FLOAT_EQ (p.getValue(), 0.0f);
    EXPECT_EQ (dotColours(), (std::vector<std::string> { lit, unlit, unlit }));
}

TEST_F (ToggleListButtonTest, UnknownParameterLeavesTheButtonInert)
{
    attach ("noSuchParameter");

    EXPECT_EQ (button.getNumChildComponents(), 0);
    EXPECT_TRUE (button.getChoiceDots().empty());

    ChangeRecorder recorder (parameter ("triggerMode"));
    button.click();
    // Calling the listener method directly as well shows that neither path can reach any
    // parameter.
    attachment->buttonClicked (&button);
    EXPECT_EQ (recorder.changes, 0);

    // Only the box is drawn.
    const auto image = render (button);
    // These two points are where a label (x 55) and a dot (x 30) would sit, so both show the plain
    // box colour.
    EXPECT_EQ (pixel (image, 55, 40), "#ff1b1b1b");
    EXPECT_EQ (pixel (image, 30, 40), "#ff1b1b1b");
}

TEST_F (ToggleListButtonTest, ParameterThatIsNoChoiceChangesNothing)
{
    attach ("level");
    auto& p = parameter ("level");

    EXPECT_EQ (button.getNumChildComponents(), 0);

    ChangeRecorder recorder (p);
    button.click();
    EXPECT_EQ (recorder.changes, 0);
    // The float parameter keeps its default of 1.0 after the click.
    EXPECT_FLOAT_EQ (p.getValue(), 1.0f);

    p.setValueNotifyingHost (0.0f);
    // Automation of a parameter that is not a choice leaves the index at 0 and adds no dots.
    EXPECT_EQ (button.getSelectedIndex(), 0);
    EXPECT_TRUE (button.getChoiceDots().empty());
}

TEST_F (ToggleListButtonTest, IgnoresOtherButtonsAndStopsListeningWhenDestroyed)
{
    attach ("triggerMode");
    ChangeRecorder recorder (parameter ("triggerMode"));

    juce::TextButton other;
    // A click reported from some other button is ignored.
    attachment->buttonClicked (&other);
    EXPECT_EQ (recorder.changes, 0);

    attachment.reset();
    button.click();
    parameter ("triggerMode").setValueNotifyingHost (1.0f);

    // After the attachment is destroyed, the click sends nothing and the automation no longer
    // moves the button's index.
    EXPECT_EQ (recorder.changes, 1); // only the automation
    EXPECT_EQ (button.getSelectedIndex(), 0);
}
