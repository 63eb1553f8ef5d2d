#include "TextButtonWithStatusLight.h"

#include "GreyPalette.h"

#include <cmath>

TextButtonWithStatusLight::~TextButtonWithStatusLight() = default;

void TextButtonWithStatusLight::setLightLevel (float level)
{
    lightLevel = level;
    repaint();
}

//==============================================================================
void TextButtonWithStatusLight::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    // interpolatedWith only pins levels outside 0 to 1; a level that is not a number draws unlit.
    const auto level = std::isnan (lightLevel) ? 0.0f : lightLevel;

    const juce::Rectangle<int> box (getWidth() / 2 - 50, getHeight() / 2 - 50, 100, 100);
    const auto boxColour = GreyPalette::grey1b.interpolatedWith (GreyPalette::grey24, level);
    const auto outlineColour = GreyPalette::grey4f.interpolatedWith (GreyPalette::greyb4, level);

    g.setColour (shouldDrawButtonAsDown ? GreyPalette::grey00 : boxColour);
    g.fillRoundedRectangle (box.toFloat(), 16.0f);

    // The caption blends towards the moving outline colour, so it dips slightly before it brightens.
    g.setColour (GreyPalette::grey91.interpolatedWith (outlineColour, level));
    g.setFont (getLookAndFeel().getTextButtonFont (*this, getHeight()));
    g.drawFittedText (getButtonText(), box, juce::Justification::centred, 1);

    // Drawn after the caption, so the outline covers it where they meet.
    g.setColour (outlineColour);
    g.drawRoundedRectangle (juce::Rectangle<int> (box.getX() + 5, box.getY() + 5, 90, 90).toFloat(), 11.0f, 3.0f);
}
