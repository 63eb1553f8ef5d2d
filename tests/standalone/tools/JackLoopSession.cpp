// Makes a running stand-alone program play a loop on its JACK server, for scripts/idle-cpu:
// joins the server named by JACK_DEFAULT_SERVER with the tests' player and recorder, puts them
// at the program's ports, records a take of about a second by pressing REC twice in the
// program's window, checks in the recording that the loop plays, and then goes on sending
// noise into the program until it is ended (SIGINT or SIGTERM).
//
//   jack_loop_session <program's process id> [editor side in pixels (480)]
//
// Prints "loop playing, period N samples" once the loop plays. Exit codes: 0 ended by a signal
// after the loop played, 1 the loop could not be made to play, 2 bad arguments.

#include "JackTestSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    using namespace StandaloneTest;

    if (argc < 2 || argc > 3)
    {
        std::fprintf (stderr, "usage: %s <program's process id> [editor side]\n", argv[0]);
        return 2;
    }

    const auto pid = (pid_t) std::atoi (argv[1]);
    const auto side = argc > 2 ? std::atoi (argv[2]) : 480;
    const auto* server = std::getenv ("JACK_DEFAULT_SERVER");

    if (pid <= 0 || side <= 0 || server == nullptr)
    {
        std::fprintf (stderr, "needs a process id, a positive side and JACK_DEFAULT_SERVER\n");
        return 2;
    }

    // The signals that end the session are taken here, not by the default action.
    sigset_t endSignals;
    sigemptyset (&endSignals);
    sigaddset (&endSignals, SIGINT);
    sigaddset (&endSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &endSignals, nullptr);

    const juce::ScopedJuceInitialiser_GUI juce;
    XConnection x;
    std::optional<Window> found;

    if (! x.isOpen() || ! eventually ([&]
                                      { return (found = x.findWindow (productName, pid)).has_value(); }))
    {
        std::fprintf (stderr, "no window of process %d\n", (int) pid);
        return 1;
    }

    ProgramWindow window (x, *found, HARROWMERE_XDOTOOL, side);
    JackProbe probe (server, 60.0);

    if (! window.waitForEditor() || ! probe.connectTo (productName))
    {
        std::fprintf (stderr, "the program's editor or its JACK ports did not show\n");
        return 1;
    }

    probe.start();
    const auto take = recordTake (window, probe);

    if (! take.failure.empty())
    {
        std::fprintf (stderr, "%s\n", take.failure.c_str());
        return 1;
    }

    std::printf ("loop playing, period %lld samples\n", (long long) take.loop->period);
    std::fflush (stdout);

    int signal = 0;
    sigwait (&endSignals, &signal);
    return 0;
}
