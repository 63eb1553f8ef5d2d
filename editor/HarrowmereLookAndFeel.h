#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Makes a new typeface from the embedded bold font resource.

    Every call creates a new typeface object from the same bytes. The result is null, or a
    typeface without a family name, when the platform cannot read the bytes.
*/
juce::Typeface::Ptr createEmbeddedTypeface();

/** Returns a font of the given height in the given typeface.

    When the typeface is unusable (null, or the platform could not read its font data) the
    result is the framework's default sans-serif in bold at that height, so text still shows.
*/
juce::Font createFontFromTypeface (const juce::Typeface::Ptr& typeface, float height);

//==============================================================================
/** The editor's look-and-feel: the framework's dark colour scheme, with every button caption
    and label set in the embedded bold typeface and label text in a light grey.

    The editor owns one instance and installs it on itself so that every control inherits it.
    Create, use and destroy it on the message thread only. Clear it from every component that
    uses it before destroying it.
*/
class HarrowmereLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Creates the embedded typeface and sets the label text colour. */
    HarrowmereLookAndFeel();

    //==============================================================================
    ~HarrowmereLookAndFeel() override;

    /** The embedded typeface at height 18, whatever the button. */
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    /** The embedded typeface at height 16, whatever font the label asks for. */
    juce::Font getLabelFont (juce::Label& label) override;

private:
    //==============================================================================
    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarrowmereLookAndFeel)
};
