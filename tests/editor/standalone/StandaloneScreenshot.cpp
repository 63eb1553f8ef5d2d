// Runs the stand-alone program on the current X display, waits until its window shows the
// editor, checks the editor's controls in a screenshot of the window and saves the
// screenshot as a PNG.
//
//   standalone_screenshot <stand-alone program> <output PNG> <home folder for the program>
//
// Exit codes: 0 passed, 1 failed, 2 bad arguments, 77 no X display (the test is skipped).

#include <juce_graphics/juce_graphics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const windowTitle = "Harrowmere Looper Demo";
constexpr int editorSide = 480;
constexpr juce::uint32 background = 0xff101010;

/** The program under test, started in a process of its own and ended by its id. */
class StandaloneProcess
{
public:
    StandaloneProcess (const char* program, const juce::File& home)
    {
        home.createDirectory();
        pid = fork();

        if (pid == 0)
        {
            // A home of its own, so the program's settings file stays out of the user's.
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
            execl (program, program, (char*) nullptr);
            std::perror ("exec");
            _exit (127);
        }
    }

    ~StandaloneProcess()
    {
        if (pid <= 0 || hasExited())
            return;

        // SIGINT makes the framework quit normally; if it does not, end it for good.
        kill (pid, SIGINT);

        for (int i = 0; i < 100 && ! hasExited(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));

        if (! hasExited())
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }

    bool hasExited()
    {
        if (exited)
            return true;

        int status = 0;
        exited = waitpid (pid, &status, WNOHANG) == pid;
        return exited;
    }

    pid_t getPid() const { return pid; }

private:
    pid_t pid = -1;
    bool exited = false;
};

std::optional<long> windowPid (Display* display, Window w)
{
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    std::optional<long> result;

    if (XGetWindowProperty (display, w, XInternAtom (display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr && count == 1 && format == 32)
        result = *reinterpret_cast<long*> (data);

    if (data != nullptr)
        XFree (data);

    return result;
}

/** The program's mapped top-level window, if it has one yet. */
std::optional<Window> findWindow (Display* display, pid_t pid)
{
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;

    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return {};

    for (unsigned int i = 0; i < count && ! found; ++i)
    {
        // The framework writes WM_NAME as UTF-8, which XFetchName does not return.
        XTextProperty name;

        if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
        {
            XWindowAttributes attributes;
            const auto pidOfWindow = windowPid (display, children[i]);

            if (juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), (int) name.nitems) == windowTitle
                && (! pidOfWindow || *pidOfWindow == pid)
                && XGetWindowAttributes (display, children[i], &attributes) != 0
                && attributes.map_state == IsViewable)
                found = children[i];

            XFree (name.value);
        }
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

int shiftOf (unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

juce::Image capture (Display* display, Window w)
{
    XWindowAttributes attributes;
    XGetWindowAttributes (display, w, &attributes);

    auto* xImage = XGetImage (display, w, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);

    if (xImage == nullptr)
        return {};

    juce::Image image (juce::Image::ARGB, attributes.width, attributes.height, false, juce::SoftwareImageType());
    const int rs = shiftOf (xImage->red_mask), gs = shiftOf (xImage->green_mask), bs = shiftOf (xImage->blue_mask);

    for (int y = 0; y < attributes.height; ++y)
    {
        for (int x = 0; x < attributes.width; ++x)
        {
            const auto p = XGetPixel (xImage, x, y);
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((p & xImage->red_mask) >> rs), (juce::uint8) ((p & xImage->green_mask) >> gs), (juce::uint8) ((p & xImage->blue_mask) >> bs)));
        }
    }

    XDestroyImage (xImage);
    return image;
}

/** The editor's top-left corner in the window: a 480 by 480 area with background corners and
    the REC button's box and outline where the panel puts them. */
std::optional<juce::Point<int>> findEditor (const juce::Image& image)
{
    const auto is = [&image] (int x, int y, juce::uint32 argb)
    { return image.getPixelAt (x, y).getARGB() == argb; };

    for (int y = 0; y + editorSide <= image.getHeight(); ++y)
        for (int x = 0; x + editorSide <= image.getWidth(); ++x)
            if (is (x, y, background) && is (x + editorSide - 1, y, background)
                && is (x, y + editorSide - 1, background) && is (x + editorSide - 1, y + editorSide - 1, background)
                && is (x + 30, y + 120, 0xff4f4f4f) && is (x + 50, y + 90, 0xff1b1b1b))
                return juce::Point<int> (x, y);

    return {};
}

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

    const std::tuple<const char*, int, int> buttons[] {
        { "REC", 20, 65 },
        { "OVER", 130, 65 },
        { "MULT", 240, 65 },
        { "TRIG", 350, 65 },
        { "MUTE", 20, 175 },
        { "RESET", 130, 175 },
        { "UNDO", 240, 175 },
        { "REDO", 350, 175 },
    };

    for (auto [caption, x, y] : buttons)
    {
        expect (x + 30, y + 25, 0xff1b1b1b, juce::String (caption) + " box");
        expect (x + 10, y + 55, 0xff4f4f4f, juce::String (caption) + " outline");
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

bool savePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
/** Windows of other programs on the same display can vanish while the tree is scanned;
    the errors that causes are expected and must not end the test. */
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s <stand-alone program> <output PNG> <home folder>\n", argv[0]);
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::printf ("no X display: skipped\n");
        return 77;
    }

    XSetErrorHandler (ignoreXError);

    const juce::File output (argv[2]);
    StandaloneProcess program (argv[1], juce::File (argv[3]));

    if (! program.started())
    {
        std::fprintf (stderr, "could not start %s\n", argv[1]);
        return 1;
    }

    // Generous limits for a loaded machine: the window appears and paints within seconds.
    // Until then, keep capturing, in case a capture catches the window half painted.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    juce::Image image;
    std::optional<juce::Point<int>> editor;
    juce::StringArray failures;

    while (juce::Time::getMillisecondCounter() < deadline && ! program.hasExited())
    {
        if (const auto window = findWindow (display, program.getPid()))
        {
            image = capture (display, *window);

            if (image.isValid() && (editor = findEditor (image)))
            {
                failures = checkEditor (image, *editor);

                if (failures.isEmpty())
                    break;
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }

    if (image.isValid() && ! savePng (image, output))
        std::fprintf (stderr, "could not write %s\n", output.getFullPathName().toRawUTF8());

    XCloseDisplay (display);

    if (! editor)
    {
        const auto* reason = program.hasExited() ? "the program exited" : image.isValid() ? "see the saved screenshot"
                                                                                          : "no window";
        std::fprintf (stderr, "the stand-alone window never showed the editor (%s)\n", reason);
        return 1;
    }

    std::printf ("window %d by %d, editor at %d, %d; screenshot: %s\n", image.getWidth(), image.getHeight(), editor->x, editor->y, output.getFullPathName().toRawUTF8());

    for (const auto& f : failures)
        std::fprintf (stderr, "%s\n", f.toRawUTF8());

    return failures.isEmpty() ? 0 : 1;
}
