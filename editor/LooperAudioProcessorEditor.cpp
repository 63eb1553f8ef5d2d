#include "LooperAudioProcessorEditor.h"

#include "ComponentImageCache.h"
#include "GreyPalette.h"

namespace
{
constexpr int defaultSide = 480;

/** The size a new editor opens at. A stored size comes from the state block unchecked, so a
    side below 1 (which would give a scale without an inverse) falls back to the default
    size, and each side is capped so that a huge size cannot exhaust memory when the window
    is made. Anything else, square or not, opens as it was stored.
*/
juce::Point<int> openingSize (int storedWidth, int storedHeight)
{
    if (storedWidth < 1 || storedHeight < 1)
        return { defaultSide, defaultSide };

    return { juce::jmin (storedWidth, LooperAudioProcessorEditor::maximumStoredSide),
             juce::jmin (storedHeight, LooperAudioProcessorEditor::maximumStoredSide) };
}
} // namespace

LooperAudioProcessorEditor::LooperAudioProcessorEditor (LooperAudioProcessor& p)
    : AudioProcessorEditor (p)
    , looperProcessor (p)
    , vblankAttachment (this, [this]
                        { updateStatusLights(); })
    , mainPanel (p.getParameterState())
    , recordRelay (p.getParameterState(), p.controlReads, "record")
    , overdubRelay (p.getParameterState(), p.controlReads, "overdub")
    , multiplyRelay (p.getParameterState(), p.controlReads, "multiply")
    , retrigRelay (p.getParameterState(), p.controlReads, "retrig")
    , undoRelay (p.getParameterState(), p.controlReads, "undo")
    , redoRelay (p.getParameterState(), p.controlReads, "redo")
    , resetRelay (p.getParameterState(), p.controlReads, "reset")
{
    setLookAndFeel (&lookAndFeel);
    setResizable (true, false);

    const auto size = openingSize (looperProcessor.editorWidth.load(), looperProcessor.editorHeight.load());
    setSize (size.x, size.y);

    // Installed after the first setSize, so a stored size that is not square opens as stored.
    constrainer.setFixedAspectRatio (1.0);
    setConstrainer (&constrainer);

    addAndMakeVisible (mainPanel);

    // The editor fills its whole bounds, so nothing behind it needs painting. Its drawing is kept
    // in an image, which a display refresh that changes no light colour shows as it is.
    setOpaque (true);
    setCachedComponentImage (new ComponentImageCache (*this));

    const auto momentary = [] (juce::Button& button, MomentaryButtonRelay& relay)
    {
        button.onStateChange = [&button, &relay]
        { relay.buttonStateChanged (button); };
    };

    momentary (mainPanel.recordButton, recordRelay);
    momentary (mainPanel.overdubButton, overdubRelay);
    momentary (mainPanel.multiplyButton, multiplyRelay);
    momentary (mainPanel.retrigButton, retrigRelay);
    momentary (mainPanel.undoButton, undoRelay);
    momentary (mainPanel.redoButton, redoRelay);
    mainPanel.muteButton.onStateChange = [this]
    { toggleStateChanged (looperProcessor.getParameterState(), mainPanel.muteButton, "mute"); };
    momentary (mainPanel.resetButton, resetRelay);
}

LooperAudioProcessorEditor::~LooperAudioProcessorEditor()
{
    // Detach every component from the look-and-feel before it is destroyed with the members.
    setLookAndFeel (nullptr);
}

//==============================================================================
void LooperAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (GreyPalette::grey10);
}

void LooperAudioProcessorEditor::resized()
{
    looperProcessor.editorWidth.store (getWidth());
    looperProcessor.editorHeight.store (getHeight());

    constexpr float inverseSide = 0.0020833334f;
    const auto scale = juce::jmin ((float) getWidth() * inverseSide, (float) getHeight() * inverseSide);

    // A side of 0 has no invertible scale: keep the last usable one until the size recovers.
    if (scale > 0.0f)
        mainPanel.setTransform (juce::AffineTransform::scale (scale));

    mainPanel.setBounds (0, 0, defaultSide, defaultSide);
}

//==============================================================================
void LooperAudioProcessorEditor::updateStatusLights()
{
    auto& lights = looperProcessor.statusLights;
    const auto take = [&lights] (StatusLight light)
    { return lights[(size_t) light].take(); };

    const auto loopStartShare = (float) ((double) take (StatusLight::LoopStart) * 0.35);

    const std::pair<TextButtonWithStatusLight*, StatusLight> buttons[] {
        { &mainPanel.recordButton, StatusLight::Rec },
        { &mainPanel.overdubButton, StatusLight::Over },
        { &mainPanel.multiplyButton, StatusLight::Mult },
        { &mainPanel.retrigButton, StatusLight::Trig },
        { &mainPanel.undoButton, StatusLight::Undo },
        { &mainPanel.redoButton, StatusLight::Redo },
        { &mainPanel.resetButton, StatusLight::Reset },
        { &mainPanel.muteButton, StatusLight::Mute },
    };

    // The repaints that change pixels reach the window together, so that it draws adjoining
    // buttons in one piece.
    auto* imageCache = ComponentImageCache::of (*this);
    const ComponentImageCache::ScopedRepaintBatch batch (imageCache);

    for (auto& [button, light] : buttons)
    {
        const auto level = loopStartShare + take (light);

        // The button repaints either way; a level that draws the same colours changes no pixel,
        // so its repaint leaves the kept image, and the window that shows it, as they are.
        const ComponentImageCache::ScopedUnchangedArea unchanged (button->drawsAlikeAt (level) ? imageCache : nullptr,
                                                                  getLocalArea (button, button->getLocalBounds()));
        button->setLightLevel (level);
    }
}

//==============================================================================
void LooperAudioProcessorEditor::toggleStateChanged (juce::AudioProcessorValueTreeState& state,
                                                     const juce::Button& button,
                                                     const juce::String& parameterID)
{
    if (auto* parameter = state.getParameter (parameterID))
        if (button.getState() == juce::Button::buttonDown)
            parameter->setValueNotifyingHost (1.0f - parameter->getValue());
}
