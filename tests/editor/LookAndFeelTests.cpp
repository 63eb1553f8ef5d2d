/*
 * Checks the grey palette, the embedded typeface and the fonts and colours HarrowmereLookAndFeel
 * hands to controls. The palette table pairs each palette constant with its expected ARGB value.
 * drawTextWith and renderLabel render text or a label and read back pixels, so font checks can
 * rest on what is actually drawn rather than on font properties alone. The typeface tests cover
 * both a readable embedded font and fallbacks for a null or unreadable typeface. The last test
 * checks the ownership between a look-and-feel, its typeface and the fonts made from it.
 */
#include "ControlRendering.h"
#include "GreyPalette.h"
#include "HarrowmereLookAndFeel.h"

#include <gtest/gtest.h>

#include <memory>

using ControlRendering::brightestIn;
using ControlRendering::hex;
using ControlRendering::render;

namespace
{
// The pointer refers to the palette constant itself, so the test compares the value the palette
// really holds.
struct PaletteEntry
{
    const juce::Colour* colour;
    juce::uint32 argb;
};

// Thirty entries whose three colour channels all equal the hex digits in each name, listed darkest
// first.
const PaletteEntry paletteEntries[] = {
    { &GreyPalette::grey00, 0xff000000 },
    { &GreyPalette::grey10, 0xff101010 },
    { &GreyPalette::grey1b, 0xff1b1b1b },
    { &GreyPalette::grey24, 0xff242424 },
    { &GreyPalette::grey2c, 0xff2c2c2c },
    { &GreyPalette::grey33, 0xff333333 },
    { &GreyPalette::grey3a, 0xff3a3a3a },
    { &GreyPalette::grey41, 0xff414141 },
    { &GreyPalette::grey48, 0xff484848 },
    { &GreyPalette::grey4f, 0xff4f4f4f },
    { &GreyPalette::grey56, 0xff565656 },
    { &GreyPalette::grey5d, 0xff5d5d5d },
    { &GreyPalette::grey64, 0xff646464 },
    { &GreyPalette::grey6b, 0xff6b6b6b },
    { &GreyPalette::grey72, 0xff727272 },
    { &GreyPalette::grey79, 0xff797979 },
    { &GreyPalette::grey81, 0xff818181 },
    { &GreyPalette::grey89, 0xff898989 },
    { &GreyPalette::grey91, 0xff919191 },
    { &GreyPalette::grey99, 0xff999999 },
    { &GreyPalette::greya2, 0xffa2a2a2 },
    { &GreyPalette::greyab, 0xffababab },
    { &GreyPalette::greyb4, 0xffb4b4b4 },
    { &GreyPalette::greybe, 0xffbebebe },
    { &GreyPalette::greyc8, 0xffc8c8c8 },
    { &GreyPalette::greyd2, 0xffd2d2d2 },
    { &GreyPalette::greydd, 0xffdddddd },
    { &GreyPalette::greye8, 0xffe8e8e8 },
    { &GreyPalette::greyf3, 0xfff3f3f3 },
    { &GreyPalette::greyff, 0xffffffff },
};

// Draws white text in the font and returns its most solid pixel: white if glyphs were drawn.
std::string drawTextWith (const juce::Font& font)
{
    // The final true clears the image to transparent black, so any opaque pixel comes from the
    // text.
    juce::Image image (juce::Image::ARGB, 60, 30, true, juce::SoftwareImageType());
    {
        // The Graphics lives in its own scope so drawing is finished before the pixels are read.
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("HH", image.getBounds(), juce::Justification::centred);
    }
    // Fully opaque white appears only where a glyph covers a whole pixel, so any dimmer result
    // means no usable glyphs were drawn.
    return brightestIn (image, image.getBounds());
}

juce::Image renderLabel (juce::Label& label, juce::LookAndFeel& lookAndFeel)
{
    // The look-and-feel is cleared again before returning, so the label never keeps pointing at
    // one that is destroyed before it.
    label.setLookAndFeel (&lookAndFeel);
    label.setSize (160, 40);
    auto image = render (label);
    label.setLookAndFeel (nullptr);
    return image;
}
} // namespace

TEST (GreyPalette, HoldsTheThirtyGreysInAscendingOrder)
{
    // ASSERT stops the test here, before the loop could read past a shorter table.
    ASSERT_EQ (std::size (paletteEntries), 30u);

    for (size_t i = 0; i < std::size (paletteEntries); ++i)
    {
        const auto& entry = paletteEntries[i];
        SCOPED_TRACE (i);
        EXPECT_EQ (hex (*entry.colour), hex (juce::Colour (entry.argb)));

        if (i > 0)
        {
            // Each grey is brighter than the one before; the red channel alone suffices because
            // the three channels of a grey are equal.
            EXPECT_GT (entry.colour->getRed(), paletteEntries[i - 1].colour->getRed());
        }
    }
}

//==============================================================================
TEST (EmbeddedTypeface, IsABoldFontMadeAfreshOnEachCall)
{
    const auto first = createEmbeddedTypeface();
    const auto second = createEmbeddedTypeface();

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Two calls give two distinct typeface objects rather than one shared instance.
    EXPECT_NE (first.get(), second.get());
    EXPECT_EQ (first->getName(), "Inter");
    EXPECT_EQ (first->getStyle(), "Bold");
}

TEST (EmbeddedTypeface, UnusableTypefaceStillGivesAFontThatDraws)
{
    // Bytes that are no font file: the platform gives a null typeface or one without a name.
    const char notAFont[] = "not a font file, only its name";
    const auto unreadable = juce::Typeface::createSystemTypefaceFor (notAFont, sizeof (notAFont));

    // Covers both a typeface the platform could not read and a null pointer.
    for (const auto& typeface : { unreadable, juce::Typeface::Ptr() })
    {
        for (const auto height : { 16.0f, 18.0f })
        {
            const auto font = createFontFromTypeface (typeface, height);
            // The requested height is kept even when the typeface is unusable.
            EXPECT_FLOAT_EQ (font.getHeight(), height);

            // White text still appears, so the font falls back to a typeface that can render
            // glyphs.
            EXPECT_EQ (drawTextWith (font), "#ffffffff");
        }
    }
}

//==============================================================================
class HarrowmereLookAndFeelTest : public ::testing::Test
{
protected:
    HarrowmereLookAndFeel lookAndFeel;
};

TEST_F (HarrowmereLookAndFeelTest, ButtonFontIsTheEmbeddedTypefaceAtHeight18ForAnyButton)
{
    juce::TextButton button;

    // Heights 10, 110 and 400 show that neither the button's size nor the height argument changes
    // the font.
    for (const auto height : { 10, 110, 400 })
    {
        button.setSize (100, height);
        const auto font = lookAndFeel.getTextButtonFont (button, height);
        EXPECT_FLOAT_EQ (font.getHeight(), 18.0f) << "button height " << height;
        EXPECT_EQ (font.getTypefaceName(), "Inter");
        EXPECT_EQ (font.getTypefaceStyle(), "Bold");
    }
}

TEST_F (HarrowmereLookAndFeelTest, LabelFontIsTheEmbeddedTypefaceAtHeight16WhateverTheLabelAsks)
{
    juce::Label plain;
    juce::Label large;
    // The large label sets its own 30 pixel font, which the look-and-feel must override.
    large.setFont (createFontFromTypeface (nullptr, 30.0f));

    for (auto* label : { &plain, &large })
    {
        const auto font = lookAndFeel.getLabelFont (*label);
        EXPECT_FLOAT_EQ (font.getHeight(), 16.0f);
        EXPECT_EQ (font.getTypefaceName(), "Inter");
    }

    // The label draws with the look-and-feel's font, not its own: the text stays small.
    large.setText ("HHH", juce::dontSendNotification);
    const auto image = renderLabel (large, lookAndFeel);
    // inkRows gives the span of rows that differ from transparent; between 6 and 14 rows fits 16
    // pixel text and not 30 pixel text.
    const auto rows = ControlRendering::inkRows (image, image.getBounds(), juce::Colours::transparentBlack);
    EXPECT_GT (rows.getLength(), 6);
    EXPECT_LT (rows.getLength(), 14);
}

TEST_F (HarrowmereLookAndFeelTest, LabelTextIsLightGreyUnlessTheLabelSetsItsOwn)
{
    // With no colour set on a label, its text is the palette's 0x99 grey.
    EXPECT_EQ (hex (lookAndFeel.findColour (juce::Label::textColourId)), "#ff999999");

    juce::Label label;
    label.setText ("HHH", juce::dontSendNotification);
    EXPECT_EQ (brightestIn (renderLabel (label, lookAndFeel), { 0, 0, 160, 40 }), "#ff999999");

    // A colour set on the label itself takes precedence over the look-and-feel's.
    label.setColour (juce::Label::textColourId, juce::Colour (0xffe8e8e8));
    EXPECT_EQ (brightestIn (renderLabel (label, lookAndFeel), { 0, 0, 160, 40 }), "#ffe8e8e8");
}

TEST_F (HarrowmereLookAndFeelTest, EveryOtherColourIsTheDarkScheme)
{
    // A stock V4 look-and-feel with the dark scheme serves as the reference for every colour not
    // overridden.
    const juce::LookAndFeel_V4 dark (juce::LookAndFeel_V4::getDarkColourScheme());

    for (const auto id : { (int) juce::Label::backgroundColourId,
                           (int) juce::Label::outlineColourId,
                           (int) juce::TextButton::buttonColourId,
                           (int) juce::TextButton::textColourOffId,
                           (int) juce::Slider::thumbColourId,
                           (int) juce::PopupMenu::backgroundColourId,
                           (int) juce::TextEditor::focusedOutlineColourId,
                           (int) juce::ResizableWindow::backgroundColourId })
    {
        // On failure the message names the colour id in hex.
        EXPECT_EQ (hex (lookAndFeel.findColour (id)), hex (dark.findColour (id))) << "colour id 0x" << juce::String::toHexString (id);
    }
}

TEST (HarrowmereLookAndFeel, EachInstanceHasItsOwnTypefaceAndFontsOutliveIt)
{
    juce::Label label;
    juce::TextButton button;
    auto first = std::make_unique<HarrowmereLookAndFeel>();
    HarrowmereLookAndFeel second;

    auto font = first->getLabelFont (label);
    // One instance serves label and button fonts from the same typeface object, while a second
    // instance has its own.
    EXPECT_EQ (font.getTypefacePtr().get(), first->getTextButtonFont (button, 20).getTypefacePtr().get());
    EXPECT_NE (font.getTypefacePtr().get(), second.getLabelFont (label).getTypefacePtr().get());

    const auto* embedded = font.getTypefacePtr().get();
    // The look-and-feel is destroyed while the font survives it.
    first.reset();

    // The font keeps its own reference to the look-and-feel's typeface and still draws with it.
    EXPECT_EQ (font.getTypefacePtr().get(), embedded);
    EXPECT_EQ (font.getTypefacePtr()->getName(), "Inter");
    EXPECT_EQ (drawTextWith (font), "#ffffffff");
}
