#pragma once

// The test's own JACK server and clients, on libjack: the stand-alone program joins the
// server as the user's program would, and the test plays into its inputs and records its
// outputs through the server's ports, found by name.

#include "StandaloneProgramSupport.h"

#include <jack/jack.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace StandaloneTest
{
/** A JACK server of the test's own: jackd on the dummy driver under a private name, ended
    with the test, however the test ends.

    It runs without real-time scheduling, so neither it nor its clients' process threads need
    a privilege that a CI machine may lack, and in synchronous mode: each cycle waits for the
    whole graph, so every client runs every cycle, in the graph's order, however late a slow
    machine makes it. (A client that vanishes without leaving the server stalls it for the
    time-out, so the test's own clients leave it before the program is ended.)
*/
class JackServer
{
public:
    /** The server's log goes into the folder. */
    JackServer (const juce::File& folder, int sampleRate = 48000, int blockSize = 256);
    ~JackServer();

    /** Starts the server and waits until a client can join it; tells whether one could. A
        server started again after a stop has the same name.
    */
    bool start (double secondsToGiveUp = 60.0);

    /** Ends the server with the signal (SIGTERM: it tells its clients; SIGKILL: it vanishes)
        and waits for its end.
    */
    void stop (int signal = SIGTERM);

    const std::string& getName() const { return name; }

    /** The environment change that makes a JACK client join this server. */
    std::string environment() const { return "JACK_DEFAULT_SERVER=" + name; }

    /** Asks the server for a new block size with jack_bufsize, as a user does. */
    bool setBlockSize (int blockSize);

    /** The rate and block size that the next start() starts the server with. */
    void setStartFormat (int newSampleRate, int newBlockSize);

    /** What the server printed. */
    juce::String log() const { return logFile.loadFileAsString(); }

private:
    bool startAs (const std::string& serverName, double secondsToGiveUp);

    std::string name;
    int nameLock = -1; // the lock file that keeps the name this test process's
    int sampleRate, blockSize;
    juce::File logFile;
    std::unique_ptr<ChildProcess> process;
};

//==============================================================================
/** The test's ears and voice in the server's graph: a player client that sends seeded noise
    (or silence) into the program's two inputs, and a recorder client of its two outputs.

    Both run in every cycle, the player before the program and the recorder after it: the
    sample recorded at an index came out of the program in the cycle in which the sample sent
    at that index went in. Indices count samples from start(), so they
    go on across changes of the block size. The noise is quantised to 16 bits, so that the sum
    of two of its samples, which is what the program gives while a loop plays, is exact.
*/
class JackProbe
{
public:
    static constexpr int numChannels = 2;

    /** Joins the named server; records up to the given time, and goes on sending after it. */
    explicit JackProbe (const std::string& serverName, double secondsToHold = 120.0);
    ~JackProbe();

    JackProbe (const JackProbe&) = delete;
    JackProbe& operator= (const JackProbe&) = delete;

    /** Whether both clients joined the server. */
    bool isOpen() const { return player.client != nullptr && recorder.client != nullptr; }

    /** Whether a client of this name has ports on the server. */
    bool seesClient (const std::string& clientName) const;

    /** Waits until the program's client has joined and has connected its ports as its settings
        say (its inputs to the server's capture ports, its outputs to the playback ports), then
        connects the player to its inputs in the capture ports' place and its outputs to the
        recorder. Tells whether it all happened.
    */
    bool connectTo (const std::string& programClient, double secondsToGiveUp = 90.0);

    /** Sends and records from the next cycle on, from index 0. */
    void start();

    /** Sends silence from the next cycle on, or noise again. */
    void sendSilence (bool silent);

    /** How many samples have gone through so far, on each channel. */
    int64_t recorded() const;

    /** Waits until so many samples have gone through; tells whether they did. */
    bool waitUntilRecorded (int64_t count, double secondsToGiveUp = 90.0) const;

    float sent (int channel, int64_t index) const { return sentSamples[(size_t) channel][(size_t) index]; }
    float received (int channel, int64_t index) const { return receivedSamples[(size_t) channel][(size_t) index]; }

    /** The samples each second, from the server. */
    int getSampleRate() const;

    /** The block size of the cycle in which the sample at the index went through. */
    int blockSizeAt (int64_t index) const;

    /** What went wrong with the recording, if anything: cycles that one client saw and the
        other did not, or a recording that ran out of room.
    */
    std::string problems() const;

    /** The noise sample that the player sends at the index while it is not silent. */
    static float noise (int channel, int64_t index);

private:
    struct Cycle
    {
        jack_nframes_t frameTime, numFrames;
    };

    struct Side
    {
        jack_client_t* client = nullptr;
        jack_port_t* ports[numChannels] {};
        std::vector<Cycle> cycles;
        std::atomic<size_t> numCycles { 0 };
        std::atomic<int64_t> count { 0 }; // samples sent or recorded since the start
        bool started = false;
    };

    static int playerCallback (jack_nframes_t numFrames, void* probe);
    static int recorderCallback (jack_nframes_t numFrames, void* probe);

    /** The first index of this cycle, or -1 while the cycle is before the start. */
    int64_t beginCycle (Side& side, jack_nframes_t numFrames);

    /** Whether the recording has room for the cycle's samples. */
    bool holds (int64_t index, jack_nframes_t numFrames);

    Side player, recorder;
    size_t capacity = 0;
    std::vector<std::unique_ptr<float[]>> sentSamples, receivedSamples;
    std::atomic<bool> silent { false }, full { false };
    std::atomic<int64_t> startFrame { -1 };
};

//==============================================================================
/** A stretch of the recording: the indices from begin up to, not including, end. */
struct Span
{
    int64_t begin, end;

    int64_t length() const { return end - begin; }
};

/** The first index in the span at which the output differs from the input, if any. */
std::optional<int64_t> firstDifference (const JackProbe& probe, Span span);

/** The first index from which the output equals the input up to the span's end (the end if
    it differs there).
*/
int64_t inputUnchangedFrom (const JackProbe& probe, Span span);

/** The first stretch within the span in which the player sent silence (the span's end if none). */
Span silentStretch (const JackProbe& probe, Span span);

/** A loop found in the recording: from its start on, the output is the input plus a stretch
    of the input sent earlier, the take, played again and again.
*/
struct Loop
{
    int64_t start = 0; // the first index at which the output left the input
    int64_t lag = 0; // how far the first pass plays behind the sent signal
    int64_t period = 0; // how far each pass plays behind the one before

    /** The index at which the take began in the sent signal. */
    int64_t takeBegin() const { return start - lag; }

    /** How many samples at the start of each pass are left out when a pass is compared
        with the take: the take's end is cross-faded into its start there, and the first pass
        fades in.
    */
    static constexpr int64_t fadeMargin = 512;
};

/** Looks for a loop that starts in the span: needs its first two passes recorded. */
std::optional<Loop> findLoop (const JackProbe& probe, Span span);

//==============================================================================
/** Holds the button down until the effect shows, then lets it go: what a person does, and
    no press is ever shorter than the program's audio blocks. Tells whether the effect showed.
*/
bool holdButtonUntil (ProgramWindow& window, const juce::String& caption, const std::function<bool()>& effect, double secondsToGiveUp = 60.0);

/** A take recorded through the window while the probe plays: REC pressed until its light
    shows, about a second later REC pressed again until the loop is heard, and the REC light
    gone out. The recording's indices at each step, and the loop found in two passes.
*/
struct RecordedTake
{
    int64_t beforeFirstPress = 0, lightSeen = 0, beforeSecondPress = 0, loopHeard = 0, end = 0;
    std::optional<Loop> loop;
    std::string failure; // the step that did not happen, if one did not
};

RecordedTake recordTake (ProgramWindow& window, JackProbe& probe, double takeSeconds = 1.0);
} // namespace StandaloneTest
