/*
 * Paints new editors into images without a window at 480, 960 and 600 by 480, saves each as a PNG,
 * and checks chosen pixels against expected colours. The checks are written once in the unscaled
 * panel's 480-unit coordinates. ScaledView maps each panel pixel to the window pixel that covers
 * its centre, so the same expectations serve both scales. A lit REC light is checked as a change
 * that stays inside REC's box.
 */
#include "LooperAudioProcessorEditor.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace WindowTestSupport;

namespace
{
constexpr juce::uint32 background = 0xff101010;

// Paints at the editor's own size with no added transform, so any scaling comes from the editor
// itself; a 960-wide editor gives a 960-pixel-square image.
juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

// As a void helper, a failed ASSERT here returns only from this function, and the calling test
// goes on. JUCE's FileOutputStream writes after any existing content, so the old file is deleted
// first to leave only the new PNG.
void savePng (const juce::Image& image, const juce::String& fileName)
{
    const juce::File dir (HARROWMERE_SCREENSHOT_DIR);
    ASSERT_TRUE (dir.createDirectory());
    const auto file = dir.getChildFile (fileName);
    file.deleteFile();

    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

/** Reads the window pixel that covers the centre of a pixel of the unscaled panel. */
struct ScaledView
{
    const juce::Image& image;
    float scale;

    juce::Point<int> toWindow (int x, int y) const
    {
        // Samples at the centre of the panel pixel. At scale 2, panel x 10 maps to floor(10.5 × 2)
        // = 21; at scale 1 it stays 10.
        return { (int) std::floor (((float) x + 0.5f) * scale), (int) std::floor (((float) y + 0.5f) * scale) };
    }

    juce::String at (int x, int y) const
    {
        const auto p = toWindow (x, y);
        return describe (image.getPixelAt (p.x, p.y));
    }

    /** The brightest pixel of an area given in panel units. */
    juce::String brightestIn (juce::Rectangle<int> area) const
    {
        // Both corners map through the same centre offset, and the far one is exclusive. At scale
        // 2, an area starting at x 40 and 70 wide covers window columns floor(40.5 × 2) = 81 up to
        // floor(110.5 × 2) = 221, not included.
        const auto topLeft = toWindow (area.getX(), area.getY());
        const auto bottomRight = toWindow (area.getRight(), area.getBottom());
        // Starts from black, and only strictly brighter pixels replace it, so ties keep the first
        // pixel found in row order.
        auto brightest = juce::Colours::black;

        for (int y = topLeft.y; y < bottomRight.y; ++y)
            for (int x = topLeft.x; x < bottomRight.x; ++x)
                if (image.getPixelAt (x, y).getBrightness() > brightest.getBrightness())
                    brightest = image.getPixelAt (x, y);

        return describe (brightest);
    }
};

juce::String grey (juce::uint32 argb) { return describe (juce::Colour (argb)); }

struct ButtonPosition
{
    const char* caption;
    int x, y;
};

// Top-left corner of each button in panel units, from which the checks below offset. For example,
// REC's outline sample is (20 + 10, 65 + 55) = (30, 120).
const ButtonPosition buttonPositions[] {
    { "REC", 20, 65 },
    { "OVER", 130, 65 },
    { "MULT", 240, 65 },
    { "TRIG", 350, 65 },
    { "MUTE", 20, 175 },
    { "RESET", 130, 175 },
    { "UNDO", 240, 175 },
    { "REDO", 350, 175 },
};

/** Checks every control of a new editor (lights off, parameters at their defaults). */
void expectDefaultPanel (const ScaledView& view)
{
    for (auto [x, y] : { std::pair { 10, 10 }, { 470, 470 }, { 130, 120 }, { 240, 300 }, { 240, 40 }, { 465, 240 } })
        EXPECT_EQ (view.at (x, y), grey (background)) << "background at " << x << ", " << y;

    for (const auto& b : buttonPositions)
    {
        SCOPED_TRACE (b.caption);
        EXPECT_EQ (view.at (b.x + 30, b.y + 25), grey (0xff1b1b1b)) << "box inside the outline";
        EXPECT_EQ (view.at (b.x + 7, b.y + 55), grey (0xff1b1b1b)) << "box outside the outline";
        EXPECT_EQ (view.at (b.x + 10, b.y + 55), grey (0xff4f4f4f)) << "outline";
        EXPECT_EQ (view.at (b.x + 2, b.y + 55), grey (background)) << "around the box";
        // The caption area starts 44 units below the box's top, so for REC it spans (40, 109) to
        // (110, 131).
        EXPECT_EQ (view.brightestIn ({ b.x + 20, b.y + 44, 70, 22 }), grey (0xff919191)) << "caption";
    }

    // Knobs at their default of 1: disc, and the pointer down and to the right.
    for (auto [cx, cy] : { std::pair { 295, 370 }, { 405, 370 } })
    {
        SCOPED_TRACE ("knob at " + juce::String (cx));
        EXPECT_EQ (view.at (cx - 12, cy - 8), grey (0xff242424));
        EXPECT_EQ (view.at (cx + 8, cy + 8), grey (0xffb4b4b4));
        EXPECT_EQ (view.at (cx - 8, cy + 8), grey (0xff242424));
        EXPECT_EQ (view.at (cx, cy + 30), grey (background));
    }

    // Toggles with their first choice lit: "Toggle" and "Mix".
    EXPECT_EQ (view.at (40, 400), grey (0xff1b1b1b));
    EXPECT_EQ (view.at (50, 365), grey (0xffb4b4b4));
    EXPECT_EQ (view.at (50, 385), grey (0xff3a3a3a));
    EXPECT_EQ (view.at (150, 400), grey (0xff1b1b1b));
    EXPECT_EQ (view.at (160, 355), grey (0xffb4b4b4));
    EXPECT_EQ (view.at (160, 375), grey (0xff3a3a3a));
    EXPECT_EQ (view.at (160, 395), grey (0xff3a3a3a));
    EXPECT_EQ (view.brightestIn ({ 56, 356, 60, 18 }), grey (0xff999999)) << "Toggle";
    EXPECT_EQ (view.brightestIn ({ 166, 386, 60, 18 }), grey (0xff999999)) << "Gate";

    for (int x : { 20, 130, 240, 350 })
        EXPECT_EQ (view.brightestIn ({ x + 10, 315, 90, 10 }), grey (0xff999999)) << "caption at " << x;
}
} // namespace

TEST (EditorRendering, WholeEditorAt480By480)
{
    LooperAudioProcessor processor;
    LooperAudioProcessorEditor editor (processor);
    ASSERT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 480, 480));

    const auto image = render (editor);
    savePng (image, "editor-480x480.png");
    expectDefaultPanel ({ image, 1.0f });

    // A lit REC: the refresh reaches the drawing, and only REC changes.
    publishLight (processor.statusLights[(size_t) StatusLight::Rec], 1.0f);
    editor.updateStatusLights();
    const auto lit = render (editor);
    savePng (lit, "editor-480x480-rec-lit.png");

    const ScaledView view { lit, 1.0f };
    // REC sits at (20, 65), so these are expectDefaultPanel's inside-box, outline and caption
    // samples for REC, now with new colours. (140, 120) is OVER's outline, which must be
    // unchanged.
    EXPECT_EQ (view.at (50, 90), grey (0xff242424));
    EXPECT_EQ (view.at (30, 120), grey (0xffb4b4b4));
    EXPECT_EQ (view.brightestIn ({ 40, 109, 70, 22 }), grey (0xffb4b4b4));
    EXPECT_EQ (view.at (140, 120), grey (0xff4f4f4f));
}

TEST (EditorRendering, DoubleSizeScalesTheWholePanel)
{
    LooperAudioProcessor processor;
    processor.editorWidth = 960;
    processor.editorHeight = 960;
    LooperAudioProcessorEditor editor (processor);

    const auto image = render (editor);
    savePng (image, "editor-960x960.png");
    // The checks stay in panel units, and the view doubles each coordinate so they land on the
    // same parts of the 960-pixel image.
    expectDefaultPanel ({ image, 2.0f });
}

TEST (EditorRendering, NotSquarePanelFillsTheLeftAndBackgroundTheRest)
{
    LooperAudioProcessor processor;
    processor.editorWidth = 600;
    processor.editorHeight = 480;
    LooperAudioProcessorEditor editor (processor);
    ASSERT_EQ (editor.getWidth(), 600);

    const auto image = render (editor);
    savePng (image, "editor-600x480.png");
    // At 600 by 480 the default checks are expected to hold at scale 1, within the left 480
    // columns.
    expectDefaultPanel ({ image, 1.0f });

    int otherPixels = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 480; x < 600; ++x)
            otherPixels += image.getPixelAt (x, y).getARGB() != background ? 1 : 0;

    EXPECT_EQ (otherPixels, 0) << "the 120-pixel strip on the right is background";
}
