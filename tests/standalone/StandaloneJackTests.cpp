// The built stand-alone program on a JACK server of the test's own, used as a musician uses
// it: its settings select JACK, the test plays seeded noise into its inputs and records its
// outputs through the server's ports, and presses the buttons in its window with the mouse
// through the X server. Then the faults: no server at the start, the server gone while a loop
// plays (and back, or never back, or replaced by another device type chosen meanwhile), and the
// server's block size changed while a loop plays.

#include "JackTestSupport.h"
#include "ExactlyEqual.h"
#include "LooperAudioProcessor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef HARROWMERE_STANDALONE_PROGRAM
    #error "HARROWMERE_STANDALONE_PROGRAM must name the built stand-alone program"
#endif

namespace
{
using namespace StandaloneTest;

std::string describeSample (const JackProbe& probe, int channel, int64_t i)
{
    return "at sample " + std::to_string (i) + " of channel " + std::to_string (channel) + " the output is "
           + std::to_string (probe.received (channel, i)) + " and the input " + std::to_string (probe.sent (channel, i));
}

/** Over the span the output is the input, sample for sample: the dry signal at unity and
    nothing else.
*/
::testing::AssertionResult returnsInputUnchanged (const JackProbe& probe, Span span)
{
    if (span.length() <= 0)
        return ::testing::AssertionFailure() << "the span is empty";

    if (const auto i = firstDifference (probe, span))
        for (int c = 0; c < JackProbe::numChannels; ++c)
            if (! exactlyEqual (probe.received (c, *i), probe.sent (c, *i)))
                return ::testing::AssertionFailure() << describeSample (probe, c, *i);

    return ::testing::AssertionSuccess();
}

/** Over the span the output is the input plus the loop's take, the stretch of the sent signal
    that began at the take's start, pass after pass at the loop's period. The first samples of
    each pass, where the take's end is cross-faded into its start, are left out.
*/
::testing::AssertionResult holdsSentSegment (const JackProbe& probe, Span span, const Loop& loop)
{
    if (span.begin < loop.start || span.length() <= loop.period)
        return ::testing::AssertionFailure() << "the span holds no whole pass of the loop";

    for (auto i = span.begin; i < span.end; ++i)
    {
        const auto pass = (i - loop.start) / loop.period;
        const auto phase = (i - loop.start) % loop.period;

        // The loop's start is known to within a sample or two.
        if (phase < Loop::fadeMargin || phase >= loop.period - 4)
            continue;

        const auto takeIndex = i - loop.lag - pass * loop.period;

        for (int c = 0; c < JackProbe::numChannels; ++c)
            if (! exactlyEqual (probe.received (c, i), probe.sent (c, i) + probe.sent (c, takeIndex)))
                return ::testing::AssertionFailure() << describeSample (probe, c, i) << ", where the take's sample "
                                                     << takeIndex - loop.takeBegin() << " (" << probe.sent (c, takeIndex) << ") should be added";
    }

    return ::testing::AssertionSuccess();
}

/** Over the span each output sample equals the one a period before, bit for bit. */
::testing::AssertionResult loopsWithPeriod (const JackProbe& probe, Span span, int64_t period)
{
    if (span.begin < period || span.length() < period)
        return ::testing::AssertionFailure() << "the span holds no whole period";

    const auto bits = [] (float f)
    {
        uint32_t b;
        std::memcpy (&b, &f, sizeof (b));
        return b;
    };

    for (auto i = span.begin; i < span.end; ++i)
        for (int c = 0; c < JackProbe::numChannels; ++c)
            if (bits (probe.received (c, i)) != bits (probe.received (c, i - period)))
                return ::testing::AssertionFailure() << "at sample " << i << " of channel " << c << " the output is " << probe.received (c, i)
                                                     << ", a period before it was " << probe.received (c, i - period)
                                                     << " (block size " << probe.blockSizeAt (i) << ")";

    return ::testing::AssertionSuccess();
}

/** A pass of the loop alone as it came out, a period long from a given index. */
struct LoopPass
{
    std::array<std::vector<float>, JackProbe::numChannels> samples;

    LoopPass (const JackProbe& probe, int64_t begin, int64_t period)
    {
        for (int c = 0; c < JackProbe::numChannels; ++c)
            for (auto i = begin; i < begin + period; ++i)
                samples[(size_t) c].push_back (probe.received (c, i));
    }

    int64_t period() const { return (int64_t) samples[0].size(); }

    float at (int channel, int64_t phase) const { return samples[(size_t) channel][(size_t) (phase % period())]; }
};

/** Whether the output of the channels from firstChannel up to endChannel plays the pass over
    length samples from begin, starting at the pass's sample phase.
*/
bool playsPassFrom (const JackProbe& probe, int64_t begin, int64_t length, const LoopPass& pass, int64_t phase, int firstChannel, int endChannel)
{
    for (int64_t i = 0; i < length; ++i)
        for (int c = firstChannel; c < endChannel; ++c)
            if (! exactlyEqual (probe.received (c, begin + i), pass.at (c, phase + i)))
                return false;

    return true;
}

/** The sample of the pass that the channels play from begin on, if they play it there. Noise:
    a few samples tell where in the pass it is.
*/
std::optional<int64_t> passPhaseAt (const JackProbe& probe, int64_t begin, const LoopPass& pass, int firstChannel, int endChannel)
{
    for (int64_t phase = 0; phase < pass.period(); ++phase)
        if (playsPassFrom (probe, begin, 64, pass, phase, firstChannel, endChannel))
            return phase;

    return {};
}

/** Over the span the output is the pass again and again, from some point in it on, bit for
    bit: the same loop, at the same period, with the same content.
*/
::testing::AssertionResult playsPass (const JackProbe& probe, Span span, const LoopPass& pass)
{
    if (span.length() < pass.period())
        return ::testing::AssertionFailure() << "the span holds no whole pass";

    if (const auto phase = passPhaseAt (probe, span.begin, pass, 0, JackProbe::numChannels))
        return playsPassFrom (probe, span.begin, span.length(), pass, *phase, 0, JackProbe::numChannels)
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "the output leaves the pass after it started playing it at its sample " << *phase;

    auto failure = ::testing::AssertionFailure() << "the output does not play the pass from any point of it";

    for (int c = 0; c < JackProbe::numChannels; ++c)
        if (const auto phase = passPhaseAt (probe, span.begin, pass, c, c + 1))
            failure << "; channel " << c << " alone plays it from its sample " << *phase;

    return failure;
}

/** Where a device that has just opened settles on the pass: the start of the run of cycles,
    within the span, in which all channels play it on and on. The framework's device passes on
    only the channels whose ports it has seen connected, and it sees the connections made
    while it opens only through notifications that come later, on the message thread; each
    time it sees more, it stops and starts again, silent meanwhile, and the loop waits.
    Before that run, each channel of each cycle is therefore silent or plays the pass on its
    own, and the pass may start at another of its samples after such a cycle; anything else
    is a change of the loop, given as the failure.
*/
struct Settling
{
    std::optional<int64_t> settled;
    std::string failure;
};

Settling settlesOnPass (const JackProbe& probe, Span span, const LoopPass& pass)
{
    constexpr int numChannels = JackProbe::numChannels;

    // Cycles begin where the recording's cycles do.
    int64_t cycle = 0;

    while (probe.blockSizeAt (cycle) > 0 && cycle + probe.blockSizeAt (cycle) <= span.begin)
        cycle += probe.blockSizeAt (cycle);

    std::optional<int64_t> runStart, nextPhase;

    for (int64_t length; (length = probe.blockSizeAt (cycle)) > 0 && cycle + length <= span.end; cycle += length)
    {
        const auto playsWhole = [&] (std::optional<int64_t> phase, int first, int end)
        { return phase.has_value() && playsPassFrom (probe, cycle, length, pass, *phase, first, end); };

        if (playsWhole (nextPhase, 0, numChannels))
        {
            nextPhase = (*nextPhase + length) % pass.period();
            continue;
        }

        if (const auto phase = passPhaseAt (probe, cycle, pass, 0, numChannels); playsWhole (phase, 0, numChannels))
        {
            // Without a stop in between, the loop has not waited.
            if (runStart.has_value())
                return { {}, "the pass jumps to its sample " + std::to_string (*phase) + " in the cycle from sample " + std::to_string (cycle) };

            runStart = cycle;
            nextPhase = (*phase + length) % pass.period();
            continue;
        }

        runStart.reset();
        nextPhase.reset();

        for (int c = 0; c < numChannels; ++c)
        {
            bool silent = true;

            for (auto i = cycle; i < cycle + length && silent; ++i)
                silent = exactlyEqual (probe.received (c, i), 0.0f);

            if (! silent && ! playsWhole (passPhaseAt (probe, cycle, pass, c, c + 1), c, c + 1))
                return { {}, "in the cycle from sample " + std::to_string (cycle) + " channel " + std::to_string (c) + " is neither silent nor the pass" };
        }
    }

    if (! runStart.has_value())
        return { {}, "the output never played the pass on all channels at once" };

    return { runStart, {} };
}

/** The CPU time that the process has taken so far, all its threads together. */
double cpuSecondsOf (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    const std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());

    // The name may hold spaces: the fields are counted from its closing parenthesis. After it
    // come the state (field 3) and, as fields 14 and 15, the user and system time.
    const auto fields = juce::StringArray::fromTokens (juce::String (text).fromLastOccurrenceOf (")", false, false), " ", "");
    return fields.size() > 12 ? (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / (double) sysconf (_SC_CLK_TCK) : 0.0;
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

juce::String lastLines (const juce::String& text, int count)
{
    auto lines = juce::StringArray::fromLines (text.trimEnd());
    lines.removeRange (0, lines.size() - count);
    return lines.joinIntoString ("\n");
}

/** Saves a picture with the others that the tests make, for a person to look at. */
void savePicture (const juce::Image& image, const juce::String& name)
{
    savePng (image, juce::File (HARROWMERE_SCREENSHOT_DIR).getChildFile (name));
}

class StandaloneJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! x.isOpen())
            GTEST_SKIP() << "no X display to run the stand-alone program under";

        home = newTemporaryHome ("harrowmere-jack-home-");
        ASSERT_NE (home, juce::File());
        server = std::make_unique<JackServer> (home);
    }

    void TearDown() override
    {
        if (HasFailure())
        {
            std::cerr << "jackd's last words:\n"
                      << lastLines (server->log(), 20) << "\n"
                      << "the program's last words:\n"
                      << lastLines (home.getChildFile ("program.log").loadFileAsString(), 20) << "\n";

            if (probe != nullptr)
                std::cerr << "recording: " << probe->recorded() << " samples " << probe->problems() << "\n";

            if (window != nullptr && program->isRunning())
                savePicture (x.capture (window->getWindow()), "failed-" + juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") + ".png");
        }

        // The test's clients leave the server before the program is ended, which may leave
        // it without closing its client.
        probe.reset();
        window.reset();
        program.reset();
        server.reset();

        // A failed run's folder stays, with jackd's and the program's whole logs, for a
        // person to read.
        if (HasFailure())
            std::cerr << "the logs are kept in " << home.getFullPathName() << "\n";
        else if (home != juce::File())
            home.deleteRecursively();
    }

    /** The settings that a user leaves after choosing JACK and unmuting the input. */
    void writeSettings()
    {
        ASSERT_TRUE (updateSettings (home, [this] (juce::PropertiesFile& settings)
                                     {
                                         settings.setValue ("audioSetup", jackAudioSetup().get());
                                         settings.setValue ("shouldMuteInput", false);
                                         placeWindowTopRight (settings, x.screenWidth()); }));
    }

    void expectSettingsSelectJack()
    {
        const juce::PropertiesFile settings (settingsFileIn (home), settingsOptions());
        const auto setup = settings.getXmlValue ("audioSetup");
        ASSERT_NE (setup, nullptr) << "no \"audioSetup\" in the settings";

        EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
        EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), "system");
        EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName"), "system");
        EXPECT_EQ (setup->getDoubleAttribute ("audioDeviceRate"), 48000.0);
        EXPECT_FALSE (settings.getBoolValue ("shouldMuteInput", true));
    }

    void startServerAndProbe()
    {
        ASSERT_TRUE (server->start()) << "the JACK server did not start:\n"
                                      << server->log();
        probe = std::make_unique<JackProbe> (server->getName());
        ASSERT_TRUE (probe->isOpen()) << "the test's clients could not join the JACK server";
    }

    /** Starts the program and waits for its window to show the editor. */
    void startProgram()
    {
        auto environment = homeEnvironment (home);
        environment.push_back (server->environment());

        auto command = launcher;
        command.push_back (HARROWMERE_STANDALONE_PROGRAM);

        window.reset();
        program = std::make_unique<ChildProcess> (command, environment, home.getChildFile ("program.log"));
        ASSERT_TRUE (program->started()) << "could not start " << HARROWMERE_STANDALONE_PROGRAM;

        const auto found = x.waitForWindow (*program, productName);
        ASSERT_TRUE (found.has_value()) << "no window titled \"" << productName << "\" appeared";

        window = std::make_unique<ProgramWindow> (x, *found, HARROWMERE_XDOTOOL);
        ASSERT_TRUE (window->waitForEditor()) << "the window never showed the editor";
    }

    /** Waits for the program to join the server, puts the test's clients at its ports and
        starts the recording if it has not started yet.
    */
    void joinProgram()
    {
        ASSERT_TRUE (probe->connectTo (productName)) << "the program's ports never showed up on the server connected as its settings say";

        if (probe->recorded() == 0)
            probe->start();
    }

    /** Starts the server, the program with settings that select JACK, and the test's clients
        at the program's ports, and records a take through the window: the loop plays.
    */
    void startWithALoop (RecordedTake& take)
    {
        ASSERT_NO_FATAL_FAILURE (writeSettings());
        ASSERT_NO_FATAL_FAILURE (startServerAndProbe());
        ASSERT_NO_FATAL_FAILURE (startProgram());
        ASSERT_NO_FATAL_FAILURE (joinProgram());

        take = recordTake (*window, *probe);
        ASSERT_EQ (take.failure, "");
    }

    void closeProgram()
    {
        ASSERT_TRUE (x.closeAndWait (*program, window->getWindow())) << "the program did not end after its window was closed";
        EXPECT_EQ (program->exitCode(), 0);
    }

    /** Holds the button down until the output has equalled the input for a while, and gives
        the index from which it has.
    */
    int64_t holdUntilInputUnchanged (const char* caption)
    {
        const auto pressed = probe->recorded();
        const auto steady = [&]
        {
            const auto now = probe->recorded();
            return now - inputUnchangedFrom (*probe, { pressed, now }) >= 4096;
        };

        EXPECT_TRUE (holdButtonUntil (*window, caption, steady)) << "after " << caption << " the output never returned to the input";
        return inputUnchangedFrom (*probe, { pressed, probe->recorded() });
    }

    /** Opens the Options menu, then its first item, the audio settings dialog, the way a person
        does with the mouse and the keys. Another program of a parallel run may take the
        keyboard focus and close the menu before it gets its keys; then it is tried again.
    */
    std::optional<Window> openAudioSettings()
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            // The "Options" button sits at the left of the title bar.
            if (! window->clickAt ({ 38, 15 }) || ! x.waitForWindow (*program, "menu", 10.0))
                continue;

            if (window->pressKeys ({ "Down", "Return" }))
                if (const auto dialog = x.waitForWindow (*program, "Audio/MIDI Settings", 30.0))
                    return dialog;

            // The keys went elsewhere: the menu is closed before the next try.
            window->pressKeys ({ "Escape" });
            eventually ([&]
                        { return ! x.findWindow ("menu", program->getPid()).has_value(); },
                        10.0);
        }

        return {};
    }

    /** Has the program start in a mount namespace of its own in which /dev/null stands in for
        the JACK library, so that the framework cannot load it.
    */
    void hideJackLibrary()
    {
        Dl_info info {};
        ASSERT_NE (dladdr (reinterpret_cast<void*> (&jack_client_open), &info), 0);
        const auto library = juce::File (info.dli_fname).getLinkedTarget().getFullPathName().toStdString();
        const std::vector<std::string> privateMounts { "unshare", "--mount", "--propagation", "private" };

        auto probeCommand = privateMounts;
        probeCommand.insert (probeCommand.end(), { "mount", "--bind", "/dev/null", library });

        if (! runTool (probeCommand))
            GTEST_SKIP() << "the JACK library cannot be hidden here: that needs unshare and mount as root";

        launcher = privateMounts;
        launcher.insert (launcher.end(), { "sh", "-c", "mount --bind /dev/null \"$0\" && exec \"$@\"", library });
    }

    /** Sends silence until two passes of the loop alone have come out, and gives the stretch
        in which they did, less its first period.
    */
    Span loopAlone (const Loop& loop)
    {
        auto& p = *probe;
        const auto from = p.recorded();
        p.sendSilence (true);
        EXPECT_TRUE (p.waitUntilRecorded (from + 3 * loop.period + Loop::fadeMargin));

        const auto silence = silentStretch (p, { from, p.recorded() });
        return { silence.begin + loop.period, silence.end };
    }

    /** Chooses the first entry of the device type list in the audio settings dialog, with a
        click that opens the list and the keys that pick the entry, as a person does. Tells
        whether the list opened. The click goes to the dialog's window at the time, again if it
        found no window (see closeDialog).
    */
    bool chooseFirstDeviceType()
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const auto dialog = x.findWindow ("Audio/MIDI Settings", program->getPid());

            if (! dialog)
                return false;

            // The list's box: right of its label, below the "Mute audio input" row.
            ProgramWindow settings (x, *dialog, HARROWMERE_XDOTOOL);

            if (! settings.clickAt ({ 325, 63 }) || ! x.waitForWindow (*program, "menu", 10.0))
                continue;

            // Down from the current entry, the last, wraps round to the first.
            settings.pressKeys ({ "Down", "Return" });

            // The device type changes in the program's own time, after the list has gone.
            const auto listGone = eventually ([&]
                                              { return ! x.findWindow ("menu", program->getPid()).has_value(); },
                                              10.0);
            std::this_thread::sleep_for (std::chrono::seconds (3));
            return listGone;
        }

        return false;
    }

    /** Closes the dialog and waits until it has gone. The framework may replace a dialog's
        window with a new one while it sets the dialog up (JUCE 8 does, for the audio settings,
        after they have shown): the request goes to the window that has the title at the time,
        again until none has.
    */
    void closeDialog (const char* title)
    {
        int looks = 0;

        EXPECT_TRUE (eventually ([&]
                                 {
                                     const auto dialog = x.findWindow (title, program->getPid());

                                     if (! dialog)
                                         return true;

                                     if (looks++ % 50 == 0)
                                         x.requestClose (*dialog);

                                     x.wake (*dialog);
                                     return false; }))
            << "the dialog \"" << title << "\" did not close";
    }

    XConnection x;
    juce::File home;
    std::vector<std::string> launcher; // what the program is started through, if anything
    std::unique_ptr<JackServer> server;
    std::unique_ptr<JackProbe> probe;
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<ProgramWindow> window;
};

/** A case of a table of tests: its name in the test's name, and its value. */
template <typename Value>
struct NamedCase
{
    const char* name;
    Value value;
};

template <typename Value>
void PrintTo (const NamedCase<Value>& c, std::ostream* os)
{
    *os << c.name;
}

template <typename Value>
class StandaloneJackWith : public StandaloneJack,
                           public ::testing::WithParamInterface<NamedCase<Value>>
{
};

const auto caseName = [] (const auto& paramInfo)
{ return std::string (paramInfo.param.name); };

//==============================================================================
TEST_F (StandaloneJack, PlaysThroughJackAndLoopsWhatCameInBetweenTwoPressesOfRec)
{
    RecordedTake take;
    ASSERT_NO_FATAL_FAILURE (startWithALoop (take));
    auto& p = *probe;
    const auto loop = *take.loop;

    // Mix mode: until the loop plays, the dry signal at unity and nothing else.
    EXPECT_TRUE (returnsInputUnchanged (p, { 0, take.beforeSecondPress }));

    // The take is what came in between the presses, and the loop repeats it at its length.
    EXPECT_GE (loop.takeBegin(), take.beforeFirstPress);
    EXPECT_LE (loop.takeBegin(), take.lightSeen);
    EXPECT_GE (loop.start, take.beforeSecondPress);
    EXPECT_LE (loop.start, take.loopHeard);
    EXPECT_EQ (loop.period, loop.lag) << "the loop's period is not the take's length";
    EXPECT_TRUE (holdsSentSegment (p, { loop.start, take.end }, loop));

    // With silence in, the loop alone comes out: each pass the one before, bit for bit.
    p.sendSilence (true);
    ASSERT_TRUE (p.waitUntilRecorded (p.recorded() + 2 * loop.period + Loop::fadeMargin));
    p.sendSilence (false);
    const auto silence = silentStretch (p, { take.end, p.recorded() });
    EXPECT_TRUE (loopsWithPeriod (p, { silence.begin + loop.period, silence.end }, loop.period));

    // MUTE silences the loop and keeps the dry signal; pressed again, the loop plays on
    // where it has got to.
    const auto muted = holdUntilInputUnchanged ("MUTE");
    ASSERT_TRUE (p.waitUntilRecorded (muted + loop.period + Loop::fadeMargin));
    const auto beforeUnmute = p.recorded();
    EXPECT_TRUE (returnsInputUnchanged (p, { muted, beforeUnmute }));

    const auto loopIsBack = [&]
    { return firstDifference (p, { beforeUnmute, p.recorded() }); };
    ASSERT_TRUE (holdButtonUntil (*window, "MUTE", [&]
                                  { return loopIsBack().has_value(); }));
    const auto unmuted = *loopIsBack();
    ASSERT_TRUE (p.waitUntilRecorded (unmuted + loop.period + Loop::fadeMargin));
    EXPECT_TRUE (holdsSentSegment (p, { unmuted, p.recorded() }, loop));

    // UNDO takes the loop away.
    const auto undone = holdUntilInputUnchanged ("UNDO");
    ASSERT_TRUE (p.waitUntilRecorded (undone + loop.period + Loop::fadeMargin));
    EXPECT_TRUE (returnsInputUnchanged (p, { undone, p.recorded() }));

    // MUTE on, for the saved state to hold.
    ASSERT_TRUE (holdButtonUntil (*window, "MUTE", [&]
                                  { return window->waitForLight ("MUTE", true, 0.0); }))
        << "the MUTE light did not show";
    EXPECT_EQ (p.problems(), "");

    ASSERT_NO_FATAL_FAILURE (closeProgram());
    ASSERT_NO_FATAL_FAILURE (expectSettingsSelectJack());

    LooperAudioProcessor saved;
    ASSERT_TRUE (loadSavedState (home, saved)) << "no \"filterState\" in the settings";
    EXPECT_EQ (saved.getParameterState().getParameter ("mute")->getValue(), 1.0f);

    // A second start joins the server again with the same settings: the dry signal through
    // the unmuted input, and MUTE still on.
    ASSERT_NO_FATAL_FAILURE (startProgram());
    ASSERT_NO_FATAL_FAILURE (joinProgram());
    const auto joined = p.recorded();
    EXPECT_TRUE (window->waitForLight ("MUTE", true)) << "the MUTE light did not show after the second start";
    ASSERT_TRUE (p.waitUntilRecorded (joined + p.getSampleRate() / 2));
    EXPECT_TRUE (returnsInputUnchanged (p, { joined + 4096, p.recorded() }));
    EXPECT_EQ (p.problems(), "");

    ASSERT_NO_FATAL_FAILURE (closeProgram());
}

//==============================================================================
using StandaloneJackMissing = StandaloneJackWith<bool>; // whether the JACK library is hidden too

TEST_P (StandaloneJackMissing, TheProgramStartsAndItsAudioSettingsOpen)
{
    // The settings select JACK, but the server of that name never starts.
    if (GetParam().value)
    {
        ASSERT_NO_FATAL_FAILURE (hideJackLibrary());
    }

    if (IsSkipped())
        return;

    ASSERT_NO_FATAL_FAILURE (writeSettings());
    ASSERT_NO_FATAL_FAILURE (startProgram());

    const auto dialog = openAudioSettings();
    ASSERT_TRUE (dialog.has_value()) << "the audio settings dialog did not open";

    // For a person to read what the framework says there.
    savePicture (x.capture (*dialog), juce::String ("standalone-audio-settings-") + GetParam().name + ".png");
    closeDialog ("Audio/MIDI Settings");

    EXPECT_TRUE (program->isRunning());
    ASSERT_NO_FATAL_FAILURE (closeProgram());
    ASSERT_NO_FATAL_FAILURE (expectSettingsSelectJack());
}

INSTANTIATE_TEST_SUITE_P (Ways,
                          StandaloneJackMissing,
                          ::testing::Values (NamedCase<bool> { "WithoutAServer", false }, NamedCase<bool> { "WithoutTheJackLibrary", true }),
                          caseName);

//==============================================================================
/** How the server goes away, and its block size and rate when it is back. At another rate the
    loop's samples play on as they are, at that rate.
*/
struct ServerReturn
{
    int signal;
    int blockSize;
    int sampleRate = 48000;
};

using StandaloneJackServerReturn = StandaloneJackWith<ServerReturn>;

TEST_P (StandaloneJackServerReturn, TheProgramJoinsItAgainAndTheLoopPlaysOnSampleForSample)
{
    RecordedTake take;
    ASSERT_NO_FATAL_FAILURE (startWithALoop (take));
    const auto loop = *take.loop;
    const auto before = loopAlone (loop);
    ASSERT_TRUE (loopsWithPeriod (*probe, before, loop.period));
    const LoopPass pass (*probe, before.begin, loop.period);

    probe.reset();
    server->stop (GetParam().value.signal);
    server->setStartFormat (GetParam().value.sampleRate, GetParam().value.blockSize);
    ASSERT_TRUE (server->start()) << server->log();
    const auto serverBack = std::chrono::steady_clock::now();

    // The program's client comes back with its ports connected as before, and the test's
    // clients take their places again, with silence in.
    probe = std::make_unique<JackProbe> (server->getName());
    ASSERT_TRUE (probe->isOpen());
    probe->sendSilence (true);
    ASSERT_NO_FATAL_FAILURE (joinProgram());
    const auto secondsToRejoin = secondsSince (serverBack);
    auto& p = *probe;

    // The loop plays on: the same pass, bit for bit, again and again. (The framework's device
    // may start silent, until it has seen its ports' connections, and then start again.)
    const auto heard = [&]
    { return firstDifference (p, { 0, p.recorded() }); };
    ASSERT_TRUE (eventually ([&]
                             { return heard().has_value(); }))
        << "the loop was not heard after the server came back";
    const auto firstSound = *heard();

    // Until the device has seen all its ports' connections, a channel may be missing; it
    // settles within a few cycles, as soon as the message thread has heard of them.
    const auto settlingLimit = (int64_t) p.getSampleRate();
    ASSERT_TRUE (p.waitUntilRecorded (firstSound + settlingLimit + 2 * loop.period + Loop::fadeMargin));
    const auto settling = settlesOnPass (p, { firstSound, firstSound + settlingLimit }, pass);
    ASSERT_TRUE (settling.settled.has_value()) << settling.failure;
    const Span after { *settling.settled, p.recorded() };
    EXPECT_TRUE (playsPass (p, after, pass));
    EXPECT_TRUE (loopsWithPeriod (p, { after.begin + loop.period, after.end }, loop.period));
    EXPECT_EQ (p.blockSizeAt (after.begin), GetParam().value.blockSize);
    EXPECT_EQ (p.problems(), "");
    EXPECT_LT (secondsToRejoin, 10.0) << "the program took that long to join the server again";
    std::cout << "the program was back on the server " << secondsToRejoin << " s after the server's return, and the loop was heard "
              << (double) firstSound / p.getSampleRate() << " s after that, on all channels " << after.begin - firstSound << " samples later\n";

    ASSERT_NO_FATAL_FAILURE (closeProgram());
    ASSERT_NO_FATAL_FAILURE (expectSettingsSelectJack());
}

INSTANTIATE_TEST_SUITE_P (Ways,
                          StandaloneJackServerReturn,
                          ::testing::Values (NamedCase<ServerReturn> { "ServerStops", { SIGTERM, 256 } },
                                             NamedCase<ServerReturn> { "ServerIsKilled", { SIGKILL, 256 } },
                                             NamedCase<ServerReturn> { "ServerComesBackAtAnotherBlockSize", { SIGKILL, 1024 } },
                                             NamedCase<ServerReturn> { "ServerComesBackAtAnotherRate", { SIGKILL, 256, 44100 } }),
                          caseName);

TEST_F (StandaloneJack, WhileTheServerStaysAwayTheProgramWaitsQuietlyAnswersAndQuits)
{
    ASSERT_NO_FATAL_FAILURE (writeSettings());
    ASSERT_NO_FATAL_FAILURE (startServerAndProbe());
    ASSERT_NO_FATAL_FAILURE (startProgram());
    ASSERT_NO_FATAL_FAILURE (joinProgram());

    probe.reset();
    server->stop (SIGKILL);

    // It looks for the server once a second: over a few tries' time it writes nothing to its
    // log and takes next to no CPU time. (The first second after the loss is left out: the JACK
    // library may say once that its server went away.)
    std::this_thread::sleep_for (std::chrono::seconds (2));
    const auto log = home.getChildFile ("program.log");
    const auto logBefore = log.loadFileAsString();
    const auto cpuBefore = cpuSecondsOf (program->getPid());
    const auto waitStarted = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::seconds (4));
    const auto cpuShare = (cpuSecondsOf (program->getPid()) - cpuBefore) / secondsSince (waitStarted);

    EXPECT_EQ (log.loadFileAsString().substring (logBefore.length()), "") << "the program wrote to its log while it waited";
    EXPECT_LT (cpuShare, 0.5) << "the program kept a core busy while it waited";
    std::cout << "the program took " << 100.0 * cpuShare << " % of a core while it waited\n";

    const auto dialog = openAudioSettings();
    ASSERT_TRUE (dialog.has_value()) << "the audio settings dialog did not open while the program waited for the server";
    savePicture (x.capture (*dialog), "standalone-audio-settings-while-the-server-is-away.png");

    // Its window closed with the dialog still open, it ends normally and keeps its settings.
    EXPECT_TRUE (program->isRunning());
    ASSERT_NO_FATAL_FAILURE (closeProgram());
    ASSERT_NO_FATAL_FAILURE (expectSettingsSelectJack());
}

TEST_F (StandaloneJack, ADeviceTypeChosenWhileTheServerIsAwayEndsTheWait)
{
    ASSERT_NO_FATAL_FAILURE (writeSettings());
    ASSERT_NO_FATAL_FAILURE (startServerAndProbe());
    ASSERT_NO_FATAL_FAILURE (startProgram());
    ASSERT_NO_FATAL_FAILURE (joinProgram());

    probe.reset();
    server->stop (SIGKILL);

    // ALSA, the first device type in the dialog's list, chosen with the mouse and the keys.
    const auto dialog = openAudioSettings();
    ASSERT_TRUE (dialog.has_value()) << "the audio settings dialog did not open";
    ASSERT_TRUE (chooseFirstDeviceType()) << "the device type list did not open";
    closeDialog ("Audio/MIDI Settings");

    // The server comes back, and for a few tries' time the program stays away from it.
    ASSERT_TRUE (server->start()) << server->log();
    probe = std::make_unique<JackProbe> (server->getName());
    ASSERT_TRUE (probe->isOpen());
    std::this_thread::sleep_for (std::chrono::seconds (4));
    EXPECT_FALSE (probe->seesClient (productName)) << "the program joined the server after ALSA was chosen";

    probe.reset();
    ASSERT_NO_FATAL_FAILURE (closeProgram());

    const juce::PropertiesFile settings (settingsFileIn (home), settingsOptions());
    const auto setup = settings.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr) << "no \"audioSetup\" in the settings";
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "ALSA");
}

//==============================================================================
TEST_F (StandaloneJack, TheLoopPlaysOnSampleForSampleWhenTheServersBlockSizeChanges)
{
    RecordedTake take;
    ASSERT_NO_FATAL_FAILURE (startWithALoop (take));
    auto& p = *probe;
    const auto loop = *take.loop;

    // Up and down, as a server that follows its other clients' needs does, while the loop
    // alone comes out.
    p.sendSilence (true);
    std::vector<int64_t> changedAt;

    for (const auto blockSize : { 1024, 128 })
    {
        ASSERT_TRUE (p.waitUntilRecorded (p.recorded() + loop.period));
        ASSERT_TRUE (server->setBlockSize (blockSize)) << "jack_bufsize " << blockSize << " failed";
        ASSERT_TRUE (eventually ([&]
                                 { return p.blockSizeAt (p.recorded() - 1) == blockSize; }))
            << "the server's block size did not become " << blockSize;
        changedAt.push_back (p.recorded());
    }

    ASSERT_TRUE (p.waitUntilRecorded (p.recorded() + loop.period));
    const auto silence = silentStretch (p, { take.end, p.recorded() });
    const Span acrossTheChanges { silence.begin + loop.period, silence.end };

    EXPECT_LT (acrossTheChanges.begin, changedAt.front() - 1024);
    EXPECT_TRUE (loopsWithPeriod (p, acrossTheChanges, loop.period));
    EXPECT_TRUE (holdsSentSegment (p, { loop.start, p.recorded() }, loop));
    EXPECT_EQ (p.problems(), "");

    EXPECT_TRUE (program->isRunning());
    ASSERT_NO_FATAL_FAILURE (closeProgram());
}
} // namespace
