/*
 * Binds a ToggleListButton to a choice parameter. The constructor copies the choices and the
 * current index into the button. A click steps the parameter to the next choice, wrapping to the
 * first. A ParameterAttachment moves the lit dot whenever the parameter changes, however it was
 * changed. A missing parameter leaves the attachment inert. A parameter that is not a choice
 * parameter is still listened to, but its clicks and changes do nothing.
 */
#include "ToggleListButtonAttachment.h"

ToggleListButtonAttachment::ToggleListButtonAttachment (juce::AudioProcessorValueTreeState& state,
                                                        const juce::String& parameterID,
                                                        ToggleListButton& buttonToBind)
    : button (buttonToBind)
{
    parameter = state.getParameter (parameterID);

    if (parameter == nullptr)
        return;

    if (auto* choice = getChoiceParameter())
    {
        button.setChoices (choice->choices);
        button.setSelectedIndex (choice->getIndex());
    }

    // The button already shows the current index, so no initial update is asked for.
    const auto onParameterChange = [this] (float)
    {
        parameterChanged();
    };

    attachment = std::make_unique<juce::ParameterAttachment> (*parameter, onParameterChange, state.undoManager);

    button.addListener (this);
}

ToggleListButtonAttachment::~ToggleListButtonAttachment()
{
    button.removeListener (this);
    attachment.reset();
}

//==============================================================================
void ToggleListButtonAttachment::buttonClicked (juce::Button* clicked)
{
    if (parameter == nullptr || clicked != &button)
        return;

    auto* choice = getChoiceParameter();

    if (choice == nullptr)
        return;

    const auto numChoices = choice->choices.size();

    if (numChoices <= 0)
        return;

    // The next index is wrapped, then normalised. With three choices, index 2 gives (2 + 1) % 3 =
    // 0, which writes 0, and index 0 gives 1 / 2 = 0.5. A single choice has no range to divide by,
    // so it always writes 0.
    const auto next = numChoices == 1 ? 0.0f
                                      : (float) ((choice->getIndex() + 1) % numChoices) / (float) (numChoices - 1);

    // No change gesture: each click is one complete change, as with the transport buttons.
    parameter->setValueNotifyingHost (next);
}

//==============================================================================
juce::AudioParameterChoice* ToggleListButtonAttachment::getChoiceParameter() const noexcept
{
    return dynamic_cast<juce::AudioParameterChoice*> (parameter);
}

void ToggleListButtonAttachment::parameterChanged()
{
    if (auto* choice = getChoiceParameter())
        button.setSelectedIndex (choice->getIndex());
}
