/*
 * Checks that Knob is a rotary slider with no text box that paints a centred disc 50 pixels across
 * and a pointer from its centre. The pointer's angle follows the raw value linearly over a 270
 * degree sweep, whatever the range's skew. Each test renders the knob through the ControlRendering
 * helpers and reads single pixels as ARGB hex strings. pixelAlong turns an angle and a distance
 * from the centre into the pixel to read, so checks can be written along the pointer.
 */
#include "ControlRendering.h"
#include "Knob.h"

#include <gtest/gtest.h>

#include <cmath>

using ControlRendering::pixel;
using ControlRendering::render;

namespace
{
// Colours as pixel returns them, alpha first: the disc's dark grey and the pointer's light grey.
constexpr auto disc = "#ff242424";
constexpr auto pointer = "#ffb4b4b4";

// The pixel that holds the point r pixels from the knob's centre, at an angle in degrees
// clockwise from straight up.
std::string pixelAlong (const juce::Image& image, double degrees, double r)
{
    const auto a = juce::degreesToRadians (degrees);
    // x grows with sin and y shrinks with cos because screen y runs downward; 90 degrees at r = 10
    // in a 110 by 90 image gives (65, 45).
    const auto x = image.getWidth() * 0.5 + r * std::sin (a);
    const auto y = image.getHeight() * 0.5 - r * std::cos (a);
    // Flooring picks the pixel that contains the point rather than a neighbour.
    return pixel (image, (int) std::floor (x), (int) std::floor (y));
}

class KnobTest : public ::testing::Test
{
protected:
    // At this size the centre is (55, 45), which the later pointer checks rely on.
    KnobTest() { knob.setSize (110, 90); }

    Knob knob;
};
} // namespace

TEST_F (KnobTest, IsARotaryDragSliderWithoutATextBox)
{
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (knob.getNumChildComponents(), 0);
}

TEST_F (KnobTest, DiscOfDiameter50IsCentred)
{
    const auto image = render (knob);

    // At 110 by 90 the disc fills (30, 20, 50, 50).
    EXPECT_EQ (pixel (image, 31, 45), disc);
    EXPECT_EQ (pixel (image, 78, 45), disc);
    EXPECT_EQ (pixel (image, 40, 30), disc);
    // Just past each edge of the disc the pixel is fully transparent, so nothing is painted
    // outside the circle.
    EXPECT_EQ (pixel (image, 29, 45), "#00000000");
    EXPECT_EQ (pixel (image, 80, 45), "#00000000");
    EXPECT_EQ (pixel (image, 55, 19), "#00000000");
    EXPECT_EQ (pixel (image, 55, 70), "#00000000");
    // (30, 20) is the corner of the disc's bounding square, which the round disc leaves empty.
    EXPECT_EQ (pixel (image, 30, 20), "#00000000");
}

TEST_F (KnobTest, PointerSweeps270DegreesLinearlyInTheRawValue)
{
    struct PointerCase
    {
        const char* name;
        double minimum, maximum, skew, value;
        double degrees;
    };

    // Angles run clockwise from straight up: the minimum sits at 225, the maximum at 135 and the
    // middle at 0. A quarter of the value gives 225 + 0.25 * 270 = 292.5. The skewed case still
    // gives 0, so the angle ignores skew, and the offset range shows that only the value's place
    // between minimum and maximum counts.
    const PointerCase cases[] = {
        { "minimum", 0.0, 1.0, 1.0, 0.0, 225.0 },
        { "middle", 0.0, 1.0, 1.0, 0.5, 0.0 },
        { "maximum", 0.0, 1.0, 1.0, 1.0, 135.0 },
        { "quarter", 0.0, 1.0, 1.0, 0.25, 292.5 },
        { "skewed middle", 0.0, 1.0, 0.3, 0.5, 0.0 },
        { "offset range minimum", -10.0, 30.0, 1.0, -10.0, 225.0 },
        { "offset range maximum", -10.0, 30.0, 1.0, 30.0, 135.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The range arguments are start, end, interval and skew; an interval of 0 leaves the value
        // continuous.
        knob.setNormalisableRange ({ c.minimum, c.maximum, 0.0, c.skew });
        knob.setValue (c.value, juce::dontSendNotification);
        const auto image = render (knob);

        // It starts at the centre and runs out one way only.
        EXPECT_EQ (pixelAlong (image, c.degrees, 1.5), pointer);
        // At the same short distance on the opposite side only the disc shows.
        EXPECT_EQ (pixelAlong (image, c.degrees + 180.0, 3.5), disc);
        EXPECT_EQ (pixelAlong (image, c.degrees, 11.0), pointer);
        EXPECT_EQ (pixelAlong (image, c.degrees, 21.0), pointer);

        // The pointer ends 22.5 out, inside the disc's edge.
        EXPECT_LT (image.getPixelAt ((int) std::floor (55.0 + 24.0 * std::sin (juce::degreesToRadians (c.degrees))),
                                     (int) std::floor (45.0 - 24.0 * std::cos (juce::degreesToRadians (c.degrees))))
                       .getRed(),
                   0x40);

        // Nothing of the pointer a quarter turn away.
        EXPECT_EQ (pixelAlong (image, c.degrees + 90.0, 15.0), disc);
        // Fifteen pixels out at right angles on either side is plain disc, so the pointer is
        // narrow.
        EXPECT_EQ (pixelAlong (image, c.degrees - 90.0, 15.0), disc);
    }
}

// 41 by 41 is smaller than the 50 pixel disc, so the disc is not scaled down to fit.
TEST (Knob, DiscKeepsItsSizeInASmallOddComponent)
{
    Knob knob;
    knob.setSize (41, 41);
    // At the maximum the pointer lies at 135 degrees.
    knob.setValue (knob.getMaximum(), juce::dontSendNotification);
    const auto image = render (knob);

    // Centre on (20.5, 20.5): the disc overflows every edge and is clipped.
    for (const auto& [x, y] : { std::pair { 1, 20 }, std::pair { 39, 20 }, std::pair { 20, 1 }, std::pair { 20, 39 } })
        EXPECT_EQ (pixel (image, x, y), disc) << x << ", " << y;

    EXPECT_EQ (pixelAlong (image, 135.0, 1.5), pointer);
}
