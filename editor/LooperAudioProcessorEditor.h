#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "HarrowmereLookAndFeel.h"
#include "LooperAudioProcessor.h"
#include "MainPanelComponent.h"
#include "MomentaryButtonRelay.h"

/** The plug-in's window.

    It holds the 480 by 480 main panel and scales it uniformly into whatever size the
    window has, keeping a 1:1 aspect ratio for host resizes. Its eight transport buttons
    set their parameters with host notification (a momentary button's release waits until
    block processing has seen its press, MomentaryButtonRelay), and at every display refresh the
    processor's status lights brighten them. The window's size is stored in the
    processor, so that the next editor opens at the same size. The editor's drawing is kept in
    an image (ComponentImageCache), so a refresh that changes no light's colour leaves the
    window as it is.

    Created by LooperAudioProcessor::createEditor; whoever holds it deletes it before the
    processor. Message thread only.
*/
class LooperAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit LooperAudioProcessorEditor (LooperAudioProcessor&);
    ~LooperAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    /** Takes the nine status lights from the processor and sets the buttons' light levels.

        Called at each display refresh while the editor is in a window.
    */
    void updateStatusLights();

    /** The panel that the editor scales into its window. */
    MainPanelComponent& getMainPanel() noexcept { return mainPanel; }

    /** The largest width or height the editor opens at. */
    static constexpr int maximumStoredSide = 8192;

    //==============================================================================
    /** The handler of the MUTE button: flips its parameter (1 minus its normalised value)
        each time the button goes down and sends nothing otherwise. An ID that the state
        does not know leaves the button inert.
    */
    static void toggleStateChanged (juce::AudioProcessorValueTreeState&, const juce::Button&, const juce::String& parameterID);

private:
    LooperAudioProcessor& looperProcessor;
    juce::ComponentBoundsConstrainer constrainer;
    HarrowmereLookAndFeel lookAndFeel;
    juce::VBlankAttachment vblankAttachment;
    MainPanelComponent mainPanel;

    // The momentary buttons' writers: 1 while down, 0 otherwise, a release held back until a
    // block has seen its press.
    MomentaryButtonRelay recordRelay, overdubRelay, multiplyRelay, retrigRelay, undoRelay, redoRelay, resetRelay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperAudioProcessorEditor)
};
