#pragma once

#include "ToggleListButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Binds a ToggleListButton to a choice parameter of a parameter state.

    On construction it gives the button the parameter's choice texts and current index. Each
    click sets the parameter to its next choice (the last wraps round to the first) with host
    notification, and every change of the parameter, from any thread, moves the lit dot on the
    message thread. An ID that the state does not know leaves the attachment inert; a parameter
    that is not a choice parameter is listened to but changes nothing.

    Create and destroy it on the message thread, and destroy it before the button and the state.
*/
class ToggleListButtonAttachment : public juce::Button::Listener
{
public:
    ToggleListButtonAttachment (juce::AudioProcessorValueTreeState& state,
                                const juce::String& parameterID,
                                ToggleListButton& button);

    //==============================================================================
    ~ToggleListButtonAttachment() override;

    void buttonClicked (juce::Button* clicked) override;

private:
    //==============================================================================
    juce::AudioParameterChoice* getChoiceParameter() const noexcept;
    void parameterChanged();

    ToggleListButton& button;
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleListButtonAttachment)
};
