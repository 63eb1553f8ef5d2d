#include "TextButtonWithStatusLight.h"

#include "GreyPalette.h"

#include <cmath>

TextButtonWithStatusLight::~TextButtonWithStatusLight() = default;

void TextButtonWithStatusLight::setLightLevel (float level)
{
    lightLevel = level;
    repaint();
}

TextButtonWithStatusLight::LightColours TextButtonWithStatusLight::getLightColours (float level) noexcept
{
    // interpolatedWith only pins levels outside 0 to 1; a level that is not a number draws unlit.
    if (std::isnan (level))
        level = 0.0f;

    const auto outline = GreyPalette::grey4f.interpolatedWith (GreyPalette::greyb4, level);

    // The caption blends towards the moving outline colour, so it dips slightly before it brightens.
    return { GreyPalette::grey1b.interpolatedWith (GreyPalette::grey24, level),
             outline,
             GreyPalette::grey91.interpolatedWith (outline, level) };
}

//==============================================================================
void TextButtonWithStatusLight::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    const juce::Rectangle<int> box (getWidth() / 2 - 50, getHeight() / 2 - 50, 100, 100);
    const auto colours = getLightColours (lightLevel);

    g.setColour (shouldDrawButtonAsDown ? GreyPalette::grey00 : colours.box);
    g.fillRoundedRectangle (box.toFloat(), 16.0f);

    g.setColour (colours.caption);
    g.setFont (getLookAndFeel().getTextButtonFont (*this, getHeight()));
    g.drawFittedText (getButtonText(), box, juce::Justification::centred, 1);

    // Drawn after the caption, so the outline covers it where they meet.
    g.setColour (colours.outline);
    g.drawRoundedRectangle (juce::Rectangle<int> (box.getX() + 5, box.getY() + 5, 90, 90).toFloat(), 11.0f, 3.0f);
}
