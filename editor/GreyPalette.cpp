/*
 * Defines the thirty opaque grey constants that the header declares, each parsed by
 * juce::Colour::fromString from an ARGB hex literal. Their order in the source is also their order
 * of brightness, rising strictly from black to white.
 */
#include "GreyPalette.h"

// Built from their literals during static initialisation, in this order.
namespace GreyPalette
{
// fromString reads alpha, then red, green and blue; "#ff1b1b1b" gives alpha 255 and 27 in every
// channel. Equal channels keep each entry a neutral grey.
const juce::Colour grey00 = juce::Colour::fromString ("#ff000000");
const juce::Colour grey10 = juce::Colour::fromString ("#ff101010");
const juce::Colour grey1b = juce::Colour::fromString ("#ff1b1b1b");
const juce::Colour grey24 = juce::Colour::fromString ("#ff242424");
const juce::Colour grey2c = juce::Colour::fromString ("#ff2c2c2c");
const juce::Colour grey33 = juce::Colour::fromString ("#ff333333");
const juce::Colour grey3a = juce::Colour::fromString ("#ff3a3a3a");
const juce::Colour grey41 = juce::Colour::fromString ("#ff414141");
const juce::Colour grey48 = juce::Colour::fromString ("#ff484848");
const juce::Colour grey4f = juce::Colour::fromString ("#ff4f4f4f");
const juce::Colour grey56 = juce::Colour::fromString ("#ff565656");
const juce::Colour grey5d = juce::Colour::fromString ("#ff5d5d5d");
const juce::Colour grey64 = juce::Colour::fromString ("#ff646464");
const juce::Colour grey6b = juce::Colour::fromString ("#ff6b6b6b");
const juce::Colour grey72 = juce::Colour::fromString ("#ff727272");
const juce::Colour grey79 = juce::Colour::fromString ("#ff797979");
const juce::Colour grey81 = juce::Colour::fromString ("#ff818181");
const juce::Colour grey89 = juce::Colour::fromString ("#ff898989");
const juce::Colour grey91 = juce::Colour::fromString ("#ff919191");
const juce::Colour grey99 = juce::Colour::fromString ("#ff999999");
const juce::Colour greya2 = juce::Colour::fromString ("#ffa2a2a2");
const juce::Colour greyab = juce::Colour::fromString ("#ffababab");
const juce::Colour greyb4 = juce::Colour::fromString ("#ffb4b4b4");
const juce::Colour greybe = juce::Colour::fromString ("#ffbebebe");
const juce::Colour greyc8 = juce::Colour::fromString ("#ffc8c8c8");
const juce::Colour greyd2 = juce::Colour::fromString ("#ffd2d2d2");
const juce::Colour greydd = juce::Colour::fromString ("#ffdddddd");
const juce::Colour greye8 = juce::Colour::fromString ("#ffe8e8e8");
const juce::Colour greyf3 = juce::Colour::fromString ("#fff3f3f3");
// The language fixes no order between source files, so code in another file that reads these
// during its own static initialisation can run before they are built.
const juce::Colour greyff = juce::Colour::fromString ("#ffffffff");
} // namespace GreyPalette
