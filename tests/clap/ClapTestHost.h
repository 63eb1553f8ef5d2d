#pragma once

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <ClapPosixFdSupport.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/*  A small CLAP host of our own: it loads the built .clap module with dlopen and talks to it
    through the CLAP C ABI only. The thread that builds a TestHost is its main thread; process
    calls run on a separate audio thread.
*/
namespace clap_test
{
/** The module, loaded once for the whole run; init is called once and deinit at exit. */
struct Module
{
    static Module& get();

    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
};

/** Counts heap allocations made on threads that asked to be watched. */
struct AllocationWatch
{
    AllocationWatch();
    ~AllocationWatch();
    static int count() noexcept;
};

//==============================================================================
/** A thread that runs one job at a time for the host and counts as its audio thread. */
class AudioThread
{
public:
    AudioThread();
    ~AudioThread();

    void run (std::function<void()> job);
    std::thread::id getId() const noexcept { return thread.get_id(); }

private:
    void loop();

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> pending;
    bool quit = false, busy = false;
    std::thread thread;
};

//==============================================================================
/** Input events in the order they were added (keep them sorted by time). */
class EventList
{
public:
    EventList() = default;
    EventList (const EventList&) = delete;
    EventList& operator= (const EventList&) = delete;

    void paramValue (uint32_t time, clap_id id, double value);
    void note (uint16_t type, uint32_t time, int16_t key, double velocity, int16_t channel = 0);
    void midi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);

    const clap_input_events_t* get() const noexcept { return &list; }
    size_t size() const noexcept { return events.size(); }

private:
    template <typename Event>
    void add (const Event& e);

    std::vector<std::vector<uint64_t>> events; // 8-byte aligned storage for each event
    clap_input_events_t list { this, &sizeOf, &getAt };

    static uint32_t CLAP_ABI sizeOf (const clap_input_events_t*);
    static const clap_event_header_t* CLAP_ABI getAt (const clap_input_events_t*, uint32_t);
};

/** Collects whatever the plug-in pushes. */
class OutputEvents
{
public:
    OutputEvents() = default;
    OutputEvents (const OutputEvents&) = delete;
    OutputEvents& operator= (const OutputEvents&) = delete;

    struct ParamEvent
    {
        uint16_t type;
        clap_id id;
        double value;
    };

    std::vector<ParamEvent> params;
    const clap_output_events_t* get() const noexcept { return &list; }

private:
    clap_output_events_t list { this, &tryPush };
    static bool CLAP_ABI tryPush (const clap_output_events_t*, const clap_event_header_t*);
};

//==============================================================================
class TestHost
{
public:
    TestHost();
    ~TestHost();

    const clap_host_t* get() const noexcept { return &host; }

    bool isMainThread() const noexcept { return std::this_thread::get_id() == mainThread; }
    bool isAudioThread() const noexcept { return std::this_thread::get_id() == audioThread.getId(); }

    /** Runs a job on the audio thread and waits for it. */
    void onAudioThread (std::function<void()> job) { audioThread.run (std::move (job)); }

    /** Serves the plug-in's timers, descriptors and callback requests for a number of rounds,
        waiting at most waitMs for a descriptor in each. Returns early once done() holds. */
    void pump (const clap_plugin_t& plugin, int rounds, int waitMs, const std::function<bool()>& done = {});

    // What the plug-in asked of the host.
    std::atomic<int> flushRequests { 0 }, rescans { 0 }, callbackRequests { 0 }, processRequests { 0 }, dirtyMarks { 0 };
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    std::map<clap_id, uint32_t> timers; // id -> period in ms
    std::map<int, clap_posix_fd_flags_t> fds; // descriptor -> flags
    int timerFires = 0, fdCallbacks = 0;

    bool offerTimerAndFdSupport = true;
    bool offerThreadCheck = true; // without it the plug-in cannot ask which thread calls

private:
    static TestHost& from (const clap_host_t* h) { return *static_cast<TestHost*> (h->host_data); }
    const void* getExtension (const char* id) const;

    clap_host_t host;
    std::thread::id mainThread;
    AudioThread audioThread;
    clap_id nextTimerId = 1;

    clap_host_thread_check_t threadCheck;
    clap_host_params_t params;
    clap_host_state_t state;
    clap_host_latency_t latency;
    clap_host_gui_t gui;
    clap_host_timer_support_t timerSupport;
    clap_host_posix_fd_support_t fdSupport;
};

//==============================================================================
/** One plug-in instance made through the factory, destroyed with the object. */
class Instance
{
public:
    explicit Instance (TestHost& host, bool initialise = true);
    ~Instance();

    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_audio_ports_t* audioPorts = nullptr;
    const clap_plugin_note_ports_t* notePorts = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_gui_t* gui = nullptr;

    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();

    /** Processes one stereo block in place on the audio thread; the input is overwritten.
        The heap allocations made on the audio thread during the call land in lastAllocations. */
    clap_process_status process (std::vector<float>& left, std::vector<float>& right, const EventList& events, OutputEvents* out = nullptr);

    int lastAllocations = 0;

    /** The id of the parameter shown under this name, or CLAP_INVALID_ID. */
    clap_id paramId (const std::string& name) const;
    double paramValue (clap_id id) const;

    TestHost& host;

private:
    bool active = false, processing = false;
    int64_t steadyTime = 0;
};

/** Captures what is written to a standard stream (stdout 1, stderr 2) while it lives. */
class CapturedStream
{
public:
    explicit CapturedStream (int fd);
    ~CapturedStream();
    std::string release();

private:
    int fd, saved = -1;
    std::string path;
    bool released = false;
};
} // namespace clap_test
