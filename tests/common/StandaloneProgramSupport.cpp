/*
 * Lets tests run the stand-alone program and drive it as a person would. ChildProcess forks and
 * execs it under a changed environment and reaps it with waitpid, and the settings helpers prepare
 * the home folder and settings file it reads at start. XConnection then finds its top-level window
 * by process id and title, captures the window's screen pixels and sends it client messages.
 * ProgramWindow joins these: waitForEditor locates the panel in a capture, and only after it
 * succeeds do pressButton and waitForLight map panel units to window pixels for xdotool clicks and
 * outline-colour checks. eventually is the polling loop they all share.
 */
#include "StandaloneProgramSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace StandaloneTest
{
const char* const productName = "Harrowmere Looper Demo";

// The condition is checked before the deadline, so one already true returns at once, and a limit
// of zero or less still allows exactly one check; otherwise it is polled every 20 ms.
bool eventually (const std::function<bool()>& condition, double secondsToGiveUp)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double> (secondsToGiveUp);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}

//==============================================================================
namespace
{
    // The text before the first '=', or the whole entry if it has none, so a bare "NAME" removal
    // matches the same variable as "NAME=value".
    std::string variableName (const std::string& entry) { return entry.substr (0, entry.find ('=')); }

    // Copies environ without any variable that a change names, then appends each change that has a
    // value. Example: environ {HOME=/a, PATH=/b} with changes {"HOME=/t", "XDG_CONFIG_HOME"} gives
    // {PATH=/b, HOME=/t}.
    std::vector<std::string> changedEnvironment (const std::vector<std::string>& changes)
    {
        std::vector<std::string> variables;

        for (auto** v = environ; *v != nullptr; ++v)
        {
            const std::string entry (*v);
            const auto name = variableName (entry);
            const auto changed = std::any_of (changes.begin(), changes.end(), [&] (const std::string& c)
                                              { return variableName (c) == name; });

            if (! changed)
                variables.push_back (entry);
        }

        for (const auto& c : changes)
            if (c.find ('=') != std::string::npos)
                variables.push_back (c);

        return variables;
    }

    /** The program's path: as given if it has a slash, else the first match in PATH. */
    std::string findProgram (const std::string& name)
    {
        if (name.find ('/') != std::string::npos)
            return name;

        const auto* path = std::getenv ("PATH");

        // With PATH unset there are no folders, so the name falls through unchanged.
        for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "", ":", ""))
            if (const auto candidate = juce::File (folder).getChildFile (name); candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate.getFullPathName().toStdString();

        // Not found: returned as given, so execve fails in the child and it exits with 127.
        return name;
    }

    // The pointers point into the strings' own buffers, so the strings must stay alive and
    // unresized until execve; the final null ends the array as execve requires.
    std::vector<char*> pointersTo (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;

        for (auto& s : strings)
            pointers.push_back (s.data());

        pointers.push_back (nullptr);
        return pointers;
    }
} // namespace

ChildProcess::ChildProcess (const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environmentChanges,
                            const juce::File& outputFile)
{
    // No program: pid stays 0, so started() is false and the destructor's stop() has nothing to
    // do.
    if (arguments.empty())
        return;

    // Everything the child needs is made before the fork: between fork and exec it may only
    // make calls that are safe in a copy of a process with other threads.
    auto argumentStrings = arguments;
    auto variables = changedEnvironment (environmentChanges);
    auto argv = pointersTo (argumentStrings);
    auto envp = pointersTo (variables);
    // Resolved before the fork because searching PATH allocates.
    const auto program = findProgram (arguments[0]);
    // An empty path means the child keeps the test's own standard output and error.
    const auto output = outputFile == juce::File() ? std::string() : outputFile.getFullPathName().toStdString();
    // Taken before the fork so the child can tell whether the parent still lives.
    const auto parent = getpid();

    pid = fork();

    if (pid == 0)
    {
        // Ended by the kernel when the test's process ends, however it ends.
        prctl (PR_SET_PDEATHSIG, SIGKILL);

        // If the parent died before prctl ran, the death signal will never come; the child then
        // has another parent and exits at once.
        if (getppid() != parent)
            _exit (127);

        if (! output.empty())
        {
            // O_APPEND adds to an existing log. If opening fails, the child keeps its inherited
            // outputs.
            const auto fd = open (output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);

            if (fd >= 0)
            {
                dup2 (fd, STDOUT_FILENO);
                dup2 (fd, STDERR_FILENO);
                close (fd);
            }
        }

        execve (program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; _exit skips the atexit handlers and stdio buffers copied
        // from the parent, and 127 reads as failure to runTool.
        _exit (127);
    }

    // A failed fork leaves pid 0, so started() is false.
    if (pid < 0)
        pid = 0;
}

ChildProcess::~ChildProcess()
{
    // SIGTERM, then SIGKILL after 5 seconds; either way the child is reaped.
    stop (SIGTERM, 5.0);
}

bool ChildProcess::isRunning()
{
    // Once a status is stored the pid has been reaped and may belong to another process, so
    // waitpid is not called on it again.
    if (pid == 0 || exitStatus)
        return false;

    int status = 0;

    // With WNOHANG this returns the pid only once the child has ended; 0 means it still runs.
    if (waitpid (pid, &status, WNOHANG) == pid)
    {
        exitStatus = status;
        return false;
    }

    return true;
}

int ChildProcess::exitCode() const
{
    // -1 both while the status is unknown and when a signal ended the process.
    return exitStatus && WIFEXITED (*exitStatus) ? WEXITSTATUS (*exitStatus) : -1;
}

bool ChildProcess::waitForExit (double secondsToGiveUp)
{
    // Short polls at first: most tools end within milliseconds.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double> (secondsToGiveUp);
    // The pause doubles from 1 ms (1, 2, 4, ... 32) and then stays at 50 ms.
    auto pause = std::chrono::milliseconds (1);

    while (isRunning())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;

        std::this_thread::sleep_for (pause);
        pause = std::min (pause * 2, std::chrono::milliseconds (50));
    }

    return true;
}

bool ChildProcess::stop (int signal, double secondsToWait)
{
    // A process that has already ended, or never started, counts as stopped.
    if (! isRunning())
        return true;

    kill (pid, signal);

    if (waitForExit (secondsToWait))
        return true;

    // SIGKILL cannot be caught, so the blocking waitpid below returns once the child is gone and
    // reaps it.
    kill (pid, SIGKILL);
    int status = 0;

    if (waitpid (pid, &status, 0) == pid)
        exitStatus = status;

    return false;
}

bool runTool (const std::vector<std::string>& arguments, const std::vector<std::string>& environmentChanges)
{
    ChildProcess tool (arguments, environmentChanges);
    // If the tool overruns the default 90 seconds, its destructor stops it when this returns.
    return tool.started() && tool.waitForExit() && tool.exitCode() == 0;
}

std::vector<std::string> homeEnvironment (const juce::File& home)
{
    // XDG_CONFIG_HOME has no '=', so it is removed from the child's environment; the config folder
    // then defaults to .config under HOME, where settingsFileIn looks.
    return { "HOME=" + home.getFullPathName().toStdString(), "XDG_CONFIG_HOME" };
}

juce::File newTemporaryHome (const juce::String& prefix)
{
    // The process id in the name keeps the folders of parallel test processes apart, and
    // getNonexistentChildFile picks a name not yet taken.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix + juce::String (getpid()), "");
    return home.createDirectory() ? home : juce::File();
}

bool savePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // Deleted first because FileOutputStream appends to an existing file.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return image.isValid() && out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

//==============================================================================
juce::File settingsFileIn (const juce::File& home)
{
    // The same file that settingsOptions names, with the product name and ".settings" suffix,
    // placed in .config.
    return home.getChildFile (".config").getChildFile (juce::String (productName) + ".settings");
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = productName;
    options.filenameSuffix = ".settings";
    return options;
}

bool updateSettings (const juce::File& home, const std::function<void (juce::PropertiesFile&)>& change)
{
    const auto file = settingsFileIn (home);

    if (! file.getParentDirectory().createDirectory())
        return false;

    // Reads the file if it exists, else starts empty; save() writes the whole set back.
    juce::PropertiesFile settings (file, settingsOptions());
    change (settings);
    return settings.save();
}

void placeWindowTopRight (juce::PropertiesFile& settings, int screenWidth, int windowWidth)
{
    // Example: screen 1920, width 520 gives windowX 1400; a window wider than the screen is put at
    // 0.
    settings.setValue ("windowX", juce::jmax (0, screenWidth - windowWidth));
    settings.setValue ("windowY", juce::var (0));
}

bool loadSavedState (const juce::File& home, juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    const juce::PropertiesFile settings (settingsFileIn (home), settingsOptions());

    // A missing key reads as an empty string, which decodes to no bytes, so the size test rejects
    // it.
    if (! state.fromBase64Encoding (settings.getValue ("filterState")) || state.getSize() == 0)
        return false;

    processor.setStateInformation (state.getData(), (int) state.getSize());
    return true;
}

std::unique_ptr<juce::XmlElement> jackAudioSetup (double sampleRate)
{
    auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    setup->setAttribute ("deviceType", "JACK");
    setup->setAttribute ("audioOutputDeviceName", "system");
    setup->setAttribute ("audioInputDeviceName", "system");
    setup->setAttribute ("audioDeviceRate", sampleRate);
    return setup;
}

//==============================================================================
namespace
{
    // Returning 0 lets Xlib carry on after errors such as a vanished window, so the call reports
    // failure through its return value instead of ending the test.
    int ignoreXErrors (Display*, XErrorEvent*) { return 0; } // windows may vanish while we look

    // Counts the mask's trailing zero bits, the shift that brings its channel down to the low
    // byte: 0x00ff0000 gives 16; a zero mask gives 0.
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
} // namespace

XConnection::XConnection()
    : display (XOpenDisplay (nullptr))
{
    // The handler is process-wide, set anew by each connection.
    XSetErrorHandler (ignoreXErrors);

    // A desktop's window manager creates these atoms. The framework only takes part in
    // the protocols whose atoms it finds, so without them, under a bare X server, it
    // would never learn that its window is being closed.
    if (display != nullptr)
        for (auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE" })
            XInternAtom (display, name, False);
}

XConnection::~XConnection()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

int XConnection::screenWidth()
{
    // Needs an open display, as do the other members that use it.
    return DisplayWidth (display, DefaultScreen (display));
}

std::optional<Window> XConnection::findWindow (const std::string& title, pid_t pid)
{
    Window root = DefaultRootWindow (display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;

    // Only direct children of the root are examined.
    if (XQueryTree (display, root, &root, &parent, &children, &count) == 0)
        return {};

    // The cheapest test comes first, so the title is read only for the process's own windows; the
    // first window to pass all three ends the search.
    for (unsigned int i = 0; i < count && ! found; ++i)
        if (windowPid (children[i]) == pid && readProperty (children[i], "WM_NAME", true) == title && isViewable (children[i]))
            found = children[i];

    if (children != nullptr)
        XFree (children);

    return found;
}

std::optional<Window> XConnection::waitForWindow (ChildProcess& program, const std::string& title, double secondsToGiveUp)
{
    std::optional<Window> window;
    // True once the program has ended, so waitForWindow gives up early and returns nothing; the
    // assignment's result converts to true only when a window was found.
    eventually ([&]
                { return ! program.isRunning() || (window = findWindow (title, program.getPid())); },
                secondsToGiveUp);
    return window;
}

juce::Rectangle<int> XConnection::screenBounds (Window window)
{
    XWindowAttributes attributes {};
    int left = 0, top = 0;
    Window child = 0;

    // XTranslateCoordinates gives the window's origin in root coordinates, whatever frames hold
    // it.
    if (XGetWindowAttributes (display, window, &attributes) == 0
        || XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &left, &top, &child) == 0)
        return {};

    return { left, top, attributes.width, attributes.height };
}

juce::Image XConnection::capture (Window window)
{
    // Read from the screen where the window is, as a person sees it: a window that reaches
    // past the screen's edge cannot be read itself. What lies off the screen stays black.
    const auto root = DefaultRootWindow (display);
    const auto bounds = screenBounds (window);
    XWindowAttributes rootAttributes {};

    if (bounds.isEmpty() || XGetWindowAttributes (display, root, &rootAttributes) == 0)
        return {};

    // Example: bounds (1500, 10, 520, 500) on a 1920 by 1080 screen gives onScreen (1500, 10, 420,
    // 500); columns 420 to 519 of the picture stay black.
    const auto onScreen = bounds.getIntersection ({ 0, 0, rootAttributes.width, rootAttributes.height });

    if (onScreen.isEmpty())
        return {};

    auto* xImage = XGetImage (display, root, onScreen.getX(), onScreen.getY(), (unsigned) onScreen.getWidth(), (unsigned) onScreen.getHeight(), AllPlanes, ZPixmap);

    if (xImage == nullptr)
        return {};

    // Sized to the whole window and cleared, so parts off the screen stay black.
    juce::Image image (juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), true, juce::SoftwareImageType());
    const int rs = shiftOf (xImage->red_mask), gs = shiftOf (xImage->green_mask), bs = shiftOf (xImage->blue_mask);

    {
        // Scoped so the bitmap data is released before the image is returned.
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < onScreen.getHeight(); ++y)
        {
            for (int x = 0; x < onScreen.getWidth(); ++x)
            {
                const auto p = XGetPixel (xImage, x, y);
                // Each pixel lands at its offset inside the window: (onScreen.x - bounds.x + x,
                // onScreen.y - bounds.y + y).
                pixels.setPixelColour (onScreen.getX() - bounds.getX() + x, onScreen.getY() - bounds.getY() + y, juce::Colour ((juce::uint8) ((p & xImage->red_mask) >> rs), (juce::uint8) ((p & xImage->green_mask) >> gs), (juce::uint8) ((p & xImage->blue_mask) >> bs)));
            }
        }
    }

    XDestroyImage (xImage);
    return image;
}

void XConnection::requestClose (Window window)
{
    sendClientMessage (window, "WM_PROTOCOLS", (long) XInternAtom (display, "WM_DELETE_WINDOW", False));
}

bool XConnection::closeAndWait (ChildProcess& program, Window window, double secondsToGiveUp)
{
    requestClose (window);

    // The close message may sit in the program's queue, so each poll while the program runs sends
    // a wake.
    return eventually ([&]
                       {
                           if (! program.isRunning())
                               return true;

                           wake (window);
                           return false; },
                       secondsToGiveUp);
}

void XConnection::wake (Window window)
{
    // The atom is created on first use, since XInternAtom is called with False.
    sendClientMessage (window, "HARROWMERE_TEST_WAKE", 0);
}

void XConnection::sendClientMessage (Window window, const char* type, long data)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = data;
    // The second data word carries the timestamp, as the protocol message expects.
    event.xclient.data.l[1] = CurrentTime;

    // With no event mask and no propagation, the event goes to the client that created the window.
    XSendEvent (display, window, False, NoEventMask, &event);
    // Flushed so the message leaves now rather than waiting in Xlib's buffer.
    XFlush (display);
}

bool XConnection::isViewable (Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::string XConnection::readProperty (Window window, const char* property, bool utf8Text)
{
    // The framework writes the title as UTF-8, which XFetchName does not read: text is read
    // as bytes of any type; anything else as one 32-bit cardinal.
    const auto wantedType = utf8Text ? (Atom) AnyPropertyType : XA_CARDINAL;
    const auto wantedFormat = utf8Text ? 8 : 32;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string value;

    // Reads at most 1024 32-bit units and leaves the property in place; a longer title is cut
    // short.
    if (XGetWindowProperty (display, window, XInternAtom (display, property, False), 0, 1024, False, wantedType, &type, &format, &items, &remaining, &data) == Success
        && data != nullptr)
    {
        // A property of another format reads as an empty string.
        if (format == wantedFormat)
            value.assign (reinterpret_cast<const char*> (data), format == 32 ? items * sizeof (long) : items);

        XFree (data);
    }

    return value;
}

pid_t XConnection::windowPid (Window window)
{
    const auto value = readProperty (window, "_NET_WM_PID", false);
    long pid = 0;

    // Anything but exactly one value, a missing property included, gives 0, which matches no
    // started child.
    if (value.size() == sizeof (pid))
        std::memcpy (&pid, value.data(), sizeof (pid));

    return (pid_t) pid;
}

//==============================================================================
namespace
{
    constexpr int panelSide = 480;
    constexpr juce::uint32 background = 0xff101010;
} // namespace

juce::Point<int> EditorPlacement::toWindow (juce::Point<int> panelPoint) const
{
    // Integer scaling: with side 600 the panel point (240, 240) lands at origin + (300, 300);
    // remainders are truncated.
    return origin + juce::Point<int> (panelPoint.x * side / panelSide, panelPoint.y * side / panelSide);
}

std::optional<EditorPlacement> findEditor (const juce::Image& image, int side)
{
    if (! image.isValid())
        return {};

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    // Tries every top-left where the square fits, row by row, and returns the first match; each
    // candidate stops at its first failing probe.
    for (int y = 0; y + side <= image.getHeight(); ++y)
    {
        for (int x = 0; x + side <= image.getWidth(); ++x)
        {
            const EditorPlacement candidate { { x, y }, side };
            const auto is = [&] (juce::Point<int> panelPoint, juce::uint32 argb)
            {
                const auto p = candidate.toWindow (panelPoint);
                return pixels.getPixelColour (p.x, p.y).getARGB() == argb;
            };
            // 479, so the four corner probes stay inside the square.
            const auto last = panelSide - 1;

            if (is ({ 0, 0 }, background) && is ({ last, 0 }, background) && is ({ 0, last }, background) && is ({ last, last }, background)
                && is ({ 30, 120 }, unlitOutline) && is ({ 50, 90 }, 0xff1b1b1b))
                return candidate;
        }
    }

    return {};
}

const TransportButton transportButtons[8] {
    { "REC", { 20, 65 } },
    { "OVER", { 130, 65 } },
    { "MULT", { 240, 65 } },
    { "TRIG", { 350, 65 } },
    { "MUTE", { 20, 175 } },
    { "RESET", { 130, 175 } },
    { "UNDO", { 240, 175 } },
    { "REDO", { 350, 175 } },
};

const TransportButton& transportButton (const juce::String& caption)
{
    for (const auto& b : transportButtons)
        if (caption == b.caption)
            return b;

    // An unknown caption trips the assertion in debug builds and falls back to the first button
    // otherwise.
    jassertfalse;
    return transportButtons[0];
}

juce::Colour lightOutline (const juce::Image& image, const EditorPlacement& editor, const juce::String& caption)
{
    // The left edge, half way down the 110-unit box: REC gives (20, 65) + (10, 55) = (30, 120),
    // the point findEditor probes.
    const auto p = editor.toWindow (transportButton (caption).topLeft + juce::Point<int> (10, 55));
    // An invalid capture gives transparent black, which matches neither outline colour.
    return image.isValid() ? image.getPixelAt (p.x, p.y) : juce::Colour();
}

//==============================================================================
ProgramWindow::ProgramWindow (XConnection& connection, Window w, std::string xdotoolProgram, int side)
    : x (connection)
    , window (w)
    , xdotool (std::move (xdotoolProgram))
    , editorSide (side)
{
}

bool ProgramWindow::waitForEditor (double secondsToGiveUp)
{
    // Woken at each look: an expose event that Xlib has queued, after a dialog over the window
    // has closed say, would otherwise wait for the program's next event.
    return eventually ([this]
                       {
                           x.wake (window);
                           // Each attempt replaces the stored editor, so a failed capture leaves
                           // it empty.
                           return (editor = findEditor (x.capture (window), editorSide)).has_value(); },
                       secondsToGiveUp);
}

bool ProgramWindow::pressButton (const juce::String& caption)
{
    if (! editor)
        return false;

    // (55, 55) is the middle of the 110-unit box.
    const auto centre = editor->toWindow (transportButton (caption).topLeft + juce::Point<int> (55, 55));
    // With --window the coordinates are relative to the window; the button stays held until
    // releaseButton.
    return runTool ({ xdotool, "mousemove", "--window", std::to_string (window), std::to_string (centre.x), std::to_string (centre.y), "mousedown", "1" });
}

bool ProgramWindow::releaseButton()
{
    // Releases wherever the pointer now is.
    return runTool ({ xdotool, "mouseup", "1" });
}

bool ProgramWindow::waitForLight (const juce::String& caption, bool lit, double secondsToGiveUp)
{
    const auto wanted = lit ? litOutline : unlitOutline;

    // Without a found editor this returns false at once; the colour must match exactly, so any
    // other shade does not count.
    return editor && eventually ([&]
                                 {
                                     x.wake (window);
                                     return lightOutline (x.capture (window), *editor, caption).getARGB() == wanted; },
                                 secondsToGiveUp);
}

bool ProgramWindow::clickAt (juce::Point<int> windowPoint)
{
    return runTool ({ xdotool, "mousemove", "--window", std::to_string (window), std::to_string (windowPoint.x), std::to_string (windowPoint.y), "click", "1" });
}

bool ProgramWindow::pressKeys (const std::vector<std::string>& keys)
{
    // The keys follow the window argument, each as its own argument to xdotool.
    std::vector<std::string> arguments { xdotool, "key", "--window", std::to_string (window) };
    arguments.insert (arguments.end(), keys.begin(), keys.end());
    return runTool (arguments);
}
} // namespace StandaloneTest
