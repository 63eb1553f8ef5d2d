#pragma once

// What the tests and tools that start the built stand-alone program share: the program run in
// a process of its own with a home folder of the test's, its settings file written with the
// framework's own keys, and its window found, looked at and clicked through the X server.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Xlib's own types, without its header's macros (None, Bool, Status...), which clash with
// the tests' other headers.
struct _XDisplay;

namespace StandaloneTest
{
/** An X window's id, as Xlib's Window. */
using Window = unsigned long;
/** The product name: the program's window title, its settings file's name and its JACK client name. */
extern const char* const productName;

/** Polls until the condition holds, and tells whether it did. The limit only keeps a hung
    program from hanging the run; nothing waits for a fixed time that assumes a speed.
*/
bool eventually (const std::function<bool()>& condition, double secondsToGiveUp = 90.0);

//==============================================================================
/** A program run in a process of its own, ended with the test: by stop() or the destructor,
    and by the kernel if the test's process dies first (a time-out, a crash).
*/
class ChildProcess
{
public:
    /** Starts arguments[0] (found in PATH if it has no slash) with the other arguments, in this
        process's environment changed by environmentChanges: "NAME=value" sets a variable and
        "NAME" removes it. Its standard output and error go to outputFile if one is given.
    */
    explicit ChildProcess (const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environmentChanges = {},
                           const juce::File& outputFile = {});
    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t getPid() const { return pid; }
    bool isRunning();

    /** The exit code once the process has ended normally, or -1. */
    int exitCode() const;

    /** Sends the signal and waits up to the given time for the end, then ends the process
        with SIGKILL. Tells whether it ended of its own accord after the signal.
    */
    bool stop (int signal, double secondsToWait = 10.0);

    /** Waits for the end; tells whether it came within the given time. */
    bool waitForExit (double secondsToGiveUp = 90.0);

private:
    pid_t pid = 0;
    std::optional<int> exitStatus;
};

/** Runs a program to its end (found in PATH if it has no slash) and tells whether it succeeded. */
bool runTool (const std::vector<std::string>& arguments, const std::vector<std::string>& environmentChanges = {});

/** The environment changes that give the program the home folder, so that its settings file is
    the one in that folder.
*/
std::vector<std::string> homeEnvironment (const juce::File& home);

/** A new, empty folder to be the program's home, or no file if it could not be made. */
juce::File newTemporaryHome (const juce::String& prefix);

/** Writes the picture as a PNG file, in place of any file there, making its folder if need be.
    Tells whether it was written.
*/
bool savePng (const juce::Image& image, const juce::File& file);

//==============================================================================
/** The wrapper's settings file: named after the product, in the framework's Linux settings
    folder under the user's home.
*/
juce::File settingsFileIn (const juce::File& home);
juce::PropertiesFile::Options settingsOptions();

/** Opens the settings file in the home folder (a new one if there is none), lets the change
    edit it and saves it. Tells whether it was saved.
*/
bool updateSettings (const juce::File& home, const std::function<void (juce::PropertiesFile&)>& change);

/** Puts the window at the screen's top right corner, where the wrapper restores it from
    "windowX" and "windowY": away from the centre, where the programs of other tests of a
    parallel run open theirs, so that clicks reach this one. The window, frame included, must
    be no wider than the given width to be wholly on the screen.
*/
void placeWindowTopRight (juce::PropertiesFile& settings, int screenWidth, int windowWidth = 520);

/** Loads the plug-in state that the program saved ("filterState") into the processor; tells
    whether the settings held one.
*/
bool loadSavedState (const juce::File& home, juce::AudioProcessor& processor);

/** The device setup that the framework stores under "audioSetup" once JACK has been chosen in
    the program's audio settings: the JACK device type with the server's own capture and
    playback ports ("system") as input and output device, at the given rate.
*/
std::unique_ptr<juce::XmlElement> jackAudioSetup (double sampleRate = 48000.0);

//==============================================================================
/** The test's own connection to the X server: finds the program's windows, reads their
    pixels and closes them the way a window manager does.
*/
class XConnection
{
public:
    XConnection();
    ~XConnection();

    XConnection (const XConnection&) = delete;
    XConnection& operator= (const XConnection&) = delete;

    bool isOpen() const { return display != nullptr; }

    /** The width of the screen in pixels. */
    int screenWidth();

    /** The shown top-level window with this title that belongs to the given process, if any.
        Only a mapped window counts: the framework may replace a window while it sets it up,
        before it shows the final one.
    */
    std::optional<Window> findWindow (const std::string& title, pid_t pid);

    /** Waits for such a window while the process runs. */
    std::optional<Window> waitForWindow (ChildProcess& program, const std::string& title, double secondsToGiveUp = 90.0);

    /** Where the window is on the screen (empty if it is gone). */
    juce::Rectangle<int> screenBounds (Window window);

    /** The window's pixels as they are on the screen now (an invalid image if it is gone). */
    juce::Image capture (Window window);

    /** Asks the window to close, as a window manager does when the user closes it. */
    void requestClose (Window window);

    /** Asks the window to close and waits for the program to end; tells whether it did. */
    bool closeAndWait (ChildProcess& program, Window window, double secondsToGiveUp = 90.0);

    /** Sends the window an event that it ignores. The framework reads X events only when its
        connection has news, so an event that Xlib queued during one of the program's own
        round trips would otherwise wait for the next event, which never comes under a bare
        X server.
    */
    void wake (Window window);

private:
    void sendClientMessage (Window window, const char* type, long data);
    bool isViewable (Window window);
    std::string readProperty (Window window, const char* property, bool utf8Text);
    pid_t windowPid (Window window);

    _XDisplay* display;
};

//==============================================================================
/** The editor's panel: 480 by 480 units, drawn in the window at side / 480 pixels a unit. */
struct EditorPlacement
{
    juce::Point<int> origin;
    int side = 480;

    /** Where a point of the 480 by 480 panel lands in the window. */
    juce::Point<int> toWindow (juce::Point<int> panelPoint) const;
};

/** Finds the editor of the given side in a picture of the window: an area with background
    corners and the REC button's box and outline where the panel puts them.
*/
std::optional<EditorPlacement> findEditor (const juce::Image& image, int side = 480);

/** The panel's eight transport buttons: caption and top-left corner, 110 by 110 units each. */
struct TransportButton
{
    const char* caption;
    juce::Point<int> topLeft;
};

extern const TransportButton transportButtons[8];
const TransportButton& transportButton (const juce::String& caption);

/** The colour of a button's status-light outline (at its left edge, half way down) in a
    picture of the window.
*/
juce::Colour lightOutline (const juce::Image& image, const EditorPlacement& editor, const juce::String& caption);

/** The outline's colours with the light off and fully on. */
constexpr juce::uint32 unlitOutline = 0xff4f4f4f;
constexpr juce::uint32 litOutline = 0xffb4b4b4;

/** The program's window as a person uses it: its editor found in its pixels, its buttons
    pressed and released with the mouse through the X server (xdotool's XTest input, which
    the framework takes as real input).
*/
class ProgramWindow
{
public:
    ProgramWindow (XConnection& connection, Window window, std::string xdotool, int editorSide = 480);

    /** Captures the window until it shows the editor; tells whether it did. */
    bool waitForEditor (double secondsToGiveUp = 90.0);

    /** Puts the pointer on the button and holds the left mouse button down. */
    bool pressButton (const juce::String& caption);
    bool releaseButton();

    /** Waits until the button's status light shows as lit (or as unlit). */
    bool waitForLight (const juce::String& caption, bool lit, double secondsToGiveUp = 30.0);

    /** Clicks into the window at a point of its own. */
    bool clickAt (juce::Point<int> windowPoint);

    /** Presses the key or keys (xdotool's names) with the window's keyboard focus as it is. */
    bool pressKeys (const std::vector<std::string>& keys);

    Window getWindow() const { return window; }

private:
    XConnection& x;
    Window window;
    std::string xdotool;
    int editorSide;
    std::optional<EditorPlacement> editor;
};
} // namespace StandaloneTest
