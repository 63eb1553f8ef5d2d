// Starts the built stand-alone program under the test run's X display with a home folder of
// its own, closes its window the way a window manager asks it to, and reads the settings
// file that the program leaves behind.

#include "LooperAudioProcessor.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#ifndef HARROWMERE_STANDALONE_PROGRAM
    #error "HARROWMERE_STANDALONE_PROGRAM must name the built stand-alone program"
#endif

namespace
{
const char* const productName = "Harrowmere Looper Demo";

/** Polls until the condition holds. The limit only stops a hung program from hanging the
    test run; nothing here depends on how fast the program is.
*/
bool eventually (const std::function<bool()>& condition, int secondsToGiveUp = 90)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (secondsToGiveUp);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return true;
}

int ignoreXErrors (Display*, XErrorEvent*) { return 0; } // windows may vanish while we look

/** The test's own connection to the X server, to find and close the program's window. */
class XConnection
{
public:
    XConnection()
        : display (XOpenDisplay (nullptr))
    {
        XSetErrorHandler (ignoreXErrors);

        // A desktop's window manager creates these atoms. The framework only takes part in
        // the protocols whose atoms it finds, so without them, under a bare X server, it
        // would never learn that its window is being closed.
        if (display != nullptr)
            for (auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE" })
                XInternAtom (display, name, False);
    }

    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    /** The shown top-level window with this title that belongs to the given process, if any.
        Only a mapped window counts: the framework may replace a window while it sets it up,
        before it shows the final one.
    */
    std::optional<Window> findWindow (const std::string& title, pid_t pid)
    {
        Window root = DefaultRootWindow (display), parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::optional<Window> found;

        if (XQueryTree (display, root, &root, &parent, &children, &count) == 0)
            return {};

        for (unsigned int i = 0; i < count && ! found; ++i)
            if (windowPid (children[i]) == pid && windowTitle (children[i]) == title && isViewable (children[i]))
                found = children[i];

        if (children != nullptr)
            XFree (children);

        return found;
    }

    /** Asks the window to close, as a window manager does when the user closes it. */
    void requestClose (Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;

        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

    /** Sends the window an event that it ignores. The framework reads X events only when its
        connection has news, so an event that Xlib queued during one of the program's own
        round trips would otherwise wait for the next event, which never comes under a bare
        X server.
    */
    void wake (Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "HARROWMERE_TEST_WAKE", False);
        event.xclient.format = 32;

        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

private:
    bool isViewable (Window window)
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    std::string windowTitle (Window window)
    {
        // The framework writes the title as UTF-8, which XFetchName does not read.
        return readProperty (window, XInternAtom (display, "WM_NAME", False), AnyPropertyType, 8);
    }

    std::string readProperty (Window window, Atom property, Atom wantedType, int wantedFormat)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::string value;

        if (XGetWindowProperty (display, window, property, 0, 1024, False, wantedType, &type, &format, &items, &remaining, &data) == Success
            && data != nullptr)
        {
            if (format == wantedFormat)
                value.assign (reinterpret_cast<const char*> (data), format == 32 ? items * sizeof (long) : items);

            XFree (data);
        }

        return value;
    }

    pid_t windowPid (Window window)
    {
        const auto value = readProperty (window, XInternAtom (display, "_NET_WM_PID", False), XA_CARDINAL, 32);
        long pid = 0;

        if (value.size() == sizeof (pid))
            std::memcpy (&pid, value.data(), sizeof (pid));

        return (pid_t) pid;
    }

    Display* display;
};

/** The stand-alone program, run with its home folder pointing at a folder of the test's. */
class RunningProgram
{
public:
    explicit RunningProgram (const juce::File& home)
    {
        std::vector<std::string> variables;

        for (auto** v = environ; *v != nullptr; ++v)
            if (std::strncmp (*v, "HOME=", 5) != 0 && std::strncmp (*v, "XDG_CONFIG_HOME=", 16) != 0)
                variables.emplace_back (*v);

        variables.push_back ("HOME=" + home.getFullPathName().toStdString());

        std::vector<char*> envp;

        for (auto& v : variables)
            envp.push_back (v.data());

        envp.push_back (nullptr);

        std::string program = HARROWMERE_STANDALONE_PROGRAM;
        char* argv[] = { program.data(), nullptr };

        if (posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            pid = 0;
    }

    ~RunningProgram()
    {
        if (isRunning())
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    pid_t getPid() const { return pid; }

    bool isRunning()
    {
        if (pid == 0 || exitStatus)
            return false;

        int status = 0;

        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            exitStatus = status;
            return false;
        }

        return true;
    }

    /** The exit code once the program has ended normally, or -1. */
    int exitCode() const { return exitStatus && WIFEXITED (*exitStatus) ? WEXITSTATUS (*exitStatus) : -1; }

private:
    pid_t pid = 0;
    std::optional<int> exitStatus;
};

//==============================================================================
/** The wrapper's settings file: named after the product, in the framework's Linux settings
    folder under the user's home.
*/
juce::File settingsFileIn (const juce::File& home)
{
    return home.getChildFile (".config").getChildFile (juce::String (productName) + ".settings");
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = productName;
    options.filenameSuffix = ".settings";
    return options;
}

float parameterValue (LooperAudioProcessor& processor, const char* id)
{
    auto* p = processor.getParameterState().getParameter (id);
    return p != nullptr ? p->getValue() : -1.0f;
}

/** What a case writes into the settings before the start, and what the saved state holds. */
struct StateCase
{
    const char* name;
    bool seedSettings;
    float feedback;
    float mixMode; // normalised
    int editorSize;
};

void PrintTo (const StateCase& c, std::ostream* os) { *os << c.name; }

const StateCase defaults { "Defaults", false, 1.0f, 0.0f, 480 };
const StateCase earlierRun { "SavedStateFromAnEarlierRun", true, 0.25f, 1.0f, 560 };

/** Runs an external tool to its end and tells whether it succeeded. */
bool runTool (std::vector<std::string> arguments)
{
    std::vector<char*> argv;

    for (auto& a : arguments)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    pid_t pid = 0;
    int status = 0;

    return posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0
           && waitpid (pid, &status, 0) == pid
           && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

class StandaloneProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! x.isOpen())
            GTEST_SKIP() << "no X display to run the stand-alone program under";

        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("harrowmere-standalone-home-" + juce::String (getpid()), "");
        ASSERT_TRUE (home.createDirectory());
    }

    void TearDown() override
    {
        if (home != juce::File())
            home.deleteRecursively();
    }

    void seedSettings (const StateCase& c)
    {
        LooperAudioProcessor processor;
        processor.getParameterState().getParameter ("feedback")->setValueNotifyingHost (c.feedback);
        processor.getParameterState().getParameter ("mixMode")->setValueNotifyingHost (c.mixMode);
        processor.editorWidth = c.editorSize;
        processor.editorHeight = c.editorSize;

        juce::MemoryBlock state;
        processor.getStateInformation (state);

        const auto file = settingsFileIn (home);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        juce::PropertiesFile settings (file, settingsOptions());
        settings.setValue ("filterState", state.toBase64Encoding());
        ASSERT_TRUE (settings.save());
    }

    /** Waits for the program's window with the given title. */
    std::optional<Window> waitForWindow (RunningProgram& program, const char* title, int secondsToGiveUp = 90)
    {
        std::optional<Window> window;
        eventually ([&]
                    { return ! program.isRunning() || (window = x.findWindow (title, program.getPid())); },
                    secondsToGiveUp);
        return window;
    }

    /** Closes the window and waits for the program to end. */
    void closeAndWait (RunningProgram& program, Window window)
    {
        x.requestClose (window);

        ASSERT_TRUE (eventually ([&]
                                 {
                                     if (! program.isRunning())
                                         return true;

                                     x.wake (window);
                                     return false; }))
            << "the program did not end after its window was closed";
        EXPECT_EQ (program.exitCode(), 0);
    }

    /** Reads the settings file that the program left and loads its "filterState" into a new
        processor, whose level and editor size are first moved off their defaults so that
        the check sees what the state carries.
    */
    void expectSavedState (const StateCase& expected)
    {
        const auto file = settingsFileIn (home);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        juce::PropertiesFile settings (file, settingsOptions());
        ASSERT_TRUE (settings.containsKey ("filterState"));

        // The program starts with its input muted, to keep a microphone from feeding back.
        EXPECT_TRUE (settings.getBoolValue ("shouldMuteInput", false));

        juce::MemoryBlock state;
        ASSERT_TRUE (state.fromBase64Encoding (settings.getValue ("filterState")));
        ASSERT_GT (state.getSize(), 0u);

        LooperAudioProcessor processor;
        processor.getParameterState().getParameter ("level")->setValueNotifyingHost (0.0f);
        processor.editorWidth = 1;
        processor.setStateInformation (state.getData(), (int) state.getSize());

        EXPECT_FLOAT_EQ (parameterValue (processor, "feedback"), expected.feedback);
        EXPECT_FLOAT_EQ (parameterValue (processor, "mixMode"), expected.mixMode);
        EXPECT_FLOAT_EQ (parameterValue (processor, "level"), 1.0f);
        EXPECT_EQ (processor.editorWidth.load(), expected.editorSize);
        EXPECT_EQ (processor.editorHeight.load(), expected.editorSize);
    }

    XConnection x;
    juce::File home;
};

class StandaloneProgramState : public StandaloneProgram,
                               public ::testing::WithParamInterface<StateCase>
{
};

TEST_P (StandaloneProgramState, ClosingTheWindowKeepsTheStateInTheSettingsFile)
{
    const auto& c = GetParam();

    if (c.seedSettings)
        seedSettings (c);

    {
        RunningProgram program (home);
        ASSERT_NE (program.getPid(), 0) << "could not start " << HARROWMERE_STANDALONE_PROGRAM;

        const auto window = waitForWindow (program, productName);
        ASSERT_TRUE (window.has_value()) << "no window titled \"" << productName << "\" appeared";

        closeAndWait (program, *window);
    }

    expectSavedState (c);
}

INSTANTIATE_TEST_SUITE_P (Homes,
                          StandaloneProgramState,
                          ::testing::Values (StateCase { "FreshHome", false, 1.0f, 0.0f, 480 }, earlierRun),
                          [] (const auto& paramInfo)
                          { return std::string (paramInfo.param.name); });

TEST_F (StandaloneProgram, ResetToDefaultStateFromTheOptionsMenu)
{
    seedSettings (earlierRun);

    // The window goes to the screen's top right corner, which the wrapper restores from
    // "windowX" and "windowY" (held inside the screen), away from the centre where other
    // programs of a parallel test run open theirs: the click below must reach this one.
    {
        juce::PropertiesFile settings (settingsFileIn (home), settingsOptions());
        settings.setValue ("windowX", 1 << 20);
        settings.setValue ("windowY", juce::var (0));
        ASSERT_TRUE (settings.save());
    }

    RunningProgram program (home);
    ASSERT_NE (program.getPid(), 0) << "could not start " << HARROWMERE_STANDALONE_PROGRAM;

    const auto window = waitForWindow (program, productName);
    ASSERT_TRUE (window.has_value()) << "no window titled \"" << productName << "\" appeared";

    // The reset drops "filterState" from the settings, which the wrapper then writes out.
    const auto settings = settingsFileIn (home);
    const auto stateWasDropped = [&]
    {
        x.wake (*window);
        return ! juce::PropertiesFile (settings, settingsOptions()).containsKey ("filterState");
    };

    // Another program of a parallel test run may take the keyboard focus and so close the
    // menu before it gets its keys; then the menu is opened again. A second reset does no
    // harm, so a slow save only costs an extra round.
    const auto windowId = std::to_string (*window);

    for (int attempt = 0; attempt < 5 && ! stateWasDropped(); ++attempt)
    {
        // The "Options" button sits at the left of the title bar.
        ASSERT_TRUE (runTool ({ HARROWMERE_XDOTOOL, "mousemove", "--window", windowId, "38", "15", "click", "1" }));

        if (! waitForWindow (program, "menu", 10))
            continue;

        // "Reset to default state" is the menu's last item; the open menu takes the keys.
        ASSERT_TRUE (runTool ({ HARROWMERE_XDOTOOL, "key", "--window", windowId, "Up", "Return" }));
        eventually (stateWasDropped, 8);
    }

    EXPECT_TRUE (eventually (stateWasDropped)) << "the reset did not remove the saved state";

    closeAndWait (program, *window);

    // What the window saved on closing is the fresh processor's state, not the earlier one.
    expectSavedState (defaults);
}
} // namespace
