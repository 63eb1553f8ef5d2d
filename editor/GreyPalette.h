#pragma once

#include <juce_graphics/juce_graphics.h>

/** The thirty opaque greys that everything the editor draws for itself is coloured with,
    darkest first. Each constant is named after its red, green and blue byte, so grey1b is
    "#ff1b1b1b".

    The values are built during static initialisation and never change afterwards, so any
    thread may read them.
*/
namespace GreyPalette
{
extern const juce::Colour grey00;
extern const juce::Colour grey10;
extern const juce::Colour grey1b;
extern const juce::Colour grey24;
extern const juce::Colour grey2c;
extern const juce::Colour grey33;
extern const juce::Colour grey3a;
extern const juce::Colour grey41;
extern const juce::Colour grey48;
extern const juce::Colour grey4f;
extern const juce::Colour grey56;
extern const juce::Colour grey5d;
extern const juce::Colour grey64;
extern const juce::Colour grey6b;
extern const juce::Colour grey72;
extern const juce::Colour grey79;
extern const juce::Colour grey81;
extern const juce::Colour grey89;
extern const juce::Colour grey91;
extern const juce::Colour grey99;
extern const juce::Colour greya2;
extern const juce::Colour greyab;
extern const juce::Colour greyb4;
extern const juce::Colour greybe;
extern const juce::Colour greyc8;
extern const juce::Colour greyd2;
extern const juce::Colour greydd;
extern const juce::Colour greye8;
extern const juce::Colour greyf3;
extern const juce::Colour greyff;
} // namespace GreyPalette
