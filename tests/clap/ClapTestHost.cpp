/*
 * Test-side CLAP host that loads the built module once and drives plug-in instances through the C
 * ABI. Optional malloc, calloc and realloc wrappers count heap allocations on threads inside an
 * AllocationWatch. TestHost fills the host callback tables, records each request in counters and
 * maps, and serves timers, descriptors and callbacks in pump. AudioThread runs each job
 * synchronously on a second thread that thread checks report as the audio thread. Instance creates
 * and initialises a plug-in, looks up its extensions, and runs start, stop and process calls on
 * that thread. CapturedStream redirects a descriptor to a temporary file and returns its text.
 */
#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

//==============================================================================
// Heap allocations are counted per thread by wrapping glibc's allocator for the whole process,
// the loaded module included. A sanitizer build's runtime owns the allocator, so there the
// count stays at zero.
namespace
{
// Per-thread flag, so allocations on other threads, the main thread's included, never add to the
// count.
thread_local bool watchingThisThread = false;
// One counter for all watches; each new watch resets it, so watches must not overlap.
std::atomic<int> allocationsSeen { 0 };
} // namespace

#if HARROWMERE_COUNT_ALLOCATIONS
// glibc's internal allocator entry points; the wrappers forward to them instead of calling malloc
// again, which would recurse.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);

namespace
{
// Relaxed suffices: the count is read on the thread that made the allocations.
void noteAllocation() noexcept
{
    if (watchingThisThread)
        allocationsSeen.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C" void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}
#endif

namespace clap_test
{
AllocationWatch::AllocationWatch()
{
    // Reset before watching, so the count starts at zero.
    allocationsSeen = 0;
    watchingThisThread = true;
}

// Clearing the flag keeps the count, so count() still reports after the watch ends.
AllocationWatch::~AllocationWatch() { watchingThisThread = false; }
// Returns the value left by the latest watch, reset or not.
int AllocationWatch::count() noexcept { return allocationsSeen.load(); }

//==============================================================================
Module& Module::get()
{
    // A function-local static is initialised once, even when first reached from several threads.
    static Module module = []
    {
        Module m;
        m.handle = dlopen (HARROWMERE_CLAP_FILE, RTLD_NOW | RTLD_LOCAL);

        // On failure the factory stays null, which Instance checks before creating anything.
        if (m.handle == nullptr)
        {
            std::fprintf (stderr, "dlopen failed: %s\n", dlerror());
            return m;
        }

        m.entry = static_cast<const clap_plugin_entry_t*> (dlsym (m.handle, "clap_entry"));

        // The factory is fetched and deinit scheduled only after a successful init, so deinit
        // always pairs with it.
        if (m.entry != nullptr && m.entry->init (HARROWMERE_CLAP_FILE))
        {
            m.factory = static_cast<const clap_plugin_factory_t*> (m.entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
            // The lambda has no captures, so it converts to the function pointer atexit takes; it
            // reaches the entry through the same static.
            std::atexit ([]
                         { Module::get().entry->deinit(); });
        }

        return m;
    }();

    return module;
}

//==============================================================================
AudioThread::AudioThread()
    : thread ([this]
              { loop(); })
{
}

// quit is set under the lock so loop cannot miss it between its check and its wait.
AudioThread::~AudioThread()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        quit = true;
    }

    wake.notify_all();
    thread.join();
}

// Blocks the caller until loop clears busy, so jobs run one at a time and may safely capture the
// caller's locals by reference.
void AudioThread::run (std::function<void()> job)
{
    std::unique_lock<std::mutex> lock (mutex);
    pending = std::move (job);
    busy = true;
    // notify_all because one condition variable carries signals both ways.
    wake.notify_all();
    wake.wait (lock, [this]
               { return ! busy; });
}

void AudioThread::loop()
{
    // The mutex is held at all times except while a job runs.
    std::unique_lock<std::mutex> lock (mutex);

    for (;;)
    {
        // The predicate guards against spurious wake-ups.
        wake.wait (lock, [this]
                   { return quit || busy; });

        // quit is checked before a pending job is run.
        if (quit)
            return;

        auto job = std::move (pending);
        // Unlocked while the job runs, so the job never holds the host's mutex.
        lock.unlock();
        job();
        lock.lock();
        // Cleared only after the job returns; run waits for this.
        busy = false;
        wake.notify_all();
    }
}

//==============================================================================
template <typename Event>
void EventList::add (const Event& e)
{
    // uint64_t storage gives the 8-byte alignment the header cast needs. A 44-byte event gets (44
    // + 7) / 8 = 6 words, or 48 bytes.
    std::vector<uint64_t> storage ((sizeof (Event) + 7) / 8);
    std::memcpy (storage.data(), &e, sizeof (Event));
    events.push_back (std::move (storage));
}

void EventList::paramValue (uint32_t time, clap_id id, double value)
{
    clap_event_param_value_t e {};
    // Header fields in order: size, time, space id, type and flags 0.
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    e.param_id = id;
    // -1 is CLAP's wildcard for the note id, port, channel and key fields.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    add (e);
}

void EventList::note (uint16_t type, uint32_t time, int16_t key, double velocity, int16_t channel)
{
    clap_event_note_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
    e.note_id = -1;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    add (e);
}

void EventList::midi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2)
{
    clap_event_midi_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
    e.port_index = 0;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    add (e);
}

uint32_t CLAP_ABI EventList::sizeOf (const clap_input_events_t* l)
{
    // ctx is this EventList; the deleted copy operations keep a list from pointing at another
    // object.
    return (uint32_t) static_cast<const EventList*> (l->ctx)->events.size();
}

const clap_event_header_t* CLAP_ABI EventList::getAt (const clap_input_events_t* l, uint32_t index)
{
    const auto& events = static_cast<const EventList*> (l->ctx)->events;
    // An index past the end gets nullptr instead of an out-of-range read.
    return index < events.size() ? reinterpret_cast<const clap_event_header_t*> (events[index].data()) : nullptr;
}

bool CLAP_ABI OutputEvents::tryPush (const clap_output_events_t* l, const clap_event_header_t* e)
{
    auto& self = *static_cast<OutputEvents*> (l->ctx);

    // Only value and gesture events are kept, gestures with value 0; other types are dropped.
    if (e->type == CLAP_EVENT_PARAM_VALUE)
    {
        const auto& v = *reinterpret_cast<const clap_event_param_value_t*> (e);
        self.params.push_back ({ e->type, v.param_id, v.value });
    }
    else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END)
    {
        const auto& g = *reinterpret_cast<const clap_event_param_gesture_t*> (e);
        self.params.push_back ({ e->type, g.param_id, 0.0 });
    }

    // Every push reports success, so the plug-in never sees a full queue.
    return true;
}

//==============================================================================
TestHost::TestHost()
    : mainThread (std::this_thread::get_id())
{
    // host_data is this, which every callback turns back into the TestHost through from.
    host = { CLAP_VERSION, this, "Harrowmere test host", "Harrowmere", "", "1.0", nullptr, nullptr, nullptr, nullptr };

    host.get_extension = [] (const clap_host_t* h, const char* id)
    { return from (h).getExtension (id); };
    host.request_restart = [] (const clap_host_t*) {};
    host.request_process = [] (const clap_host_t* h)
    { ++from (h).processRequests; };
    host.request_callback = [] (const clap_host_t* h)
    { ++from (h).callbackRequests; };

    threadCheck.is_main_thread = [] (const clap_host_t* h)
    { return from (h).isMainThread(); };
    threadCheck.is_audio_thread = [] (const clap_host_t* h)
    { return from (h).isAudioThread(); };

    // Every rescan is counted, whatever its flags.
    params.rescan = [] (const clap_host_t* h, clap_param_rescan_flags)
    { ++from (h).rescans; };
    params.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
    params.request_flush = [] (const clap_host_t* h)
    { ++from (h).flushRequests; };

    state.mark_dirty = [] (const clap_host_t* h)
    { ++from (h).dirtyMarks; };
    latency.changed = [] (const clap_host_t*) {};

    gui.resize_hints_changed = [] (const clap_host_t*) {};
    gui.request_resize = [] (const clap_host_t* h, uint32_t w, uint32_t hh)
    {
        from (h).resizeRequests.emplace_back (w, hh);
        return true;
    };
    gui.request_show = [] (const clap_host_t*)
    { return false; };
    gui.request_hide = [] (const clap_host_t*)
    { return false; };
    gui.closed = [] (const clap_host_t*, bool) {};

    timerSupport.register_timer = [] (const clap_host_t* h, uint32_t period, clap_id* id)
    {
        auto& self = from (h);
        // A call from the wrong thread is recorded as a test failure, but the timer is still
        // registered.
        EXPECT_TRUE (self.isMainThread());
        *id = self.nextTimerId++;
        // The period is stored, but pump fires every timer once per round whatever its period.
        self.timers[*id] = period;
        return true;
    };
    timerSupport.unregister_timer = [] (const clap_host_t* h, clap_id id)
    {
        auto& self = from (h);
        EXPECT_TRUE (self.isMainThread());
        return self.timers.erase (id) == 1;
    };

    fdSupport.register_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& self = from (h);
        EXPECT_TRUE (self.isMainThread());
        // A descriptor already registered makes emplace fail, so the second registration returns
        // false.
        return self.fds.emplace (fd, flags).second;
    };
    fdSupport.modify_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& self = from (h);
        auto it = self.fds.find (fd);

        // An unregistered descriptor cannot be modified.
        if (it == self.fds.end())
            return false;

        it->second = flags;
        return true;
    };
    fdSupport.unregister_fd = [] (const clap_host_t* h, int fd)
    {
        auto& self = from (h);
        EXPECT_TRUE (self.isMainThread());
        return self.fds.erase (fd) == 1;
    };
}

TestHost::~TestHost() = default;

const void* TestHost::getExtension (const char* id) const
{
    const std::string name (id);

    // The thread check and timer and descriptor support can be withheld through the offer flags to
    // test the plug-in without them.
    if (name == CLAP_EXT_THREAD_CHECK && offerThreadCheck)
        return &threadCheck;
    if (name == CLAP_EXT_PARAMS)
        return &params;
    if (name == CLAP_EXT_STATE)
        return &state;
    if (name == CLAP_EXT_LATENCY)
        return &latency;
    if (name == CLAP_EXT_GUI)
        return &gui;
    if (name == CLAP_EXT_TIMER_SUPPORT && offerTimerAndFdSupport)
        return &timerSupport;
    if (name == CLAP_EXT_POSIX_FD_SUPPORT && offerTimerAndFdSupport)
        return &fdSupport;

    // Any extension not listed is absent.
    return nullptr;
}

void TestHost::pump (const clap_plugin_t& plugin, int rounds, int waitMs, const std::function<bool()>& done)
{
    // Looked up once per pump; each is used only once a timer or descriptor exists.
    const auto* timerExt = static_cast<const clap_plugin_timer_support_t*> (plugin.get_extension (&plugin, CLAP_EXT_TIMER_SUPPORT));
    const auto* fdExt = static_cast<const clap_plugin_posix_fd_support_t*> (plugin.get_extension (&plugin, CLAP_EXT_POSIX_FD_SUPPORT));

    for (int round = 0; round < rounds; ++round)
    {
        // done is checked at the top of each round, so one that already holds returns before any
        // work.
        if (done && done())
            return;

        std::vector<pollfd> polled;

        for (const auto& [fd, flags] : fds)
            polled.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0)), 0 });

        // With no descriptors the round just sleeps waitMs.
        if (polled.empty())
            std::this_thread::sleep_for (std::chrono::milliseconds (waitMs));
        else if (poll (polled.data(), (nfds_t) polled.size(), waitMs) > 0)
        {
            for (const auto& p : polled)
            {
                // Skips descriptors with no events and any unregistered by an earlier on_fd in
                // this round.
                if (p.revents == 0 || fds.count (p.fd) == 0)
                    continue;

                clap_posix_fd_flags_t flags = 0;
                flags |= (p.revents & POLLIN) != 0 ? CLAP_POSIX_FD_READ : 0;
                flags |= (p.revents & POLLOUT) != 0 ? CLAP_POSIX_FD_WRITE : 0;
                // Errors and hang-ups both become the error flag.
                flags |= (p.revents & (POLLERR | POLLHUP)) != 0 ? CLAP_POSIX_FD_ERROR : 0;
                ++fdCallbacks;
                fdExt->on_fd (&plugin, p.fd, flags);
            }
        }

        // Every round counts as one timer period: the test runs on rounds, not on the clock.
        const auto dueTimers = timers;

        for (const auto& timer : dueTimers)
        {
            ++timerFires;
            timerExt->on_timer (&plugin, timer.first);
        }

        // exchange resets the count, so several requests since the last round lead to one
        // on_main_thread call.
        if (callbackRequests.exchange (0) > 0)
            plugin.on_main_thread (&plugin);
    }
}

//==============================================================================
Instance::Instance (TestHost& h, bool initialise)
    : host (h)
{
    auto& module = Module::get();

    // With no factory, plugin stays null and the extension pointers stay null.
    if (module.factory == nullptr)
        return;

    // Always the factory's first descriptor.
    plugin = module.factory->create_plugin (module.factory, host.get(), module.factory->get_plugin_descriptor (module.factory, 0)->id);

    // Without initialise the plug-in is created but never initialised, and no extensions are
    // looked up.
    if (plugin == nullptr || ! initialise)
        return;

    if (! plugin->init (plugin))
    {
        // A plug-in whose init fails is destroyed here, so the destructor sees null.
        plugin->destroy (plugin);
        plugin = nullptr;
        return;
    }

    const auto ext = [this] (const char* id)
    { return plugin->get_extension (plugin, id); };
    // Each pointer is null when the plug-in lacks that extension; callers check before use.
    params = static_cast<const clap_plugin_params_t*> (ext (CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state_t*> (ext (CLAP_EXT_STATE));
    audioPorts = static_cast<const clap_plugin_audio_ports_t*> (ext (CLAP_EXT_AUDIO_PORTS));
    notePorts = static_cast<const clap_plugin_note_ports_t*> (ext (CLAP_EXT_NOTE_PORTS));
    latency = static_cast<const clap_plugin_latency_t*> (ext (CLAP_EXT_LATENCY));
    gui = static_cast<const clap_plugin_gui_t*> (ext (CLAP_EXT_GUI));
}

Instance::~Instance()
{
    if (plugin == nullptr)
        return;

    // Stops processing and deactivates before destroy.
    deactivate();
    plugin->destroy (plugin);
}

bool Instance::activate (double sampleRate, uint32_t maxFrames)
{
    // Minimum frame count 1; maxFrames is the maximum.
    active = plugin->activate (plugin, sampleRate, 1, maxFrames);

    if (active)
        host.onAudioThread ([this]
                            { processing = plugin->start_processing (plugin); });

    // True only when both activation and start_processing succeeded.
    return active && processing;
}

void Instance::deactivate()
{
    if (processing)
        host.onAudioThread ([this]
                            { plugin->stop_processing (plugin); });

    processing = false;

    // exchange clears active, so the plug-in is deactivated at most once.
    if (std::exchange (active, false))
        plugin->deactivate (plugin);
}

clap_process_status Instance::process (std::vector<float>& left, std::vector<float>& right, const EventList& events, OutputEvents* out)
{
    OutputEvents discarded;
    auto* outEvents = out != nullptr ? out : &discarded;

    // Input and output share the same channel pointers, so the plug-in processes in place; right
    // must hold at least left.size() samples.
    float* channels[2] = { left.data(), right.data() };
    clap_audio_buffer_t input { channels, nullptr, 2, 0, 0 };
    clap_audio_buffer_t output { channels, nullptr, 2, 0, 0 };

    clap_process_t p {};
    p.steady_time = steadyTime;
    p.frames_count = (uint32_t) left.size();
    p.audio_inputs = &input;
    p.audio_outputs = &output;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = events.get();
    p.out_events = outEvents->get();

    // Steady time advances by each block's length: blocks of 256 frames start at 0, 256, 512.
    steadyTime += (int64_t) left.size();

    clap_process_status status = CLAP_PROCESS_ERROR;
    // Capturing by reference is sound because run waits for the job to finish.
    host.onAudioThread ([&]
                        {
                            // The watch lives on the audio thread, so only allocations made inside
                            // the plug-in's process call are counted.
                            const AllocationWatch watch;
                            status = plugin->process (plugin, &p);
                            lastAllocations = AllocationWatch::count(); });
    return status;
}

clap_id Instance::paramId (const std::string& name) const
{
    for (uint32_t i = 0; i < params->count (plugin); ++i)
    {
        clap_param_info_t info {};

        // A linear scan by display name that returns the first match; entries whose get_info fails
        // are skipped.
        if (params->get_info (plugin, i, &info) && name == info.name)
            return info.id;
    }

    return CLAP_INVALID_ID;
}

double Instance::paramValue (clap_id id) const
{
    // Stays -1 when get_value fails, which is also recorded as a test failure.
    double value = -1.0;
    EXPECT_TRUE (params->get_value (plugin, id, &value));
    return value;
}

//==============================================================================
CapturedStream::CapturedStream (int f)
    : fd (f)
{
    char name[] = "/tmp/clap-test-capture-XXXXXX";
    // mkstemp fills in the XXXXXX and creates the file.
    const auto tmp = mkstemp (name);
    path = name;

    // Flushes buffered output first, so text written before capture goes to the real destination.
    std::fflush (nullptr);
    saved = dup (fd);
    // fd now refers to the temporary file; tmp is closed since fd keeps it open.
    dup2 (tmp, fd);
    close (tmp);
}

CapturedStream::~CapturedStream() { release(); }

std::string CapturedStream::release()
{
    // Later calls, the destructor's included, return empty and touch nothing.
    if (released)
        return {};

    released = true;
    // Flushing before restoring puts still-buffered captured text into the file.
    std::fflush (nullptr);
    dup2 (saved, fd);
    close (saved);

    std::ifstream file (path);
    std::stringstream text;
    text << file.rdbuf();
    // The temporary file is removed once its text is read.
    std::remove (path.c_str());
    return text.str();
}
} // namespace clap_test
