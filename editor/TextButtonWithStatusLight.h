#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A transport button: a 100 by 100 rounded box centred in the component, with the caption in
    the middle, whose box, outline and caption brighten with a status-light level.

    The button knows nothing of parameters or lights: the owner sets the caption with
    setButtonText, reacts to clicks or state changes as with any button, and feeds it a light
    level with setLightLevel. Levels at or below 0 draw unlit and at or above 1 fully lit.
    Message thread only.
*/
class TextButtonWithStatusLight : public juce::TextButton
{
public:
    //==============================================================================
    ~TextButtonWithStatusLight() override;

    /** Stores the level, unclamped, and repaints the whole button, even if it is unchanged. */
    void setLightLevel (float level);

    /** The level last given to setLightLevel, 0 at first. */
    float getLightLevel() const noexcept { return lightLevel; }

    /** The colours that a light level draws the box, the outline and the caption in. */
    struct LightColours
    {
        juce::Colour box, outline, caption;

        bool operator== (const LightColours& other) const noexcept
        {
            return box == other.box && outline == other.outline && caption == other.caption;
        }
    };

    static LightColours getLightColours (float level) noexcept;

    /** True if the button drawn at this level looks exactly as it does at its current level:
        the level reaches the drawing only through its colours. */
    bool drawsAlikeAt (float level) const noexcept { return getLightColours (level) == getLightColours (lightLevel); }

    //==============================================================================
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    float lightLevel = 0.0f;

    JUCE_LEAK_DETECTOR (TextButtonWithStatusLight)
};
