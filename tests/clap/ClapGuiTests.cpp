#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>

using namespace clap_test;

namespace
{
// Plug-ins leave X error handling to the host, and a host without a window manager around sees
// requests for atoms that only a window manager creates. Like real hosts, this one carries on.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

/** The window a host would embed the editor in, on its own connection to the X server. */
class HostWindow
{
public:
    HostWindow()
        : display (getDisplay())
    {
        if (display == nullptr)
            return;

        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 800, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostWindow()
    {
        if (display == nullptr)
            return;

        XDestroyWindow (display, window);
        XSync (display, False);
    }

    /** The plug-in's window inside ours, if there is one. */
    Window child() const
    {
        XSync (display, False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window first = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && count > 0)
            first = children[0];

        if (children != nullptr)
            XFree (children);

        return first;
    }

    bool childIsViewable() const
    {
        const auto c = child();
        XWindowAttributes attributes {};
        return c != 0 && XGetWindowAttributes (display, c, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    /** True once the plug-in's window shows anything but black at its centre: the editor has
        painted, which takes the framework's message loop. */
    bool childHasPainted() const
    {
        const auto c = child();
        XWindowAttributes attributes {};

        if (c == 0 || XGetWindowAttributes (display, c, &attributes) == 0 || attributes.map_state != IsViewable)
            return false;

        auto* image = XGetImage (display, c, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);

        if (image == nullptr)
            return false;

        const auto pixel = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        return (pixel & 0xffffff) != 0;
    }

    std::pair<int, int> toScreen (int x, int y) const
    {
        int screenX = 0, screenY = 0;
        Window unused = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &screenX, &screenY, &unused);
        return { screenX, screenY };
    }

    bool childHasSize (int width, int height) const
    {
        const auto c = child();
        XWindowAttributes attributes {};
        return c != 0 && XGetWindowAttributes (display, c, &attributes) != 0
               && attributes.width == width && attributes.height == height;
    }

    Display* display = nullptr;
    Window window = 0;

private:
    // One connection for the whole run, opened before any plug-in talks to the X server.
    static Display* getDisplay()
    {
        static Display* const shared = []
        {
            XSetErrorHandler (ignoreXErrors);
            return XOpenDisplay (nullptr);
        }();

        return shared;
    }
};

constexpr int pumpRounds = 500;
constexpr int pumpWaitMs = 10;
} // namespace

//==============================================================================
TEST (ClapGui, EmbedsTheEditorInAHostWindowResizesItAtOneToOneAndDestroysIt)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display";

    HostWindow parent;
    ASSERT_NE (parent.display, nullptr);

    TestHost host;

    {
        Instance instance (host);
        ASSERT_NE (instance.gui, nullptr);
        const auto* plugin = instance.plugin;
        const auto* gui = instance.gui;

        // Initialisation hands the framework's event loop to the host.
        EXPECT_FALSE (host.fds.empty());
        EXPECT_FALSE (host.timers.empty());

        EXPECT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, true));
        EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WAYLAND, false));

        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_TRUE (gui->set_scale (plugin, 1.0));

        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        EXPECT_EQ (width, 480u);
        EXPECT_EQ (height, 480u);

        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent.window;
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));

        host.pump (*plugin, pumpRounds, pumpWaitMs, [&]
                   { return parent.childHasPainted(); });
        ASSERT_TRUE (parent.childIsViewable()) << "the editor never appeared in the host's window";
        EXPECT_TRUE (parent.childHasPainted()) << "the editor never painted";
        EXPECT_TRUE (parent.childHasSize ((int) width, (int) height));
        EXPECT_GT (host.fdCallbacks, 0) << "the host's descriptors were never needed";
        EXPECT_GT (host.timerFires, 0);

        // Resizing, as a host does on a mouse drag: hints, adjustment, then the size.
        ASSERT_TRUE (gui->can_resize (plugin));
        clap_gui_resize_hints_t hints {};
        ASSERT_TRUE (gui->get_resize_hints (plugin, &hints));
        EXPECT_TRUE (hints.can_resize_horizontally);
        EXPECT_TRUE (hints.can_resize_vertically);
        EXPECT_TRUE (hints.preserve_aspect_ratio);
        EXPECT_EQ (hints.aspect_ratio_width, 1u);
        EXPECT_EQ (hints.aspect_ratio_height, 1u);

        for (const auto& [askedW, askedH] : { std::pair<uint32_t, uint32_t> { 640, 600 }, { 600, 640 } })
        {
            uint32_t w = askedW, h = askedH;
            ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
            EXPECT_EQ (w, 600u);
            EXPECT_EQ (h, 600u);
        }

        ASSERT_TRUE (gui->set_size (plugin, 600, 600));
        EXPECT_GT (host.dirtyMarks.load(), 0) << "the editor's size is part of the state";
        host.pump (*plugin, pumpRounds, pumpWaitMs, [&]
                   { return parent.childHasSize (600, 600); });
        EXPECT_TRUE (parent.childHasSize (600, 600));

        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        EXPECT_EQ (width, 600u);
        EXPECT_EQ (height, 600u);

        ASSERT_TRUE (gui->hide (plugin));
        host.pump (*plugin, pumpRounds, pumpWaitMs, [&]
                   { return ! parent.childIsViewable(); });
        EXPECT_FALSE (parent.childIsViewable());

        gui->destroy (plugin);
        host.pump (*plugin, pumpRounds, pumpWaitMs, [&]
                   { return parent.child() == 0; });
        EXPECT_EQ (parent.child(), (Window) 0) << "the editor's window outlived the GUI";
    }

    EXPECT_TRUE (host.fds.empty()) << "descriptors left with the host after destroy";
    EXPECT_TRUE (host.timers.empty()) << "timers left with the host after destroy";
}

TEST (ClapGui, WithoutHostTimersOrDescriptorsTheFrameworkRunsItsOwnMessageThread)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display";

    HostWindow parent;
    ASSERT_NE (parent.display, nullptr);

    TestHost host;
    host.offerTimerAndFdSupport = false;

    Instance instance (host);
    ASSERT_NE (instance.gui, nullptr);
    const auto* plugin = instance.plugin;

    ASSERT_TRUE (instance.gui->create (plugin, CLAP_WINDOW_API_X11, false));

    clap_window_t window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent.window;
    ASSERT_TRUE (instance.gui->set_parent (plugin, &window));
    ASSERT_TRUE (instance.gui->show (plugin));

    // Nothing to pump here: the rounds only wait for the background thread to paint.
    host.pump (*plugin, pumpRounds, pumpWaitMs, [&]
               { return parent.childHasPainted(); });
    EXPECT_TRUE (parent.childHasPainted());
    EXPECT_EQ (host.fdCallbacks + host.timerFires, 0);

    instance.gui->destroy (plugin);
    EXPECT_EQ (parent.child(), (Window) 0);
}

namespace
{
/** Moves the pointer to a point of the screen and presses the first mouse button there, as a
    user would: the X server's test extension, through xdotool, moves the real pointer. */
bool pressMouse (int x, int y)
{
    const auto command = "xdotool mousemove --sync " + std::to_string (x) + " " + std::to_string (y) + " mousedown 1";
    return std::system (command.c_str()) == 0;
}

/** Releases the first mouse button where the pointer is. */
bool releaseMouse() { return std::system ("xdotool mouseup 1") == 0; }

bool hasValue (const OutputEvents& out, clap_id id, double value)
{
    return std::any_of (out.params.begin(), out.params.end(), [&] (const auto& e)
                        { return e.type == CLAP_EVENT_PARAM_VALUE && e.id == id && e.value == value; });
}
} // namespace

TEST (ClapGui, EditorChangesReachTheHostAsOutputParameterEvents)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display";

    HostWindow parent;
    ASSERT_NE (parent.display, nullptr);

    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.gui, nullptr);
    const auto* plugin = instance.plugin;
    const auto record = instance.paramId ("Record");

    clap_window_t window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent.window;
    ASSERT_TRUE (instance.gui->create (plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (instance.gui->set_parent (plugin, &window));
    ASSERT_TRUE (instance.gui->show (plugin));
    host.pump (*plugin, pumpRounds, pumpWaitMs, [&]
               { return parent.childHasPainted(); });
    ASSERT_TRUE (parent.childHasPainted());

    // REC sits at (20, 65) with a size of 110 on the 480 by 480 panel.
    const auto rec = parent.toScreen (75, 120);

    // Not processing: the wrapper asks for a flush and hands the change over in it.
    ASSERT_TRUE (pressMouse (rec.first, rec.second));
    host.pump (*plugin, pumpRounds, pumpWaitMs, [&]
               { return host.flushRequests.load() > 0; });
    ASSERT_GT (host.flushRequests.load(), 0);

    OutputEvents flushed;
    instance.params->flush (plugin, nullptr, flushed.get());
    EXPECT_TRUE (hasValue (flushed, record, 1.0));
    EXPECT_DOUBLE_EQ (instance.paramValue (record), 1.0);

    // Processing: the next process call carries the change.
    ASSERT_TRUE (instance.activate (44100.0, 256));
    ASSERT_TRUE (releaseMouse());
    host.pump (*plugin, pumpRounds, pumpWaitMs, [&]
               { return instance.paramValue (record) == 0.0; });
    ASSERT_DOUBLE_EQ (instance.paramValue (record), 0.0);

    OutputEvents processed;
    std::vector<float> left (256), right (256);
    ASSERT_EQ (instance.process (left, right, {}, &processed), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE (hasValue (processed, record, 0.0));

    instance.deactivate();
    instance.gui->destroy (plugin);
}
