#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Knob.h"
#include "TextButtonWithStatusLight.h"
#include "ToggleListButton.h"
#include "ToggleListButtonAttachment.h"

/** The panel that holds every control of the plug-in's window.

    It is laid out for a 480 by 480 area: eight transport buttons in two rows, and below
    them the push-mode and mix-mode toggles and the feedback and level knobs, each under an
    upper-case caption. The knobs and toggles are bound to their parameters when the panel
    is built; the transport buttons are public so that the editor can wire them to their
    parameters and status lights.

    The panel sets no size of its own. The editor gives it the bounds (0, 0, 480, 480) and
    scales it into the window with a transform, so the layout runs only once.

    Message thread only. The parameter state must outlive the panel.
*/
class MainPanelComponent : public juce::Component
{
public:
    explicit MainPanelComponent (juce::AudioProcessorValueTreeState& state);
    ~MainPanelComponent() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    TextButtonWithStatusLight recordButton;
    TextButtonWithStatusLight overdubButton;
    TextButtonWithStatusLight multiplyButton;
    TextButtonWithStatusLight retrigButton;
    TextButtonWithStatusLight undoButton;
    TextButtonWithStatusLight redoButton;
    TextButtonWithStatusLight muteButton;
    TextButtonWithStatusLight resetButton;

private:
    juce::Label feedbackLabel;
    Knob feedbackKnob;
    juce::Label levelLabel;
    Knob levelKnob;
    juce::Label triggerModeLabel;
    ToggleListButton triggerModeButton;
    juce::Label mixModeLabel;
    ToggleListButton mixModeButton;

    // Declared after the controls, so that they detach before the controls go.
    juce::AudioProcessorValueTreeState::SliderAttachment feedbackAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment levelAttachment;
    std::unique_ptr<ToggleListButtonAttachment> triggerModeAttachment;
    std::unique_ptr<ToggleListButtonAttachment> mixModeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainPanelComponent)
};
