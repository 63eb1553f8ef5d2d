#pragma once

#include <clap/id.h>

#include <memory>

class ClapJuceWrapper;

//==============================================================================
/**
    Runs the framework's Linux event loop for one plug-in instance.

    Until a host takes over, the framework's own background message thread dispatches
    messages. Once an instance whose host offers timer or file-descriptor support attaches,
    the host's main thread becomes the message thread: every file descriptor the framework
    watches (its message queue, the X11 connection) is registered with that host, and a host
    timer drains whatever is pending. All instances share one attachment, to the first host
    that offered it, much as the framework's VST3 wrapper shares one host run loop.

    On Windows the host's own message loop already runs the framework's messages, so every
    member does nothing there.

    Construct it before the processor, so that the processor is built with a message thread
    running. All members must be called on the host's main thread.
*/
class ClapEventLoop
{
public:
    ClapEventLoop();
    ~ClapEventLoop();

    /** Hands event dispatching to this instance's host, if it can take it. */
    void attach (ClapJuceWrapper& owner);

    /** Withdraws the instance; the next attached one, or the background thread, takes over. */
    void detach (ClapJuceWrapper& owner);

    void handleFd (ClapJuceWrapper& owner, int fd);
    void handleTimer (ClapJuceWrapper& owner, clap_id timerId);

    /** Re-registers descriptors whose set changed while off the main thread. */
    void handleMainThreadCallback();

    /** Makes sure the calling (main) thread may use the framework's GUI classes. */
    void makeCurrentThreadTheMessageThreadIfAttached();

private:
    struct References;
    std::unique_ptr<References> references;
};
