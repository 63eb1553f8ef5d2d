// A small CLAP host of the project's own, built on the CLAP ABI headers alone. Cross-built
// for Windows it runs under Wine; it builds natively as well.
//
//   harrowmere_clap_host <.clap file>
//
// Checks the entry and the factory's descriptor, records a phrase through parameter events
// and hears it back as a loop, and round-trips the state in chunks. On Windows it also
// embeds the editor in a window of its own, resizes it at 1:1 and destroys it. Prints each
// check; exits 0 when all pass, 1 otherwise.

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>
#include <clap/stream.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
    #include <windows.h>
#else
    #include <dlfcn.h>
#endif

namespace
{
constexpr double sampleRate = 44100.0;
constexpr uint32_t blockSize = 512;
constexpr double pi = 3.14159265358979323846;

int failures = 0;

void check (bool condition, const std::string& what)
{
    std::printf ("%s%s\n", condition ? "ok:   " : "FAIL: ", what.c_str());
    std::fflush (stdout);
    if (! condition)
        ++failures;
}

// Returns the plug-in's exported clap_entry table, or nullptr when the library fails to load or
// lacks the symbol. The shown code never unloads the module, so the table stays valid for the rest
// of the run.
const clap_plugin_entry_t* loadEntry (const char* path)
{
#ifdef _WIN32
    // The tests pass the build tree's paths, which Wine shows under drive Z:.
    std::string windowsPath = path;
    // Example: "/build/x.clap" becomes "Z:\build\x.clap". Relative paths and paths that already
    // have a drive pass through unchanged.
    if (! windowsPath.empty() && windowsPath[0] == '/')
    {
        std::replace (windowsPath.begin(), windowsPath.end(), '/', '\\');
        windowsPath = "Z:" + windowsPath;
    }
    auto module = LoadLibraryA (windowsPath.c_str());
    if (module == nullptr)
        return nullptr;
    return reinterpret_cast<const clap_plugin_entry_t*> (GetProcAddress (module, "clap_entry"));
#else
    // RTLD_NOW resolves every symbol at load time, so an unresolved import fails here instead of
    // partway through the checks.
    auto* module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return nullptr;
    return static_cast<const clap_plugin_entry_t*> (dlsym (module, "clap_entry"));
#endif
}

// A chirp: the phase term is 2π·(220 + 200t)·t, so at sample 44100 (t = 1) the factor is 420. The
// amplitude 0.5 gives an RMS of about 0.354, comfortably above the 0.2 the loop check asks for.
float phraseSample (int i)
{
    const auto t = (double) i / sampleRate;
    return (float) (0.5 * std::sin (2.0 * pi * (220.0 + 200.0 * t) * t));
}

// For each lag in [-maxLag, maxLag], computes the normalised correlation xy/√(xx·yy) of phrase[i]
// against heard[i + lag] for i in [maxLag, size - maxLag). It needs heard at least as long as
// phrase. Example: phrase of 19968 samples with maxLag 512 gives n = 18944, so i runs 512..19455.
// Best starts at 0, so negative correlations never win. A phrase no longer than 2·maxLag gives n ≤
// 0 and a result of 0.
double bestCorrelation (const std::vector<float>& heard, const std::vector<float>& phrase, int maxLag)
{
    double best = 0.0;
    const auto n = (int) phrase.size() - 2 * maxLag;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double xy = 0, xx = 0, yy = 0;
        for (int i = maxLag; i < maxLag + n; ++i)
        {
            const auto x = (double) phrase[(size_t) i];
            const auto y = (double) heard[(size_t) (i + lag)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // A silent window on either side would divide by zero, so that lag is skipped.
        if (xx > 0 && yy > 0)
            best = std::max (best, xy / std::sqrt (xx * yy));
    }
    return best;
}

//==============================================================================
// The host: one thread, which is the main thread except while it runs process().
struct Host
{
    // host_data points back at this Host. The object must therefore stay at one address while the
    // plug-in holds the host pointer.
    clap_host_t host {};
    clap_host_thread_check_t threadCheck {};
    std::thread::id mainThread = std::this_thread::get_id();
    // Set around process(), start_processing() and stop_processing(). During those spans,
    // is_main_thread reports false and is_audio_thread reports true, even though the OS thread is
    // the same.
    bool inProcess = false;
    bool callbackRequested = false;

    Host()
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "Harrowmere test host";
        host.vendor = "Harrowmere";
        host.url = "";
        host.version = "0.0.1";
        // Only the thread-check extension is offered. Any other id yields nullptr.
        host.get_extension = [] (const clap_host_t* h, const char* id) -> const void*
        {
            auto* self = static_cast<Host*> (h->host_data);
            return std::strcmp (id, CLAP_EXT_THREAD_CHECK) == 0 ? &self->threadCheck : nullptr;
        };
        // Restart and process requests are accepted and ignored.
        host.request_restart = [] (const clap_host_t*) {};
        host.request_process = [] (const clap_host_t*) {};
        host.request_callback = [] (const clap_host_t* h)
        { static_cast<Host*> (h->host_data)->callbackRequested = true; };

        threadCheck.is_main_thread = [] (const clap_host_t* h)
        {
            auto* self = static_cast<Host*> (h->host_data);
            // The test runs on a single thread, so the inProcess flag is what separates "main"
            // from "audio" here.
            return std::this_thread::get_id() == self->mainThread && ! self->inProcess;
        };
        threadCheck.is_audio_thread = [] (const clap_host_t* h)
        { return static_cast<Host*> (h->host_data)->inProcess; };
    }
};

// Adapts a vector of parameter-value events to the CLAP input list. ctx is this, so the object
// must not be copied or moved once the list has been handed to the plug-in.
struct InputEvents
{
    clap_input_events_t list {};
    std::vector<clap_event_param_value_t> events;

    InputEvents()
    {
        list.ctx = this;
        list.size = [] (const clap_input_events_t* l)
        { return (uint32_t) static_cast<InputEvents*> (l->ctx)->events.size(); };
        list.get = [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t*
        {
            // There is no bounds check. This relies on the plug-in asking only for i < size().
            return &static_cast<InputEvents*> (l->ctx)->events[i].header;
        };
    }

    // Queues a value change at time 0, which is the start of the next processed block. The -1
    // fields are CLAP wildcards for note, port, channel and key. The cookie is passed through from
    // the parameter's info.
    void add (const clap_param_info_t& info, double value)
    {
        clap_event_param_value_t e {};
        e.header.size = sizeof (e);
        e.header.time = 0;
        e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        e.header.type = CLAP_EVENT_PARAM_VALUE;
        e.param_id = info.id;
        e.cookie = info.cookie;
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        events.push_back (e);
    }
};

struct OutputEvents
{
    clap_output_events_t list {};
    OutputEvents()
    {
        list.ctx = this;
        // Every output event is accepted and discarded.
        list.try_push = [] (const clap_output_events_t*, const clap_event_header_t*)
        { return true; };
    }
};

/** Runs blocks in place through the plug-in. */
struct Runner
{
    Host& host;
    const clap_plugin_t& plugin;
    // The same pair of buffers serves as both input and output. The plug-in therefore processes in
    // place, and whatever is left in `left` after process() is its output.
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
    InputEvents pending;
    // Running sample count since the Runner was made. It is passed as steady_time and used to
    // index the input function.
    int64_t position = 0;

    Runner (Host& h, const clap_plugin_t& p)
        : host (h)
        , plugin (p)
    {
    }

    // Feeds both channels with input(absolute sample index) and returns the concatenated
    // left-channel output, blocks × 512 samples.
    template <typename Input>
    std::vector<float> run (int blocks, Input input)
    {
        std::vector<float> heard;
        for (int b = 0; b < blocks; ++b)
        {
            for (uint32_t i = 0; i < blockSize; ++i)
                left[i] = right[i] = input ((int) (position + i));

            float* channels[2] = { left.data(), right.data() };
            clap_audio_buffer_t buffer {};
            buffer.data32 = channels;
            buffer.channel_count = 2;
            OutputEvents out;
            clap_process_t process {};
            process.steady_time = position;
            process.frames_count = blockSize;
            process.audio_inputs = &buffer;
            process.audio_outputs = &buffer;
            process.audio_inputs_count = 1;
            process.audio_outputs_count = 1;
            // Events queued before run() reach only the first block of that call. They are cleared
            // right after it.
            process.in_events = &pending.list;
            process.out_events = &out.list;

            host.inProcess = true;
            plugin.process (&plugin, &process);
            host.inProcess = false;
            // Clearing here keeps later blocks from re-applying the same parameter changes.
            pending.events.clear();

            heard.insert (heard.end(), left.begin(), left.end());
            position += blockSize;
        }
        return heard;
    }
};

// Out appends every write. In returns at most `chunk` bytes per call and 0 at the end. Example: 10
// stored bytes with chunk 4 are read as 4, 4, 2, then 0. This lets the tests exercise a plug-in
// that must loop over short reads.
struct MemoryStream
{
    std::vector<uint8_t> bytes;
    size_t readPosition = 0;
    size_t chunk = 4096;

    clap_ostream_t out { this, [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
                         {
                             auto* self = static_cast<MemoryStream*> (s->ctx);
                             auto* p = static_cast<const uint8_t*> (data);
                             self->bytes.insert (self->bytes.end(), p, p + size);
                             return (int64_t) size;
                         } };
    clap_istream_t in { this, [] (const clap_istream_t* s, void* data, uint64_t size) -> int64_t
                        {
                            auto* self = static_cast<MemoryStream*> (s->ctx);
                            // The read size is the smallest of the request, the chunk size and the
                            // bytes remaining.
                            const auto n = std::min ({ (size_t) size, self->chunk, self->bytes.size() - self->readPosition });
                            std::memcpy (data, self->bytes.data() + self->readPosition, n);
                            self->readPosition += n;
                            return (int64_t) n;
                        } };
};

// Returns the first info with that exact name, as a pointer into the vector, or nullptr if there
// is none.
const clap_param_info_t* parameterNamed (const std::vector<clap_param_info_t>& infos, const char* name)
{
    for (auto& info : infos)
        if (std::strcmp (info.name, name) == 0)
            return &info;
    return nullptr;
}

// The plain value of a stepped parameter whose text is the given choice.
bool choiceValue (const clap_plugin_t& plugin, const clap_plugin_params_t& params, const clap_param_info_t& info, const char* choice, double& value)
{
    // Walks the range in whole steps and asks for each value's text, stopping at the first exact
    // match. Example: a range of 0..2 tries 0, 1 and 2.
    for (auto v = info.min_value; v <= info.max_value; v += 1.0)
    {
        char text[CLAP_NAME_SIZE] {};
        if (params.value_to_text (&plugin, info.id, v, text, sizeof (text)) && std::strcmp (text, choice) == 0)
        {
            value = v;
            return true;
        }
    }
    return false;
}

// The order is init, extensions, parameter list, activate, start_processing, recording and
// playback, state round trips, stop_processing, deactivate. Failed prerequisites return early.
void testPlugin (const clap_plugin_t& plugin, Host& host)
{
    check (plugin.init (&plugin), "init");
    auto* params = static_cast<const clap_plugin_params_t*> (plugin.get_extension (&plugin, CLAP_EXT_PARAMS));
    auto* state = static_cast<const clap_plugin_state_t*> (plugin.get_extension (&plugin, CLAP_EXT_STATE));
    check (params != nullptr && state != nullptr, "params and state extensions");
    if (params == nullptr || state == nullptr)
        return;

    std::vector<clap_param_info_t> infos (params->count (&plugin));
    std::string names;
    for (uint32_t i = 0; i < infos.size(); ++i)
    {
        params->get_info (&plugin, i, &infos[i]);
        names += (i > 0 ? ", " : "") + std::string (infos[i].name);
    }
    // Both the names and their order are checked, as one joined string.
    check (names == "Record, Overdub, Multiply, Trigger, Undo, Redo, Mute, Reset, Feedback, Level, Push Mode, Mix Mode",
           "parameters in order: " + names);

    auto* record = parameterNamed (infos, "Record");
    auto* pushMode = parameterNamed (infos, "Push Mode");
    auto* mixMode = parameterNamed (infos, "Mix Mode");
    auto* feedback = parameterNamed (infos, "Feedback");
    double toggle = 0, gate = 0;
    // Short-circuiting ensures choiceValue is only called once all four pointers are non-null.
    const auto found = record != nullptr && pushMode != nullptr && mixMode != nullptr && feedback != nullptr
                       && choiceValue (plugin, *params, *pushMode, "Toggle", toggle)
                       && choiceValue (plugin, *params, *mixMode, "Gate", gate);
    check (found, "the parameters and choices the loop test needs");
    if (! found)
        return;

    check (plugin.activate (&plugin, sampleRate, 1, blockSize), "activate at 44100 Hz, 512 samples");
    host.inProcess = true; // start and stop run on the audio thread
    check (plugin.start_processing (&plugin), "start processing");
    host.inProcess = false;

    Runner runner (host, plugin);
    const auto silence = [] (int)
    { return 0.0f; };
    // Both modes are applied at the start of the first of two silent blocks, before any recording.
    runner.pending.add (*pushMode, toggle);
    runner.pending.add (*mixMode, gate);
    runner.run (2, silence);

    // 40 blocks of 512 samples is 20480 samples, about 0.46 s.
    constexpr int phraseBlocks = 40;
    // After the two silent blocks this is 1024. The phrase lambda subtracts it, so phraseSample(0)
    // lands on the first recorded block.
    const auto phraseStart = (int) runner.position;
    const auto phrase = [phraseStart] (int i)
    { return phraseSample (i - phraseStart); };
    // Press, release one block later, then a second press at phrase block 39. The final release is
    // delivered with the first silent block.
    runner.pending.add (*record, 1.0);
    runner.run (1, phrase);
    runner.pending.add (*record, 0.0);
    runner.run (phraseBlocks - 2, phrase);
    runner.pending.add (*record, 1.0);
    runner.run (1, phrase);
    runner.pending.add (*record, 0.0);

    // 80 blocks give 40960 samples, which covers two loop lengths (39936).
    const auto heard = runner.run (2 * phraseBlocks, silence);
    // Assumes the take spans the two presses, 39 blocks apart: 39 × 512 = 19968 samples.
    const auto loopLength = (phraseBlocks - 1) * (int) blockSize;
    double energy = 0;
    for (auto s : heard)
        energy += (double) s * s;
    const auto rms = std::sqrt (energy / (double) heard.size());
    check (rms > 0.2, "the loop plays with silence at the input (rms " + std::to_string (rms) + ")");

    // The two passes have equal length, so every heard[i + lag] index in bestCorrelation stays in
    // range. A lag of up to one block tolerates an offset in where the loop restarts.
    const std::vector<float> firstPass (heard.begin(), heard.begin() + loopLength);
    const std::vector<float> secondPass (heard.begin() + loopLength, heard.begin() + 2 * loopLength);
    const auto repeat = bestCorrelation (secondPass, firstPass, (int) blockSize);
    check (repeat > 0.95, "the loop repeats (correlation " + std::to_string (repeat) + ")");
    std::vector<float> recorded;
    for (int i = 0; i < loopLength; ++i)
        recorded.push_back (phraseSample (i));
    // The phrase is rebuilt from its own first sample. A lag of up to two blocks allows for where
    // the take begins inside the heard signal.
    const auto match = bestCorrelation (heard, recorded, 2 * (int) blockSize);
    check (match > 0.9, "the loop is the recorded phrase (correlation " + std::to_string (match) + ")");

    // State: save, change feedback, load in chunks of 4096 and of 1 byte.
    MemoryStream saved;
    // The state is saved once and loaded twice, with different read sizes.
    const auto savedOk = state->save (&plugin, &saved.out);
    check (savedOk && ! saved.bytes.empty(), "the state is saved (" + std::to_string (saved.bytes.size()) + " bytes)");
    double before = 0;
    params->get_value (&plugin, feedback->id, &before);

    // Each pass moves feedback away to 0.25 through one processed block, then reloads the saved
    // state. With chunk 1, the plug-in must assemble its state from one-byte reads.
    for (const size_t chunk : { (size_t) 4096, (size_t) 1 })
    {
        runner.pending.add (*feedback, 0.25);
        runner.run (1, silence);
        double changed = 0;
        params->get_value (&plugin, feedback->id, &changed);
        check (std::abs (changed - 0.25) < 1.0e-4, "feedback changed to 0.25");

        // Rewinding lets each load read the saved bytes from the start.
        saved.readPosition = 0;
        saved.chunk = chunk;
        check (state->load (&plugin, &saved.in), "the state loads in reads of " + std::to_string (chunk) + " bytes");
        double after = 0;
        params->get_value (&plugin, feedback->id, &after);
        check (std::abs (after - before) < 1.0e-4, "feedback is back at " + std::to_string (before) + " (is " + std::to_string (after) + ")");
    }

    MemoryStream empty;
    // The first read returns 0, so a load that accepts no data at all must fail.
    check (! state->load (&plugin, &empty.in), "an empty stream fails to load");

    host.inProcess = true;
    plugin.stop_processing (&plugin);
    host.inProcess = false;
    // deactivate runs outside the process span, on the main thread.
    plugin.deactivate (&plugin);
}

#ifdef _WIN32
//==============================================================================
// The GUI, embedded in a window of the host's, with the host's message loop running the
// plug-in's messages as a Windows host's would.
template <typename Condition>
bool pumpUntil (Condition done)
{
    // Makes up to 500 rounds of draining the queue, testing the condition, then sleeping 10 ms,
    // about 5 s in all. After the loop it tests the condition once more. A condition that is
    // already true returns after a single drain.
    for (int waitedMs = 0; waitedMs < 5000; waitedMs += 10)
    {
        MSG message;
        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }

        if (done())
            return true;

        Sleep (10);
    }

    return done();
}

// A visible 800 by 800 top-level window with the default window procedure. The editor becomes its
// child window.
struct HostWindow
{
    HWND window = nullptr;

    HostWindow()
    {
        WNDCLASSW windowClass {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW (nullptr);
        windowClass.lpszClassName = L"HarrowmereTestHostWindow";
        RegisterClassW (&windowClass);
        window = CreateWindowExW (0, windowClass.lpszClassName, L"Harrowmere test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 800, nullptr, nullptr, windowClass.hInstance, nullptr);
    }

    ~HostWindow()
    {
        if (window != nullptr)
            DestroyWindow (window);
    }

    // The first child window, which is the editor once set_parent succeeds. It is nullptr before
    // that and after the editor's window is gone.
    HWND child() const { return GetWindow (window, GW_CHILD); }

    bool childHasSize (int width, int height) const
    {
        RECT r {};
        return child() != nullptr && GetClientRect (child(), &r) && r.right - r.left == width && r.bottom - r.top == height;
    }

    // Anything but black at the centre: the editor has painted, through the host's message loop.
    bool childHasPainted() const
    {
        RECT r {};
        auto* c = child();
        if (c == nullptr || ! IsWindowVisible (c) || ! GetClientRect (c, &r))
            return false;
        auto* dc = GetDC (c);
        const auto pixel = GetPixel (dc, r.right / 2, r.bottom / 2);
        ReleaseDC (c, dc);
        // CLR_INVALID, returned for example when the point lies outside the clip region, counts as
        // not painted. The mask keeps only the colour bits.
        return pixel != CLR_INVALID && (pixel & 0xffffff) != 0;
    }
};

// Checks the API choices, then runs create, set_parent, show, resize, hide and destroy, pumping
// messages where the editor's window must react.
void testGui (const clap_plugin_t& plugin)
{
    auto* gui = static_cast<const clap_plugin_gui_t*> (plugin.get_extension (&plugin, CLAP_EXT_GUI));
    check (gui != nullptr, "the GUI extension");
    if (gui == nullptr)
        return;

    const char* preferred = nullptr;
    bool floating = true;
    // floating starts true, so a call that leaves it unwritten fails this check.
    check (gui->get_preferred_api (&plugin, &preferred, &floating) && preferred != nullptr
               && std::strcmp (preferred, CLAP_WINDOW_API_WIN32) == 0 && ! floating,
           "win32, embedded, is the preferred window API");
    check (gui->is_api_supported (&plugin, CLAP_WINDOW_API_WIN32, false), "embedding in a win32 window is supported");
    check (! gui->is_api_supported (&plugin, CLAP_WINDOW_API_WIN32, true) && ! gui->is_api_supported (&plugin, CLAP_WINDOW_API_X11, false),
           "floating windows and X11 are not");

    HostWindow parent;
    check (parent.window != nullptr, "the host's window");
    // When the host window is missing, create is not attempted, and the same failure line is
    // printed.
    if (parent.window == nullptr || ! gui->create (&plugin, CLAP_WINDOW_API_WIN32, false))
    {
        check (false, "the GUI is created");
        return;
    }

    // No set_scale: the editor follows the window's DPI, which is 96 under Wine.
    uint32_t width = 0, height = 0;
    const auto sized = gui->get_size (&plugin, &width, &height);
    check (sized && width == 480 && height == 480,
           "the editor is 480 by 480 (" + std::to_string (width) + " by " + std::to_string (height) + ")");

    clap_window_t x11Window {};
    x11Window.api = CLAP_WINDOW_API_X11;
    // A non-zero handle under the X11 API. Because the API is X11, it must be refused.
    x11Window.x11 = 1;
    check (! gui->set_parent (&plugin, &x11Window), "an X11 parent is refused");

    clap_window_t window {};
    window.api = CLAP_WINDOW_API_WIN32;
    window.win32 = parent.window;
    check (gui->set_parent (&plugin, &window) && parent.child() != nullptr, "the editor is embedded in the host's window");
    check (gui->show (&plugin), "show");
    check (pumpUntil ([&]
                      { return parent.childHasPainted(); }),
           "the editor shows and paints");
    check (parent.childHasSize (480, 480), "its window is 480 by 480");

    clap_gui_resize_hints_t hints {};
    check (gui->can_resize (&plugin) && gui->get_resize_hints (&plugin, &hints) && hints.preserve_aspect_ratio
               && hints.aspect_ratio_width == 1 && hints.aspect_ratio_height == 1,
           "resizable at 1:1");
    // Under 1:1 hints, 640 by 600 is expected to become 600 by 600, keeping the smaller side.
    uint32_t w = 640, h = 600;
    const auto adjusted = gui->adjust_size (&plugin, &w, &h);
    check (adjusted && w == 600 && h == 600,
           "640 by 600 adjusts to 600 by 600 (" + std::to_string (w) + " by " + std::to_string (h) + ")");
    // set_size must succeed and the child window must reach 600 by 600 through the message loop
    // within the timeout.
    check (gui->set_size (&plugin, 600, 600) && pumpUntil ([&]
                                                           { return parent.childHasSize (600, 600); }),
           "set to 600 by 600, its window follows");

    check (gui->hide (&plugin) && pumpUntil ([&]
                                             { return ! IsWindowVisible (parent.child()); }),
           "hide");
    gui->destroy (&plugin);
    // The editor's window must be gone from the host window after destroy, again within the
    // message-loop timeout.
    check (pumpUntil ([&]
                      { return parent.child() == nullptr; }),
           "destroy leaves no window behind");
}
#endif
} // namespace

// Exit codes: 2 for wrong usage, 1 when any check fails or the entry is missing, 0 otherwise.
int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: harrowmere_clap_host <.clap file>\n");
        return 2;
    }

    const auto* entry = loadEntry (argv[1]);
    check (entry != nullptr, std::string ("the library exports clap_entry: ") + argv[1]);
    if (entry == nullptr)
        return 1;

    const auto v = entry->clap_version;
    // Exactly CLAP 1.2.7 is required.
    check (v.major == 1 && v.minor == 2 && v.revision == 7,
           "CLAP version " + std::to_string (v.major) + "." + std::to_string (v.minor) + "." + std::to_string (v.revision));
    // A failed init is recorded, but the run continues.
    check (entry->init (argv[1]), "entry init");

    auto* factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    check (factory != nullptr, "the plug-in factory");
    check (entry->get_factory ("clap.other-factory") == nullptr, "no other factory");
    // The descriptor and plug-in checks run only when the factory reports exactly one plug-in.
    if (factory != nullptr && factory->get_plugin_count (factory) == 1)
    {
        const auto* d = factory->get_plugin_descriptor (factory, 0);
        check (std::strcmp (d->name, "Harrowmere Looper Demo") == 0 && std::strcmp (d->vendor, "Harrowmere") == 0
                   && std::strcmp (d->version, "0.0.1") == 0
                   && std::strcmp (d->description, "Harrowmere Looper Demo") == 0,
               std::string ("descriptor ") + d->id + ", " + d->name + ", " + d->vendor + ", " + d->version);
        // The feature list is null-terminated and must hold exactly "audio-effect".
        check (d->features != nullptr && d->features[0] != nullptr && std::strcmp (d->features[0], "audio-effect") == 0
                   && d->features[1] == nullptr,
               "the single feature audio-effect");

        Host host;
        check (factory->create_plugin (factory, &host.host, "com.example.not-this-one") == nullptr,
               "a wrong id creates nothing");
        // The GUI test runs after testPlugin has deactivated the plug-in. destroy follows both.
        if (auto* plugin = factory->create_plugin (factory, &host.host, d->id))
        {
            testPlugin (*plugin, host);
#ifdef _WIN32
            testGui (*plugin);
#endif
            plugin->destroy (plugin);
        }
        else
        {
            check (false, "the plug-in is created");
        }
    }
    else
    {
        check (false, "the factory reports one plug-in");
    }

    // deinit comes after the plug-in has been destroyed.
    entry->deinit();
    std::printf ("%s\n", failures == 0 ? "passed" : (std::to_string (failures) + " checks failed").c_str());
    return failures == 0 ? 0 : 1;
}
