/*
 * Checks how TextButtonWithStatusLight draws under HarrowmereLookAndFeel: a 100 pixel square box
 * centred in the button, an outline inside it and a centred caption. The colours of box, outline
 * and caption move from unlit to lit as the light level goes from 0 to 1. Levels above 1 draw as
 * 1, and levels below 0 or NaN draw as 0. The fixture renders into an image and reads fixed pixels
 * inside the box, on the outline and in the caption area. Pressing blackens only the box, hovering
 * changes nothing, and a caption stays on one line whatever its length.
 */
#include "ControlRendering.h"
#include "HarrowmereLookAndFeel.h"
#include "TextButtonWithStatusLight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ControlRendering::brightestIn;
using ControlRendering::pixel;
using ControlRendering::render;

namespace
{
class StatusLightButtonTest : public ::testing::Test
{
protected:
    // The look-and-feel is set here and cleared in the destructor, so the button never draws with
    // a look-and-feel it no longer has.
    StatusLightButtonTest()
    {
        button.setLookAndFeel (&lookAndFeel);
        button.setButtonText ("REC");
        button.setSize (110, 110);
    }

    ~StatusLightButtonTest() override { button.setLookAndFeel (nullptr); }

    // In a 110 by 110 button the box is (5, 5, 100, 100) and the outline runs along
    // (10, 10, 90, 90), 3 wide.
    std::string boxInside() { return pixel (image, 55, 20); }
    // (55, 6) is inside the box but outside the outline.
    std::string boxOutside() { return pixel (image, 55, 6); }
    // Row 10 lies on the top run of the outline.
    std::string outline() { return pixel (image, 55, 10); }
    // The caption's colour is taken as the brightest pixel inside the outline.
    std::string caption() { return brightestIn (image, { 15, 15, 80, 80 }); }

    HarrowmereLookAndFeel lookAndFeel;
    TextButtonWithStatusLight button;
    juce::Image image;
};

struct LevelCase
{
    float level;
    const char* box;
    const char* outline;
    const char* caption;
};

// At 0.5 the box and outline lie halfway between their unlit and lit colours, rounded down: (27 +
// 36) / 2 = 31.5 gives 31. The caption is not halfway. Above 1 the colours stay at their lit
// values, and below 0 or at NaN they stay at their unlit values.
const LevelCase levelCases[] = {
    { 0.0f, "#ff1b1b1b", "#ff4f4f4f", "#ff919191" },
    { 0.5f, "#ff1f1f1f", "#ff818181", "#ff898989" }, // 31, 129 and 137
    { 1.0f, "#ff242424", "#ffb4b4b4", "#ffb4b4b4" },
    { 1.35f, "#ff242424", "#ffb4b4b4", "#ffb4b4b4" },
    { -0.4f, "#ff1b1b1b", "#ff4f4f4f", "#ff919191" },
    { std::numeric_limits<float>::quiet_NaN(), "#ff1b1b1b", "#ff4f4f4f", "#ff919191" },
};
} // namespace

TEST_F (StatusLightButtonTest, ANewButtonIsUnlit)
{
    EXPECT_FLOAT_EQ (button.getLightLevel(), 0.0f);

    image = render (button);
    EXPECT_EQ (boxInside(), "#ff1b1b1b");
    EXPECT_EQ (boxOutside(), "#ff1b1b1b");
    EXPECT_EQ (outline(), "#ff4f4f4f");
    EXPECT_EQ (caption(), "#ff919191");
}

TEST_F (StatusLightButtonTest, ColoursFollowTheLightLevel)
{
    for (const auto& c : levelCases)
    {
        SCOPED_TRACE (c.level);
        button.setLightLevel (c.level);

        // Stored as given, unclamped.
        if (! std::isnan (c.level))
        {
            // NaN never compares equal, even to itself, so its stored value is not checked.
            EXPECT_FLOAT_EQ (button.getLightLevel(), c.level);
        }

        image = render (button);
        EXPECT_EQ (boxInside(), c.box);
        EXPECT_EQ (boxOutside(), c.box);
        EXPECT_EQ (outline(), c.outline);
        EXPECT_EQ (caption(), c.caption);
    }
}

TEST_F (StatusLightButtonTest, PressedBoxIsBlackWhileOutlineAndCaptionFollowTheLevel)
{
    // The button stays down for every case in the loop.
    button.setState (juce::Button::buttonDown);

    for (const auto& c : levelCases)
    {
        SCOPED_TRACE (c.level);
        button.setLightLevel (c.level);
        image = render (button);
        EXPECT_EQ (boxInside(), "#ff000000");
        EXPECT_EQ (boxOutside(), "#ff000000");
        EXPECT_EQ (outline(), c.outline);
        EXPECT_EQ (caption(), c.caption);
    }
}

TEST_F (StatusLightButtonTest, HoveringChangesNothing)
{
    button.setLightLevel (0.5f);
    const auto normal = render (button);

    button.setState (juce::Button::buttonOver);
    const auto hovered = render (button);

    // Every pixel is compared, and ASSERT stops at the first that differs.
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 110; ++x)
            ASSERT_EQ (pixel (hovered, x, y), pixel (normal, x, y)) << x << ", " << y;
}

TEST_F (StatusLightButtonTest, BoxIs100SquareAndCentredWhateverTheWidth)
{
    struct WidthCase
    {
        int width;
        int boxX;
    };

    // The box's left edge is (width - 100) / 2, rounded down: 110 gives 5, 105 gives 2 and 99
    // gives -1, which puts the box's left edge outside the button.
    for (const auto c : { WidthCase { 110, 5 }, WidthCase { 105, 2 }, WidthCase { 99, -1 } })
    {
        SCOPED_TRACE (c.width);
        button.setSize (c.width, 110);
        image = render (button);

        // Pixels on row 55, or "" for columns outside the button, where the box is clipped.
        const auto at = [this] (int x)
        { return x >= 0 && x < image.getWidth() ? pixel (image, x, 55) : std::string(); };
        // Gives the expected colour for a column inside the image and "" for one outside, matching
        // what at returns there.
        const auto unlessClipped = [this] (int x, const char* colour)
        { return x >= 0 && x < image.getWidth() ? std::string (colour) : std::string(); };

        // Both edges of the box, and the fully covered columns of the outline on both sides.
        EXPECT_EQ (at (c.boxX - 1), unlessClipped (c.boxX - 1, "#00000000"));
        EXPECT_EQ (at (c.boxX), unlessClipped (c.boxX, "#ff1b1b1b"));
        EXPECT_EQ (at (c.boxX + 98), unlessClipped (c.boxX + 98, "#ff1b1b1b"));
        EXPECT_EQ (at (c.boxX + 100), unlessClipped (c.boxX + 100, "#00000000"));

        // The outline runs 3 wide along x = 10 in a 110 pixel button, so columns 9 and 10 are
        // fully covered, which is 4 and 5 from the box's edge. The same holds for 94 and 95 on the
        // right.
        for (const auto column : { 4, 5, 94, 95 })
            EXPECT_EQ (at (c.boxX + column), "#ff4f4f4f") << "column " << c.boxX + column;
    }
}

TEST_F (StatusLightButtonTest, CaptionIsCentredOnOneLine)
{
    const juce::Rectangle<int> interior { 15, 15, 80, 80 };
    const auto box = juce::Colour (0xff1b1b1b);

    button.setButtonText ("");
    image = render (button);
    // An empty caption leaves the interior the plain box colour.
    EXPECT_EQ (brightestIn (image, interior), "#ff1b1b1b");

    button.setButtonText ("REC");
    image = render (button);
    const auto rows = ControlRendering::inkRows (image, interior, box);
    // The middle of the inked rows is within 2 pixels of the button's centre row.
    EXPECT_NEAR ((rows.getStart() + rows.getEnd()) * 0.5, 55.0, 2.0);

    // Far too long for the box: squeezed or cut, but never wrapped onto a second line.
    button.setButtonText ("A CAPTION FAR TOO LONG FOR ANY BOX");
    image = render (button);
    const auto longRows = ControlRendering::inkRows (image, interior, box);
    // The long caption's ink is at most 2 rows taller than "REC", so it never takes a second line.
    EXPECT_LE (longRows.getLength(), rows.getLength() + 2);
    EXPECT_NEAR ((longRows.getStart() + longRows.getEnd()) * 0.5, 55.0, 2.0);
}
