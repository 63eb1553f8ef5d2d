#include "Knob.h"

#include "GreyPalette.h"

#include <cmath>

Knob::Knob()
{
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
}

//==============================================================================
void Knob::paint (juce::Graphics& g)
{
    const auto cx = (float) getWidth() * 0.5f;
    const auto cy = (float) getHeight() * 0.5f;

    g.setColour (GreyPalette::grey24);
    g.fillEllipse (cx - 25.0f, cy - 25.0f, 50.0f, 50.0f);

    // 270 degrees clockwise from 225 degrees (down-left), linear in the raw value: skew and the
    // slider's rotary parameters are deliberately not consulted.
    const auto value = (float) getValue();
    const auto minimum = (float) getMinimum();
    const auto maximum = (float) getMaximum();
    const auto angle = (value - minimum) * 4.712389f / (maximum - minimum) + 3.9269907f;

    g.setColour (GreyPalette::greyb4);
    g.drawLine (cx, cy, cx + 22.5f * std::sin (angle), cy - 22.5f * std::cos (angle), 4.0f);
}
