#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A rotary slider drawn as a dark disc of diameter 50 centred in the component, with a light
    pointer that sweeps 270 degrees clockwise from the range's minimum (down-left) to its
    maximum (down-right). It shows no value text.

    Use it as any slider, typically bound to a parameter through a slider attachment; the
    pointer follows the raw value linearly, ignoring skew and rotary parameters.
    Message thread only.
*/
class Knob : public juce::Slider
{
public:
    /** A rotary, vertically dragged slider without a text box. */
    Knob();

    //==============================================================================
    void paint (juce::Graphics& g) override;

private:
    JUCE_LEAK_DETECTOR (Knob)
};
