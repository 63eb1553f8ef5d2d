/*
 * Shows a choice list as labels inside a dark 80 by 75 box centred in the component, with a dot in
 * front of each label. setChoices rebuilds the labels and calls resized. resized places the labels
 * in a centred column inside the box and recomputes the dot rectangles from where the labels
 * landed. paintButton draws only the box and the dots, lighting the selected one; the labels draw
 * their own text as child components.
 */
#include "ToggleListButton.h"

#include "GreyPalette.h"

ToggleListButton::ToggleListButton()
{
    setClickingTogglesState (false);
    // The button takes clicks itself and its children get none, so a click on a label counts as a
    // click on the button.
    setInterceptsMouseClicks (true, false);
}

ToggleListButton::~ToggleListButton() = default;

void ToggleListButton::setChoices (const juce::StringArray& newChoices)
{
    choices = newChoices;

    // The old labels are removed as children before the vector that owns them deletes them.
    for (auto& label : choiceLabels)
        removeChildComponent (label.get());

    choiceLabels.clear();

    for (auto& choice : choices)
    {
        auto label = std::make_unique<juce::Label>();
        label->setText (choice, juce::dontSendNotification);
        label->setJustificationType (juce::Justification::centredLeft);

        // Clicks on the text go to the button.
        label->setInterceptsMouseClicks (false, false);

        addAndMakeVisible (*label);
        choiceLabels.push_back (std::move (label));
    }

    resized();
    repaint();
}

void ToggleListButton::setSelectedIndex (int index)
{
    selectedIndex = index;
    repaint();
}

juce::Rectangle<int> ToggleListButton::getBox() const noexcept
{
    return { getWidth() / 2 - 40, getHeight() / 2 - 37, 80, 75 };
}

//==============================================================================
void ToggleListButton::resized()
{
    const auto box = getBox();

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.flexWrap = juce::FlexBox::Wrap::noWrap;
    column.alignContent = juce::FlexBox::AlignContent::stretch;
    column.alignItems = juce::FlexBox::AlignItems::flexStart;
    column.justifyContent = juce::FlexBox::JustifyContent::center;

    // Three choices of height 20 in the 75-high box leave 15 spare, so centring puts the first
    // label 7.5 below the top of the box; each label starts 19 in from the box's left edge.
    for (auto& label : choiceLabels)
        column.items.add (juce::FlexItem (*label)
                              .withWidth (80.0f)
                              .withHeight (20.0f)
                              .withMargin (juce::FlexItem::Margin (0.0f, 0.0f, 0.0f, 19.0f)));

    column.performLayout (box.toFloat());

    // Each dot sits centred on its label, its right edge where the label begins.
    choiceDots.clear();

    for (auto& label : choiceLabels)
    {
        const auto bounds = label->getBounds();
        // For example, a label at y 20 with height 20 gives a dot from y 26 to 34, centred on 30.
        choiceDots.emplace_back ((float) (box.getX() + 11),
                                 (float) bounds.getY() + (float) bounds.getHeight() * 0.5f - 4.0f,
                                 8.0f,
                                 8.0f);
    }
}

void ToggleListButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    g.setColour (shouldDrawButtonAsDown ? GreyPalette::grey00 : GreyPalette::grey1b);
    g.fillRoundedRectangle (getBox().toFloat(), 8.0f);

    for (size_t i = 0; i < choiceDots.size(); ++i)
    {
        // An index of -1, or one past the last dot, matches no dot, so every dot draws unlit.
        g.setColour ((int) i == selectedIndex ? GreyPalette::greyb4 : GreyPalette::grey3a);
        g.fillEllipse (choiceDots[i]);
    }
}
