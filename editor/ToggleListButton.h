#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** A button that shows a list of choices in a dark rounded box, one line of text per choice
    with a dot in front of it, and lights the dot of the selected choice.

    The button does not change its selection by itself: bind it to a choice parameter with a
    ToggleListButtonAttachment, which fills in the choices, steps the parameter on each click
    and moves the lit dot when the parameter changes. Message thread only.
*/
class ToggleListButton : public juce::TextButton
{
public:
    /** An empty button: no choices, index 0. */
    ToggleListButton();

    //==============================================================================
    ~ToggleListButton() override;

    /** Replaces the choice texts and rebuilds their labels and dots; keeps the selected index. */
    void setChoices (const juce::StringArray& newChoices);

    /** Lights the dot at the given index (none if it is out of range) and repaints. */
    void setSelectedIndex (int index);

    const juce::StringArray& getChoices() const noexcept { return choices; }
    int getSelectedIndex() const noexcept { return selectedIndex; }

    /** The dot of each choice, in the button's coordinates, as last laid out. */
    const std::vector<juce::Rectangle<float>>& getChoiceDots() const noexcept { return choiceDots; }

    //==============================================================================
    void resized() override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    //==============================================================================
    juce::Rectangle<int> getBox() const noexcept;

    juce::StringArray choices;
    int selectedIndex = 0;
    std::vector<std::unique_ptr<juce::Label>> choiceLabels;
    std::vector<juce::Rectangle<float>> choiceDots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleListButton)
};
