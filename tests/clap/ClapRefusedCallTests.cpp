// Calls a careless host makes out of order or on the wrong thread: each is refused, and the
// plug-in is destroyed promptly afterwards.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace clap_test;

namespace
{
/** Ends the test program with a message if the calls in its scope have not returned within
    the limit: a call that waits forever would otherwise hold the whole run. */
class Watchdog
{
public:
    // Starts the watching thread at once: it waits on done until the destructor sets finished, and
    // aborts the program with the label if the limit passes first, e.g. after 120 s with
    // callLimit.
    Watchdog (std::string what, std::chrono::seconds limit)
        : thread ([this, what = std::move (what), limit]
                  {
                      // wait_for releases this lock while waiting, so the destructor can take it
                      // to set finished.
                      std::unique_lock<std::mutex> lock (mutex);

                      // The predicate form checks finished after every wake, so a spurious wake
                      // does not end the wait, and a notify sent before the wait began is not
                      // lost.
                      if (! done.wait_for (lock, limit, [this] { return finished; }))
                      {
                          std::fprintf (stderr, "%s did not return within %d s\n", what.c_str(), (int) limit.count());
                          // abort ends the process even while the stuck call still holds the main
                          // thread, which a failed expectation could not.
                          std::abort();
                      } })
    {
    }

    // Marks the watched calls as returned and waits for the thread to exit, so the object's
    // lifetime must span exactly the calls it watches.
    ~Watchdog()
    {
        {
            // finished is written under the mutex, so the waiter cannot miss it between checking
            // the predicate and going to sleep.
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }

        done.notify_all();
        // Joined before the members are destroyed, since the thread reads mutex, done and
        // finished.
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Declared last, since members are built in declaration order: the thread starts only once
    // mutex, done and finished exist.
    std::thread thread;
};

// Limit each destroyPromptly gives its Watchdog.
constexpr std::chrono::seconds callLimit { 120 };

template <typename Extension>
const Extension* extension (const clap_plugin_t& plugin, const char* id)
{
    // Asks the plug-in for the extension by id and casts it to the matching CLAP type; callers
    // check the result against null before use.
    return static_cast<const Extension*> (plugin.get_extension (&plugin, id));
}

//==============================================================================
// Calls the plug-in must refuse. Each runs on the host's main thread unless it says otherwise.

void startProcessingWithoutActivation (TestHost& host, const clap_plugin_t& plugin)
{
    // Lifecycle calls on the audio thread before any activate: start_processing must refuse, and
    // reset and stop_processing are made anyway, after which destroy must still return promptly.
    host.onAudioThread ([&]
                        {
                            EXPECT_FALSE (plugin.start_processing (&plugin));
                            plugin.reset (&plugin);
                            plugin.stop_processing (&plugin); });

    std::vector<float> left (64), right (64);
    float* channels[] = { left.data(), right.data() };
    clap_audio_buffer_t buffer { channels, nullptr, 2, 0, 0 };
    EventList none;
    clap_process_t process {};
    process.frames_count = 64;
    // One buffer serves as both input and output.
    process.audio_inputs = process.audio_outputs = &buffer;
    process.audio_inputs_count = process.audio_outputs_count = 1;
    process.in_events = none.get();

    // Starts at CONTINUE, so only an explicit ERROR passes.
    clap_process_status status = CLAP_PROCESS_CONTINUE;
    host.onAudioThread ([&]
                        { status = plugin.process (&plugin, &process); });
    EXPECT_EQ (status, CLAP_PROCESS_ERROR) << "processing while inactive";
}

void refusedActivations (TestHost&, const clap_plugin_t& plugin)
{
    // A zero, negative or NaN sample rate must each be refused; the rate is printed with any
    // failure.
    for (const auto rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
        EXPECT_FALSE (plugin.activate (&plugin, rate, 1, 512)) << rate;

    // A maximum block size of 0 is refused as well.
    EXPECT_FALSE (plugin.activate (&plugin, 48000.0, 1, 0));
    plugin.deactivate (&plugin);
}

void timersFiredOnTheAudioThread (TestHost& host, const clap_plugin_t& plugin)
{
    const auto* timers = extension<clap_plugin_timer_support_t> (plugin, CLAP_EXT_TIMER_SUPPORT);
    ASSERT_NE (timers, nullptr);
    // The plug-in must have registered timers with the host; each is then fired on the audio
    // thread, where the plug-in must not serve it.
    ASSERT_FALSE (host.timers.empty());

    for (const auto& timer : host.timers)
        host.onAudioThread ([&]
                            { timers->on_timer (&plugin, timer.first); });
}

void descriptorsReadyOnTheAudioThread (TestHost& host, const clap_plugin_t& plugin)
{
    const auto* fds = extension<clap_plugin_posix_fd_support_t> (plugin, CLAP_EXT_POSIX_FD_SUPPORT);
    ASSERT_NE (fds, nullptr);
    ASSERT_FALSE (host.fds.empty());

    // Each descriptor the host holds is reported ready from the audio thread.
    for (const auto& fd : host.fds)
        host.onAudioThread ([&]
                            { fds->on_fd (&plugin, fd.first, CLAP_POSIX_FD_READ); });
}

void unknownDescriptorsAndTimers (TestHost& host, const clap_plugin_t& plugin)
{
    const auto* timers = extension<clap_plugin_timer_support_t> (plugin, CLAP_EXT_TIMER_SUPPORT);
    const auto* fds = extension<clap_plugin_posix_fd_support_t> (plugin, CLAP_EXT_POSIX_FD_SUPPORT);
    ASSERT_NE (timers, nullptr);
    ASSERT_NE (fds, nullptr);

    const auto callBoth = [&]
    {
        // 9999 is an id the host never handed out; both calls are made on the main thread and
        // again on the audio thread.
        fds->on_fd (&plugin, 9999, CLAP_POSIX_FD_READ);
        timers->on_timer (&plugin, 9999);
    };

    callBoth();
    host.onAudioThread (callBoth);
}

void mainThreadCallbackOnTheAudioThread (TestHost& host, const clap_plugin_t& plugin)
{
    host.onAudioThread ([&]
                        { plugin.on_main_thread (&plugin); });
}

void guiCallsOnTheAudioThread (TestHost& host, const clap_plugin_t& plugin)
{
    const auto* gui = extension<clap_plugin_gui_t> (plugin, CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);

    // Creating the editor on the audio thread must be refused.
    host.onAudioThread ([&]
                        { EXPECT_FALSE (gui->create (&plugin, CLAP_WINDOW_API_X11, false)); });

    // With an editor made on the main thread, which destroy then deletes.
    ASSERT_TRUE (gui->create (&plugin, CLAP_WINDOW_API_X11, false));

    // Every editor call on the audio thread is refused, then destroy is called there while the
    // editor from the main thread still exists.
    host.onAudioThread ([&]
                        {
                            uint32_t width = 0, height = 0;
                            EXPECT_FALSE (gui->get_size (&plugin, &width, &height));
                            EXPECT_FALSE (gui->set_size (&plugin, 300, 300));
                            EXPECT_FALSE (gui->set_scale (&plugin, 2.0));
                            EXPECT_FALSE (gui->show (&plugin));
                            EXPECT_FALSE (gui->hide (&plugin));
                            gui->destroy (&plugin); });
}

// A named list of calls run in order on one instance before it is destroyed.
struct Sequence
{
    const char* name;
    std::vector<std::function<void (TestHost&, const clap_plugin_t&)>> calls;
};

// AllOfThem runs every call on a single instance, with startProcessingWithoutActivation again
// last, after the editor was destroyed.
const Sequence sequences[] = {
    { "StartProcessingWithoutActivation", { startProcessingWithoutActivation } },
    { "RefusedActivations", { refusedActivations } },
    { "TimersFiredOnTheAudioThread", { timersFiredOnTheAudioThread } },
    { "DescriptorsReadyOnTheAudioThread", { descriptorsReadyOnTheAudioThread } },
    { "UnknownDescriptorsAndTimers", { unknownDescriptorsAndTimers } },
    { "MainThreadCallbackOnTheAudioThread", { mainThreadCallbackOnTheAudioThread } },
    { "GuiCallsOnTheAudioThread", { guiCallsOnTheAudioThread } },
    { "AllOfThem", { refusedActivations, startProcessingWithoutActivation, timersFiredOnTheAudioThread, descriptorsReadyOnTheAudioThread, unknownDescriptorsAndTimers, mainThreadCallbackOnTheAudioThread, guiCallsOnTheAudioThread, startProcessingWithoutActivation } },
};

/** A sequence, for a host that offers its thread check or for one that does not: then the
    plug-in takes the thread that made it for the host's main thread. */
class ClapRefusedCalls : public testing::TestWithParam<std::tuple<Sequence, bool>>
{
};

/** Destroys the instance's plug-in, or fails the run if destroy does not return. */
void destroyPromptly (Instance& instance, const std::string& what)
{
    // Built before destroy and destroyed once it returns, so it times exactly that call.
    const Watchdog watchdog ("destroy after " + what, callLimit);
    instance.plugin->destroy (instance.plugin);
    instance.plugin = nullptr;
}
} // namespace

//==============================================================================
TEST_P (ClapRefusedCalls, LeaveNothingForDestroyToWaitFor)
{
    // Each sequence runs against a host with and without the thread check.
    const auto& [sequence, hostTellsThreads] = GetParam();

    {
        TestHost host;
        // With false the host does not offer its thread check, so the plug-in must judge threads
        // without it.
        host.offerThreadCheck = hostTellsThreads;
        Instance instance (host);
        ASSERT_NE (instance.plugin, nullptr);

        for (const auto& call : sequence.calls)
            call (host, *instance.plugin);

        destroyPromptly (instance, sequence.name);
    }

    // The framework is left as it was: the next instance is made and destroyed as ever.
    TestHost host;
    // Another instance after the first is gone, made and destroyed under the same limit.
    Instance next (host);
    ASSERT_NE (next.plugin, nullptr);
    destroyPromptly (next, std::string ("the instance after ") + sequence.name);
}

// Names combine the sequence with the host kind, e.g. AllOfThemToAHostWithoutThreadCheck.
INSTANTIATE_TEST_SUITE_P (Sequences, ClapRefusedCalls, testing::Combine (testing::ValuesIn (sequences), testing::Bool()), [] (const auto& sequenceInfo)
                          { return std::string (std::get<0> (sequenceInfo.param).name) + (std::get<1> (sequenceInfo.param) ? "" : "ToAHostWithoutThreadCheck"); });

TEST (ClapRefusedCalls, InitOnTheAudioThreadIsRefused)
{
    for (const auto hostTellsThreads : { true, false })
    {
        SCOPED_TRACE (hostTellsThreads ? "host with thread check" : "host without thread check");
        TestHost host;
        host.offerThreadCheck = hostTellsThreads;
        Instance instance (host, false);
        ASSERT_NE (instance.plugin, nullptr);

        bool initialised = true;
        // initialised starts true, so only a false answer from init passes.
        host.onAudioThread ([&]
                            { initialised = instance.plugin->init (instance.plugin); });
        EXPECT_FALSE (initialised);

        // Even after a refused init, destroy must return within the limit.
        destroyPromptly (instance, "init on the audio thread");
    }
}
