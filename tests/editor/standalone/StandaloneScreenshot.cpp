// Runs the stand-alone program on the current X display, waits until its window shows the
// editor, checks the editor's controls in a screenshot of the window and saves the
// screenshot as a PNG.
//
//   standalone_screenshot <stand-alone program> <output PNG> <home folder for the program>
//
// Exit codes: 0 passed, 1 failed, 2 bad arguments, 77 no X display (the test is skipped).

#include "StandaloneProgramSupport.h"

#include <cstdio>
#include <thread>

namespace
{
using namespace StandaloneTest;

constexpr juce::uint32 background = 0xff101010;

/** Checks the editor's controls at their known positions; returns the failures. */
juce::StringArray checkEditor (const juce::Image& image, juce::Point<int> origin)
{
    juce::StringArray failures;

    const auto expect = [&] (int x, int y, juce::uint32 argb, const juce::String& what)
    {
        const auto actual = image.getPixelAt (origin.x + x, origin.y + y);
        if (actual.getARGB() != argb)
            failures.add (what + " at " + juce::String (x) + ", " + juce::String (y) + ": " + actual.toDisplayString (true)
                          + " instead of " + juce::Colour (argb).toDisplayString (true));
    };

    const auto brightestIn = [&] (juce::Rectangle<int> area)
    {
        float brightest = 0.0f;
        juce::Colour colour;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto c = image.getPixelAt (origin.x + x, origin.y + y); c.getBrightness() > brightest)
                    std::tie (brightest, colour) = std::tuple (c.getBrightness(), c);
        return colour.getARGB();
    };

    for (const auto& [caption, topLeft] : transportButtons)
    {
        const auto [x, y] = std::pair (topLeft.x, topLeft.y);
        expect (x + 30, y + 25, 0xff1b1b1b, juce::String (caption) + " box");
        expect (x + 10, y + 55, unlitOutline, juce::String (caption) + " outline");
        if (brightestIn ({ x + 20, y + 44, 70, 22 }) != 0xff919191)
            failures.add (juce::String (caption) + " caption is missing");
    }

    for (auto [cx, cy] : { std::pair { 295, 370 }, { 405, 370 } })
    {
        expect (cx - 12, cy - 8, 0xff242424, "knob disc");
        expect (cx + 8, cy + 8, 0xffb4b4b4, "knob pointer");
    }

    expect (50, 365, 0xffb4b4b4, "lit \"Toggle\" dot");
    expect (50, 385, 0xff3a3a3a, "\"Hold\" dot");
    expect (160, 355, 0xffb4b4b4, "lit \"Mix\" dot");
    expect (160, 395, 0xff3a3a3a, "\"Gate\" dot");
    expect (240, 300, background, "background between the rows");

    return failures;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s <stand-alone program> <output PNG> <home folder>\n", argv[0]);
        return 2;
    }

    XConnection x;

    if (! x.isOpen())
    {
        std::printf ("no X display: skipped\n");
        return 77;
    }

    const juce::File output (argv[2]);
    const juce::File home (argv[3]);
    home.createDirectory();
    ChildProcess program ({ argv[1] }, homeEnvironment (home));

    if (! program.started())
    {
        std::fprintf (stderr, "could not start %s\n", argv[1]);
        return 1;
    }

    // Generous limits for a loaded machine: the window appears and paints within seconds.
    // Until then, keep capturing, in case a capture catches the window half painted.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    juce::Image image;
    std::optional<EditorPlacement> editor;
    juce::StringArray failures;

    while (juce::Time::getMillisecondCounter() < deadline && program.isRunning())
    {
        if (const auto window = x.findWindow (productName, program.getPid()))
        {
            image = x.capture (*window);

            if (image.isValid() && (editor = findEditor (image)))
            {
                failures = checkEditor (image, editor->origin);

                if (failures.isEmpty())
                    break;
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }

    if (image.isValid() && ! savePng (image, output))
        std::fprintf (stderr, "could not write %s\n", output.getFullPathName().toRawUTF8());

    if (! editor)
    {
        const auto* reason = ! program.isRunning() ? "the program exited" : image.isValid() ? "see the saved screenshot"
                                                                                            : "no window";
        std::fprintf (stderr, "the stand-alone window never showed the editor (%s)\n", reason);
        return 1;
    }

    std::printf ("window %d by %d, editor at %d, %d; screenshot: %s\n", image.getWidth(), image.getHeight(), editor->origin.x, editor->origin.y, output.getFullPathName().toRawUTF8());

    for (const auto& f : failures)
        std::fprintf (stderr, "%s\n", f.toRawUTF8());

    return failures.isEmpty() ? 0 : 1;
}
