#include "JackTestSupport.h"

#include "ExactlyEqual.h"
#include "TestNoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace StandaloneTest
{
namespace
{
    // libjack reports every failed attempt to reach a server on the standard error; the
    // tests say themselves what failed.
    void quiet (const char*) {}

    jack_client_t* openClient (const std::string& clientName, const std::string& serverName)
    {
        jack_set_error_function (quiet);
        jack_set_info_function (quiet);
        jack_status_t status {};
        return jack_client_open (clientName.c_str(), (jack_options_t) (JackNoStartServer | JackServerName), &status, serverName.c_str());
    }

    // The servers' names: a few, each taken by one test process at a time through a lock on a
    // file that the process holds while its server runs (and loses when it ends, however it
    // ends). Servers register in a table that all the machine's servers share, with room for
    // eight, and a server that was killed keeps its entry until a server of the same name takes
    // it back: a few names that come back keep the table from filling up.
    constexpr int numServerNames = 4;

    std::string serverName (int index) { return "harrowmere-test-" + std::to_string (index + 1); }

    /** Takes the name's lock; gives the open lock file, or -1 if another process holds it. */
    int lockServerName (int index)
    {
        const auto path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("harrowmere-jack-" + juce::String (index + 1) + ".lock");
        const auto fd = open (path.getFullPathName().toRawUTF8(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);

        if (fd >= 0 && flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            close (fd);
            return -1;
        }

        return fd;
    }
} // namespace

//==============================================================================
JackServer::JackServer (const juce::File& folder, int rate, int size)
    : name (serverName (0))
    , sampleRate (rate)
    , blockSize (size)
    , logFile (folder.getChildFile ("jackd.log"))
{
}

JackServer::~JackServer()
{
    stop (SIGTERM);

    if (nameLock >= 0)
        close (nameLock);
}

bool JackServer::start (double secondsToGiveUp)
{
    // A server that has run before comes back under its name.
    if (nameLock >= 0)
        return startAs (name, secondsToGiveUp);

    for (int i = 0; i < numServerNames; ++i)
    {
        if ((nameLock = lockServerName (i)) < 0)
            continue;

        if (startAs (serverName (i), secondsToGiveUp))
            return true;

        stop (SIGTERM);
        close (nameLock);
        nameLock = -1;
    }

    return false;
}

bool JackServer::startAs (const std::string& serverName, double secondsToGiveUp)
{
    name = serverName;
    logFile.appendText ("jackd -n " + juce::String (name) + "\n");

    // -r: no real-time scheduling. -S: each cycle waits for the whole graph. -t: for up to 10
    // seconds, so that a cycle that a slow machine makes late is waited for, not cut short.
    process = std::make_unique<ChildProcess> (std::vector<std::string> { "jackd", "-n", name, "-r", "-S", "-t", "10000", "-d", "dummy", "-r", std::to_string (sampleRate), "-p", std::to_string (blockSize), "-C", "2", "-P", "2" },
                                              std::vector<std::string> {},
                                              logFile);

    if (! process->started())
        return false;

    return eventually ([this]
                       {
                           if (! process->isRunning())
                               return true;

                           auto* client = openClient ("harrowmere-test-ready", name);

                           if (client == nullptr)
                               return false;

                           jack_client_close (client);
                           return true; },
                       secondsToGiveUp)
           && process->isRunning();
}

void JackServer::stop (int signal)
{
    if (process != nullptr)
        process->stop (signal, 20.0);
}

bool JackServer::setBlockSize (int newBlockSize)
{
    // Tried again for a while: another server starting or stopping on the machine can turn a
    // client away for a moment.
    return eventually ([&]
                       { return runTool ({ "jack_bufsize", std::to_string (newBlockSize) }, { environment() }); },
                       30.0);
}

void JackServer::setStartFormat (int newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
}

//==============================================================================
JackProbe::JackProbe (const std::string& serverName, double secondsToHold)
{
    // Several servers starting at once on one machine may turn a client away for a moment.
    eventually ([&]
                {
                    for (auto [side, clientName] : { std::pair (&player, "harrowmere-test-player"), std::pair (&recorder, "harrowmere-test-recorder") })
                        if (side->client == nullptr)
                            side->client = openClient (clientName, serverName);

                    return isOpen(); },
                30.0);

    if (! isOpen())
        return;

    capacity = (size_t) (secondsToHold * jack_get_sample_rate (player.client));

    // Left uninitialised: the pages are only touched as the recording fills them.
    for (int c = 0; c < numChannels; ++c)
    {
        sentSamples.emplace_back (new float[capacity]);
        receivedSamples.emplace_back (new float[capacity]);
    }

    // Room for the cycles of the whole recording at the smallest block size used.
    for (auto* side : { &player, &recorder })
        side->cycles.resize (capacity / 16 + 1);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto index = std::to_string (c + 1);
        player.ports[c] = jack_port_register (player.client, ("out_" + index).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        recorder.ports[c] = jack_port_register (recorder.client, ("in_" + index).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    jack_set_process_callback (player.client, playerCallback, this);
    jack_set_process_callback (recorder.client, recorderCallback, this);
    jack_activate (player.client);
    jack_activate (recorder.client);
}

JackProbe::~JackProbe()
{
    for (auto* side : { &player, &recorder })
        if (side->client != nullptr)
            jack_client_close (side->client);
}

bool JackProbe::seesClient (const std::string& clientName) const
{
    if (! isOpen())
        return false;

    // A pattern: the tests' client names hold no character that a regular expression reads.
    const auto pattern = "^" + clientName + ":";
    const auto** ports = jack_get_ports (player.client, pattern.c_str(), nullptr, 0);
    const auto found = ports != nullptr && ports[0] != nullptr;
    jack_free (ports);
    return found;
}

bool JackProbe::connectTo (const std::string& programClient, double secondsToGiveUp)
{
    if (! isOpen())
        return false;

    const auto portName = [&] (const char* kind, int c)
    { return programClient + ":" + kind + std::to_string (c + 1); };

    const auto programHasConnected = [&]
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto* in = jack_port_by_name (player.client, portName ("in_", c).c_str());
            auto* out = jack_port_by_name (player.client, portName ("out_", c).c_str());

            if (in == nullptr || out == nullptr
                || ! jack_port_connected_to (in, ("system:capture_" + std::to_string (c + 1)).c_str())
                || ! jack_port_connected_to (out, ("system:playback_" + std::to_string (c + 1)).c_str()))
                return false;
        }

        return true;
    };

    if (! eventually (programHasConnected, secondsToGiveUp))
        return false;

    // The player joins each input before the capture port leaves it, so the program never
    // sees an input without a connection, which would restart its audio.
    for (int c = 0; c < numChannels; ++c)
    {
        const auto in = portName ("in_", c), out = portName ("out_", c);

        if (jack_connect (player.client, jack_port_name (player.ports[c]), in.c_str()) != 0
            || jack_disconnect (player.client, ("system:capture_" + std::to_string (c + 1)).c_str(), in.c_str()) != 0
            || jack_connect (recorder.client, out.c_str(), jack_port_name (recorder.ports[c])) != 0)
            return false;
    }

    return true;
}

void JackProbe::start()
{
    startFrame = (int64_t) jack_frame_time (player.client) + 1;
}

void JackProbe::sendSilence (bool shouldBeSilent)
{
    silent = shouldBeSilent;
}

int64_t JackProbe::recorded() const
{
    return std::min ({ player.count.load (std::memory_order_acquire), recorder.count.load (std::memory_order_acquire), (int64_t) capacity });
}

bool JackProbe::waitUntilRecorded (int64_t count, double secondsToGiveUp) const
{
    return eventually ([&]
                       { return recorded() >= count || full; },
                       secondsToGiveUp)
           && ! full;
}

int JackProbe::getSampleRate() const
{
    return isOpen() ? (int) jack_get_sample_rate (player.client) : 0;
}

int JackProbe::blockSizeAt (int64_t index) const
{
    const auto n = recorder.numCycles.load (std::memory_order_acquire);
    int64_t begin = 0;

    for (size_t i = 0; i < n; ++i)
    {
        begin += recorder.cycles[i].numFrames;

        if (index < begin)
            return (int) recorder.cycles[i].numFrames;
    }

    return 0;
}

std::string JackProbe::problems() const
{
    if (full)
        return "the recording ran out of room";

    const auto n = std::min (player.numCycles.load (std::memory_order_acquire), recorder.numCycles.load (std::memory_order_acquire));

    for (size_t i = 0; i < n; ++i)
    {
        const auto& p = player.cycles[i];
        const auto& r = recorder.cycles[i];

        if (p.frameTime != r.frameTime || p.numFrames != r.numFrames)
            return "cycle " + std::to_string (i) + " differs: the player's began at frame " + std::to_string (p.frameTime) + " with "
                   + std::to_string (p.numFrames) + " frames, the recorder's at " + std::to_string (r.frameTime) + " with " + std::to_string (r.numFrames);
    }

    return {};
}

float JackProbe::noise (int channel, int64_t index)
{
    // The tests' noise on a 16-bit grid.
    return std::round (TestNoise::at (channel, index) * 32767.0f) / 65536.0f;
}

//==============================================================================
int64_t JackProbe::beginCycle (Side& side, jack_nframes_t numFrames)
{
    const auto frame = jack_last_frame_time (side.client);

    if (! side.started)
    {
        const auto start = startFrame.load();

        if (start < 0 || (int64_t) frame < start)
            return -1;

        side.started = true;
    }

    const auto cycle = side.numCycles.load (std::memory_order_relaxed);

    if (cycle < side.cycles.size())
    {
        side.cycles[cycle] = { frame, numFrames };
        side.numCycles.store (cycle + 1, std::memory_order_release);
    }

    return side.count.load (std::memory_order_relaxed);
}

bool JackProbe::holds (int64_t index, jack_nframes_t numFrames)
{
    if ((size_t) index + numFrames <= capacity)
        return true;

    full = true;
    return false;
}

int JackProbe::playerCallback (jack_nframes_t numFrames, void* arg)
{
    auto& probe = *static_cast<JackProbe*> (arg);
    const auto index = probe.beginCycle (probe.player, numFrames);
    const auto isSilent = probe.silent.load();

    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (probe.player.ports[c], numFrames));

        for (jack_nframes_t i = 0; i < numFrames; ++i)
            out[i] = (index < 0 || isSilent) ? 0.0f : noise (c, index + i);

        if (index >= 0 && probe.holds (index, numFrames))
            std::memcpy (probe.sentSamples[(size_t) c].get() + index, out, numFrames * sizeof (float));
    }

    if (index >= 0)
        probe.player.count.store (index + numFrames, std::memory_order_release);

    return 0;
}

int JackProbe::recorderCallback (jack_nframes_t numFrames, void* arg)
{
    auto& probe = *static_cast<JackProbe*> (arg);
    const auto index = probe.beginCycle (probe.recorder, numFrames);

    if (index < 0)
        return 0;

    if (probe.holds (index, numFrames))
        for (int c = 0; c < numChannels; ++c)
            std::memcpy (probe.receivedSamples[(size_t) c].get() + index, jack_port_get_buffer (probe.recorder.ports[c], numFrames), numFrames * sizeof (float));

    probe.recorder.count.store (index + numFrames, std::memory_order_release);
    return 0;
}

//==============================================================================
namespace
{
    bool sameAt (const JackProbe& probe, int64_t i)
    {
        for (int c = 0; c < JackProbe::numChannels; ++c)
            if (! exactlyEqual (probe.received (c, i), probe.sent (c, i)))
                return false;

        return true;
    }

    /** Whether the output is the input plus the input sent `lag` samples earlier. The noise
        is quantised, so the sum is exact.
    */
    bool playsSentAt (const JackProbe& probe, int64_t i, int64_t lag)
    {
        for (int c = 0; c < JackProbe::numChannels; ++c)
            if (! exactlyEqual (probe.received (c, i), probe.sent (c, i) + probe.sent (c, i - lag)))
                return false;

        return true;
    }

    bool playsSentAcross (const JackProbe& probe, Span span, int64_t lag)
    {
        for (auto i = span.begin; i < span.end; ++i)
            if (! playsSentAt (probe, i, lag))
                return false;

        return true;
    }
} // namespace

std::optional<int64_t> firstDifference (const JackProbe& probe, Span span)
{
    for (auto i = span.begin; i < span.end; ++i)
        if (! sameAt (probe, i))
            return i;

    return {};
}

int64_t inputUnchangedFrom (const JackProbe& probe, Span span)
{
    auto i = span.end;

    while (i > span.begin && sameAt (probe, i - 1))
        --i;

    return i;
}

Span silentStretch (const JackProbe& probe, Span span)
{
    const auto isSilent = [&] (int64_t i)
    {
        for (int c = 0; c < JackProbe::numChannels; ++c)
            if (! exactlyEqual (probe.sent (c, i), 0.0f))
                return false;

        return true;
    };

    // A noise sample can be 0 by chance: silence is a stretch of zeros of a block's length.
    const int64_t atLeast = 64;
    auto begin = span.begin;

    for (int64_t run = 0; begin < span.end && run < atLeast; ++begin)
        run = isSilent (begin) ? run + 1 : 0;

    begin -= atLeast;

    if (begin < span.begin || ! isSilent (begin))
        return { span.end, span.end };

    auto end = begin;

    while (end < span.end && isSilent (end))
        ++end;

    return { begin, end };
}

std::optional<Loop> findLoop (const JackProbe& probe, Span span)
{
    const auto start = firstDifference (probe, span);
    const int64_t window = 64;

    if (! start)
        return {};

    // The first pass: the output is the input plus the input from `lag` samples before.
    const auto probeAt = *start + Loop::fadeMargin;
    std::optional<int64_t> lag;

    for (int64_t d = 1; d <= probeAt && ! lag; ++d)
        if (probeAt + window <= span.end && playsSentAcross (probe, { probeAt, probeAt + window }, d))
            lag = d;

    if (! lag)
        return {};

    // The first pass ends where that stops; the second plays a period further behind.
    auto firstPassEnd = probeAt;

    while (firstPassEnd < span.end && playsSentAt (probe, firstPassEnd, *lag))
        ++firstPassEnd;

    const auto estimate = firstPassEnd - *start;

    for (auto period = std::max<int64_t> (1, estimate - Loop::fadeMargin); period <= estimate + Loop::fadeMargin; ++period)
    {
        const auto secondPass = *start + period + Loop::fadeMargin;

        if (secondPass + window <= span.end && playsSentAcross (probe, { secondPass, secondPass + window }, *lag + period))
            return Loop { *start, *lag, period };
    }

    return {};
}

//==============================================================================
bool holdButtonUntil (ProgramWindow& window, const juce::String& caption, const std::function<bool()>& effect, double secondsToGiveUp)
{
    if (! window.pressButton (caption))
        return false;

    const auto shown = eventually (effect, secondsToGiveUp);
    return window.releaseButton() && shown;
}

RecordedTake recordTake (ProgramWindow& window, JackProbe& probe, double takeSeconds)
{
    RecordedTake take;
    const auto rate = probe.getSampleRate();
    const auto fail = [&] (const char* step)
    {
        take.failure = step;
        take.end = probe.recorded();
        return take;
    };

    if (! window.waitForLight ("REC", false) || ! probe.waitUntilRecorded (probe.recorded() + rate / 4))
        return fail ("the REC light was not off before the take");

    take.beforeFirstPress = probe.recorded();

    if (! holdButtonUntil (window, "REC", [&]
                           { return window.waitForLight ("REC", true, 0.0); }))
        return fail ("the REC light did not show while the take recorded");

    take.lightSeen = probe.recorded();

    if (! probe.waitUntilRecorded (take.beforeFirstPress + (int64_t) (takeSeconds * rate)))
        return fail ("the recording stopped during the take");

    take.beforeSecondPress = probe.recorded();

    if (! holdButtonUntil (window, "REC", [&]
                           { return firstDifference (probe, { take.beforeSecondPress, probe.recorded() }).has_value(); }))
        return fail ("no loop was heard after the second press of REC");

    take.loopHeard = probe.recorded();

    if (! window.waitForLight ("REC", false))
        return fail ("the REC light stayed on after the take");

    // Two passes and a bit, to find the loop's period.
    const auto takeLength = take.beforeSecondPress - take.beforeFirstPress;

    if (! probe.waitUntilRecorded (take.loopHeard + 2 * takeLength + 4 * Loop::fadeMargin))
        return fail ("the recording stopped while the loop played");

    take.end = probe.recorded();
    take.loop = findLoop (probe, { take.beforeSecondPress, take.end });

    if (! take.loop)
        take.failure = "no loop repeating the sent signal was found in the recording";

    return take;
}
} // namespace StandaloneTest
