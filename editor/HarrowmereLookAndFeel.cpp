#include "HarrowmereLookAndFeel.h"

#include "GreyPalette.h"

#include <BinaryData.h>

juce::Typeface::Ptr createEmbeddedTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::SFProTextBold_otf,
                                                    (size_t) BinaryData::SFProTextBold_otfSize);
}

juce::Font createFontFromTypeface (const juce::Typeface::Ptr& typeface, float height)
{
    // A typeface the platform could not read has no family name; a font made from it would
    // draw nothing (and a null one cannot make a font at all).
    const auto usable = typeface != nullptr && typeface->getName().isNotEmpty();

#if JUCE_MAJOR_VERSION >= 8
    return usable ? juce::Font (juce::FontOptions (typeface).withHeight (height))
                  : juce::Font (juce::FontOptions (height, juce::Font::bold));
#else
    return usable ? juce::Font (typeface).withHeight (height)
                  : juce::Font (height, juce::Font::bold);
#endif
}

//==============================================================================
HarrowmereLookAndFeel::HarrowmereLookAndFeel()
{
    typeface = createEmbeddedTypeface();
    setColour (juce::Label::textColourId, GreyPalette::grey99);
}

HarrowmereLookAndFeel::~HarrowmereLookAndFeel() = default;

juce::Font HarrowmereLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return createFontFromTypeface (typeface, 18.0f);
}

juce::Font HarrowmereLookAndFeel::getLabelFont (juce::Label&)
{
    return createFontFromTypeface (typeface, 16.0f);
}
