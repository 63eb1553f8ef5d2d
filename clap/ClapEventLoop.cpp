// The framework's message thread needs its X11 declarations, so they come before anything else.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ClapEventLoop.h"
#include "ClapJuceWrapper.h"

#if HARROWMERE_CLAP_HOST_PUMPS_EVENTS

    // The framework's own plug-in wrappers drive its event loop through these internals.
    #if JUCE_MAJOR_VERSION >= 8
        #include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>
        #include <juce_events/native/juce_EventLoopInternal_linux.h>

namespace frameworkDetail = juce::detail;
    #else
        #include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
        #include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace frameworkDetail = juce;
    #endif

    #include <algorithm>
    #include <vector>

namespace
{
// Timer-driven draining catches whatever no descriptor announced, and is all a host without
// file-descriptor support has.
constexpr uint32_t pumpPeriodMs = 16;

// Bounds one timer tick, so a burst of messages cannot hold the host's main thread.
constexpr int maxDispatchesPerTick = 64;

//==============================================================================
/** The one attachment of the framework's event loop to a host, shared by all instances. */
class HostAttachment final : private juce::LinuxEventLoopInternal::Listener
{
public:
    // Registering as a listener makes the framework call fdCallbacksChanged whenever the set of
    // descriptors it watches changes.
    HostAttachment() { juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this); }

    ~HostAttachment() override
    {
        // Every wrapper must have detached before the last shared reference drops this object.
        jassert (clients.empty());
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    }

    void add (ClapJuceWrapper& client)
    {
        // A host with neither timer nor fd support never becomes a client, so the background
        // thread keeps dispatching for its instances.
        if (client.getHostTimerSupport() == nullptr && client.getHostFdSupport() == nullptr)
            return;

        // Attaching the same wrapper twice adds it only once.
        if (std::find (clients.begin(), clients.end(), &client) == clients.end())
            clients.push_back (&client);

        // Only the first eligible client takes over; later ones wait in the list as successors.
        if (current == nullptr)
            moveTo (&client);
    }

    void remove (ClapJuceWrapper& client)
    {
        clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());

        // When the current host leaves, the oldest remaining client takes over; if none is left,
        // moveTo(nullptr) restarts the background thread.
        if (current == &client)
            moveTo (clients.empty() ? nullptr : clients.front());
    }

    void handleFd (ClapJuceWrapper& client, int fd)
    {
        // Calls from a host that is not current, or for an fd that was not registered with it, are
        // dropped.
        if (&client != current || std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end())
            return;

        // The role is claimed before dispatching, so the framework runs the callback on the thread
        // it treats as the message thread.
        makeCurrentThreadTheMessageThread();
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    void handleTimer (ClapJuceWrapper& client, clap_id id)
    {
        if (&client != current || id != timerId)
            return;

        makeCurrentThreadTheMessageThread();

        // Each tick dispatches at most 64 messages and stops early once the queue reports nothing
        // was dispatched; any remainder waits for the next tick, about 16 ms later.
        for (int i = 0; i < maxDispatchesPerTick; ++i)
            if (! frameworkDetail::dispatchNextMessageOnSystemQueue (true))
                break;
    }

    void handleMainThreadCallback()
    {
        // The exchange clears the flag first, so one owed refresh is done once, however many
        // callbacks arrive. moveTo(current) unregisters everything and then registers the new
        // descriptor set with the same host.
        if (std::exchange (refreshOwed, false) && current != nullptr)
            moveTo (current);
    }

    void makeCurrentThreadTheMessageThread()
    {
        // Only the host's main thread runs the framework's messages once attached.
        if (current == nullptr || ! current->isHostMainThread())
            return;

        auto* mm = juce::MessageManager::getInstance();

        if (! mm->isThisTheMessageThread())
        {
            // The background thread is stopped before the role moves, so that two threads do not
            // both dispatch.
            if (messageThread->isRunning())
                messageThread->stop();

            mm->setCurrentThreadAsMessageThread();
        }
    }

private:
    void fdCallbacksChanged() override
    {
        if (current == nullptr)
            return;

        if (current->isHostMainThread())
        {
            moveTo (current);
        }
        else
        {
            // Host fd calls are main-thread only: finish the change from on_main_thread.
            refreshOwed = true;
            // request_callback makes the host call on_main_thread later, which reaches
            // handleMainThreadCallback.
            current->getHost().request_callback (&current->getHost());
        }
    }

    /** Withdraws everything from the current host and registers it with the next one. */
    void moveTo (ClapJuceWrapper* next)
    {
        // This runs before current changes, because unregisterAll needs the old host's functions
        // and registeredFds.
        if (current != nullptr)
            unregisterAll (*current);

        const auto wasAttached = current != nullptr;
        current = next;

        if (current == nullptr)
        {
            // The background thread restarts only when a host was actually dropped and the thread
            // is not already running.
            if (wasAttached && ! messageThread->isRunning())
                messageThread->start();

            return;
        }

        makeCurrentThreadTheMessageThread();
        registerAll (*current);
    }

    void registerAll (ClapJuceWrapper& client)
    {
        const auto& host = client.getHost();

        // An fd the host refuses stays out of registeredFds, so handleFd ignores it and
        // unregisterAll leaves it alone.
        if (auto* fds = client.getHostFdSupport())
            for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                if (fds->register_fd (&host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
                    registeredFds.push_back (fd);

        if (auto* timers = client.getHostTimerSupport())
            if (! timers->register_timer (&host, pumpPeriodMs, &timerId))
                timerId = CLAP_INVALID_ID;
    }

    void unregisterAll (ClapJuceWrapper& client)
    {
        const auto& host = client.getHost();

        if (auto* fds = client.getHostFdSupport())
            for (auto fd : registeredFds)
                fds->unregister_fd (&host, fd);

        // The list is cleared even when the host has no fd support, so it never carries over to
        // the next host.
        registeredFds.clear();

        if (auto* timers = client.getHostTimerSupport())
            if (timerId != CLAP_INVALID_ID)
                timers->unregister_timer (&host, timerId);

        timerId = CLAP_INVALID_ID;
    }

    // This is the same shared background thread that ClapEventLoop::References holds.
    juce::SharedResourcePointer<frameworkDetail::MessageThread> messageThread;
    std::vector<ClapJuceWrapper*> clients;
    // This is the host that holds every registration; when it is null, the background thread
    // dispatches.
    ClapJuceWrapper* current = nullptr;
    // These are the descriptors accepted by the current host, kept so they can be unregistered
    // when it leaves.
    std::vector<int> registeredFds;
    clap_id timerId = CLAP_INVALID_ID;
    // Set when the fd set changed off the main thread; cleared by handleMainThreadCallback.
    bool refreshOwed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostAttachment)
};
} // namespace

//==============================================================================
struct ClapEventLoop::References
{
    // SharedResourcePointer shares one object among all holders and deletes it when the last
    // holder goes. Holding the thread here keeps it alive from the first event loop's
    // construction, before any processor exists.
    juce::SharedResourcePointer<frameworkDetail::MessageThread> messageThread;
    // All instances reach the same HostAttachment, which is how one host attachment serves them
    // all.
    juce::SharedResourcePointer<HostAttachment> attachment;
};

ClapEventLoop::ClapEventLoop()
    : references (std::make_unique<References>())
{
}
ClapEventLoop::~ClapEventLoop() = default;

// Every member forwards to the shared attachment, which decides whether this owner matters.
void ClapEventLoop::attach (ClapJuceWrapper& owner) { references->attachment->add (owner); }
void ClapEventLoop::detach (ClapJuceWrapper& owner) { references->attachment->remove (owner); }
void ClapEventLoop::handleFd (ClapJuceWrapper& owner, int fd) { references->attachment->handleFd (owner, fd); }
void ClapEventLoop::handleTimer (ClapJuceWrapper& owner, clap_id timerId) { references->attachment->handleTimer (owner, timerId); }
void ClapEventLoop::handleMainThreadCallback() { references->attachment->handleMainThreadCallback(); }
void ClapEventLoop::makeCurrentThreadTheMessageThreadIfAttached() { references->attachment->makeCurrentThreadTheMessageThread(); }

#else

//==============================================================================
// The framework posts its messages to a hidden window of the thread that started it, the
// host's main thread, whose own message loop runs them: there is nothing to pump.
struct ClapEventLoop::References
{
};

// The Windows build keeps the same interface, but every member is empty.
ClapEventLoop::ClapEventLoop() = default;
ClapEventLoop::~ClapEventLoop() = default;

void ClapEventLoop::attach (ClapJuceWrapper&) {}
void ClapEventLoop::detach (ClapJuceWrapper&) {}
void ClapEventLoop::handleFd (ClapJuceWrapper&, int) {}
void ClapEventLoop::handleTimer (ClapJuceWrapper&, clap_id) {}
void ClapEventLoop::handleMainThreadCallback() {}
void ClapEventLoop::makeCurrentThreadTheMessageThreadIfAttached() {}

#endif

#if HARROWMERE_CLAP_HOST_PUMPS_EVENTS

//==============================================================================
// clap.timer-support
namespace
{
// This trampoline recovers the wrapper from plugin_data and forwards to it.
void CLAP_ABI onTimer (const clap_plugin_t* p, clap_id timerId) { ClapJuceWrapper::fromPlugin (p).timerFired (timerId); }
} // namespace

const clap_plugin_timer_support_t ClapJuceWrapper::timerSupportExtension { onTimer };

void ClapJuceWrapper::timerFired (clap_id timerId) noexcept
{
    // Calls off the host's main thread are refused before anything touches the framework's message
    // thread.
    if (isCalledOffMainThread ("on_timer"))
        return;

    eventLoop->handleTimer (*this, timerId);
}

//==============================================================================
// clap.posix-fd-support
namespace
{
void CLAP_ABI onFd (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) { ClapJuceWrapper::fromPlugin (p).fdReady (fd, flags); }
} // namespace

const clap_plugin_posix_fd_support_t ClapJuceWrapper::fdSupportExtension { onFd };

// The readiness flags are ignored: any readiness makes the framework run its callback for that fd.
void ClapJuceWrapper::fdReady (int fd, clap_posix_fd_flags_t) noexcept
{
    if (isCalledOffMainThread ("on_fd"))
        return;

    eventLoop->handleFd (*this, fd);
}

#endif
