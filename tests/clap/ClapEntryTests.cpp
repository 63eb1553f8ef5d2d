/*
 * Loads the plug-in module through the test host and checks what a CLAP host sees: the entry's
 * version and factories, the single plug-in descriptor, refusal of unknown ids, activation and
 * processing limits, and the audio, note and latency extensions. Each test builds its own TestHost
 * and usually an Instance from it. Calls meant for the audio thread go through host.onAudioThread.
 * CapturedStream collects what the wrapper prints so it can be compared to exact text.
 */
#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace clap_test;

namespace
{
// The one id the descriptor reports and the create_plugin call accepts; warningFor builds the
// exact line printed for any other id.
constexpr const char* pluginId = "com.harrowmere.looper-demo";

std::string warningFor (const std::string& requested)
{
    // For the empty request this yields "Warning: CLAP asked for plugin_id '' and JuceCLAPWrapper
    // ID is 'com.harrowmere.looper-demo'" followed by a newline.
    return "Warning: CLAP asked for plugin_id '" + requested + "' and JuceCLAPWrapper ID is '" + pluginId + "'\n";
}
} // namespace

//==============================================================================
TEST (ClapEntry, ReportsItsVersionAndOnlyThePluginFactory)
{
    auto& module = Module::get();
    ASSERT_NE (module.entry, nullptr) << "the module exports no clap_entry";

    EXPECT_EQ (module.entry->clap_version.major, 1u);
    EXPECT_EQ (module.entry->clap_version.minor, 2u);
    EXPECT_EQ (module.entry->clap_version.revision, 7u);

    // The plug-in factory is the one id that gets a non-null answer; the loop below checks that
    // two other ids and the empty string get null.
    EXPECT_NE (module.entry->get_factory (CLAP_PLUGIN_FACTORY_ID), nullptr);

    for (const auto* other : { "clap.preset-discovery-factory", "clap.plugin-factory.extra", "" })
        EXPECT_EQ (module.entry->get_factory (other), nullptr) << other;
}

TEST (ClapFactory, DescribesOnePluginWhicheverIndexIsAsked)
{
    auto& module = Module::get();
    ASSERT_NE (module.factory, nullptr);
    EXPECT_EQ (module.factory->get_plugin_count (module.factory), 1u);

    // Indices 1 and 42 lie past the count of 1, yet the same descriptor is expected for them.
    for (uint32_t index : { 0u, 1u, 42u })
    {
        SCOPED_TRACE (index);
        const auto* d = module.factory->get_plugin_descriptor (module.factory, index);
        ASSERT_NE (d, nullptr);

        EXPECT_EQ (d->clap_version.major, 1u);
        EXPECT_EQ (d->clap_version.minor, 2u);
        EXPECT_EQ (d->clap_version.revision, 7u);
        EXPECT_STREQ (d->id, pluginId);
        EXPECT_STREQ (d->name, "Harrowmere Looper Demo");
        EXPECT_STREQ (d->vendor, "Harrowmere");
        EXPECT_STREQ (d->url, "");
        EXPECT_STREQ (d->manual_url, "");
        EXPECT_STREQ (d->support_url, "");
        EXPECT_STREQ (d->version, "0.0.1");
        EXPECT_STREQ (d->description, "Harrowmere Looper Demo");

        // The features array ends in a null pointer, and exactly one feature comes before it.
        ASSERT_NE (d->features, nullptr);
        ASSERT_NE (d->features[0], nullptr);
        EXPECT_STREQ (d->features[0], "audio-effect");
        EXPECT_EQ (d->features[1], nullptr);
    }
}

TEST (ClapFactory, AWrongIdWritesOneWarningLineAndCreatesNothing)
{
    auto& module = Module::get();
    ASSERT_NE (module.factory, nullptr);
    TestHost host;

    // An unrelated id, the empty string, a longer id that starts with the right one, and the right
    // id in upper case. Each must fail, so the match is exact and case-sensitive.
    for (const std::string requested : { "com.harrowmere.other", "", "com.harrowmere.looper-demo.x", "COM.HARROWMERE.LOOPER-DEMO" })
    {
        SCOPED_TRACE (requested);
        CapturedStream out (1);
        const auto* plugin = module.factory->create_plugin (module.factory, host.get(), requested.c_str());
        EXPECT_EQ (plugin, nullptr);
        // The capture is opened fresh for every request, so each failed create prints exactly one
        // warning line.
        EXPECT_EQ (out.release(), warningFor (requested));
    }
}

//==============================================================================
TEST (ClapPlugin, RunsItsLifecycleOnTheThreadsClapAssigns)
{
    TestHost host;
    // The capture covers the instance's whole life, including its destruction at the inner closing
    // brace. The check at the end therefore covers teardown as well.
    CapturedStream err (2);

    {
        Instance instance (host);
        ASSERT_NE (instance.plugin, nullptr);
        EXPECT_STREQ (instance.plugin->desc->id, pluginId);

        ASSERT_TRUE (instance.activate (48000.0, 256));

        std::vector<float> left (256, 0.25f), right (256, -0.25f);
        EXPECT_EQ (instance.process (left, right, {}), CLAP_PROCESS_CONTINUE);

        // reset goes through the audio thread; deactivate comes after it, from the test's own
        // thread.
        host.onAudioThread ([&]
                            { instance.plugin->reset (instance.plugin); });
        instance.deactivate();

        // A second activation at another rate and block size works like the first.
        ASSERT_TRUE (instance.activate (44100.0, 64));
        std::vector<float> shortLeft (64), shortRight (64);
        EXPECT_EQ (instance.process (shortLeft, shortRight, {}), CLAP_PROCESS_CONTINUE);
    }

    // Empty output means no thread warning was printed during any of the calls above.
    EXPECT_EQ (err.release(), "") << "the wrapper reported an entry point on the wrong thread";
}

#if HARROWMERE_CLAP_THREAD_CHECKS
// Built only when HARROWMERE_CLAP_THREAD_CHECKS is set and nonzero.
TEST (ClapPlugin, ReportsEntryPointsCalledOnTheWrongThread)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.plugin, nullptr);

    CapturedStream err (2);
    bool activated = false;
    // activate is called from the audio thread on purpose, so the wrapper should report it.
    host.onAudioThread ([&]
                        { activated = instance.plugin->activate (instance.plugin, 44100.0, 1, 128); });
    const auto report = err.release();

    EXPECT_NE (report.find ("activate called off the main thread"), std::string::npos) << report;

    // The report does not stop the activation, so a successful one is undone before the instance
    // goes away.
    if (activated)
        instance.plugin->deactivate (instance.plugin);
}
#endif

TEST (ClapPlugin, RefusesActivationWithoutAUsableRateOrBlockSize)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.plugin, nullptr);

    // The arguments are rate, minimum frames and maximum frames: first a zero rate, then a zero
    // maximum block size.
    EXPECT_FALSE (instance.plugin->activate (instance.plugin, 0.0, 1, 512));
    EXPECT_FALSE (instance.plugin->activate (instance.plugin, 44100.0, 1, 0));
}

TEST (ClapPlugin, ActivatesAtAnyPositiveRateAndProcessesThere)
{
    // Preparing the status lights once took longer the higher the rate and never ended at
    // 1 GHz. Every positive rate must activate in bounded time and process a press of REC.
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        double rate;
        bool accepted;
    };

    // Every positive rate is expected to activate, including infinity and 1e-300. Negative rates,
    // minus infinity and NaN are expected to be refused.
    const Case cases[] = {
        { "1 Hz", 1.0, true },
        { "8 kHz", 8000.0, true },
        { "44.1 kHz", 44100.0, true },
        { "48 kHz", 48000.0, true },
        { "96 kHz", 96000.0, true },
        { "192 kHz", 192000.0, true },
        { "384 kHz", 384000.0, true },
        { "1 MHz", 1.0e6, true },
        { "100 MHz", 1.0e8, true },
        { "1 GHz", 1.0e9, true },
        { "1e12 Hz", 1.0e12, true },
        { "infinity", infinity, true },
        { "1e-300 Hz", 1.0e-300, true },
        { "-48 kHz", -48000.0, false },
        { "-infinity", -infinity, false },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), false },
    };

    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.plugin, nullptr);
    const auto record = instance.paramId ("Record");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // ASSERT ends the test at the first case whose outcome differs from the table, so later
        // cases are not reached.
        ASSERT_EQ (instance.activate (c.rate, 256), c.accepted);

        if (! c.accepted)
            continue;

        std::vector<float> left (256), right (256);

        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.5f * std::sin (0.05f * (float) i);

        EventList press;
        // A REC press at frame 10 and its release at frame 200, both inside the 256-frame block.
        press.paramValue (10, record, 1.0);
        press.paramValue (200, record, 0.0);
        EXPECT_EQ (instance.process (left, right, press), CLAP_PROCESS_CONTINUE);
        // Only the left channel is checked for finite samples.
        EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float x)
                                  { return std::isfinite (x); }));

        // Deactivating after each case lets the next case activate again at its own rate.
        instance.deactivate();
    }
}

TEST (ClapPlugin, RejectsProcessCallsItCannotServe)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (44100.0, 128));

    std::vector<float> left (256), right (256);
    // 256 frames is more than the maximum of 128 given to activate, so the process call is
    // expected to return an error.
    EXPECT_EQ (instance.process (left, right, {}), CLAP_PROCESS_ERROR) << "more frames than the activation allowed";

    float* channels[1] = { left.data() };
    // The fields are 32-bit channel pointers, no 64-bit data, one channel, zero latency and no
    // constant mask.
    clap_audio_buffer_t mono { channels, nullptr, 1, 0, 0 };
    clap_process_t p {};
    p.frames_count = 64;
    // The single mono buffer serves as both input and output. The stereo ports cannot take it, so
    // an error is expected.
    p.audio_inputs = &mono;
    p.audio_outputs = &mono;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    EventList none;
    // The list holds no events, but in_events still points at a valid list.
    p.in_events = none.get();

    clap_process_status status = CLAP_PROCESS_CONTINUE;
    host.onAudioThread ([&]
                        { status = instance.plugin->process (instance.plugin, &p); });
    EXPECT_EQ (status, CLAP_PROCESS_ERROR) << "a mono buffer on a stereo port";
}

//==============================================================================
TEST (ClapPorts, OfferOneStereoPortEachWayInPlaceAndOneNoteInput)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.audioPorts, nullptr);
    ASSERT_NE (instance.notePorts, nullptr);
    ASSERT_NE (instance.latency, nullptr);

    // The input and output ports are checked in the same way.
    for (const bool isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (instance.audioPorts->count (instance.plugin, isInput), 1u);

        clap_audio_port_info_t info {};
        ASSERT_TRUE (instance.audioPorts->get (instance.plugin, 0, isInput, &info));
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ (info.flags & CLAP_AUDIO_PORT_IS_MAIN, (uint32_t) CLAP_AUDIO_PORT_IS_MAIN);
        // In-place pairing names the port with id 0 on the opposite side.
        EXPECT_EQ (info.in_place_pair, 0u);
        // Index 1 is past the single port, so get must return false.
        EXPECT_FALSE (instance.audioPorts->get (instance.plugin, 1, isInput, &info));
    }

    ASSERT_EQ (instance.notePorts->count (instance.plugin, true), 1u);
    EXPECT_EQ (instance.notePorts->count (instance.plugin, false), 0u);

    clap_note_port_info_t note {};
    ASSERT_TRUE (instance.notePorts->get (instance.plugin, 0, true, &note));
    // The note input accepts both the CLAP and MIDI dialects and prefers CLAP; there is no note
    // output.
    EXPECT_EQ (note.supported_dialects, (uint32_t) (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));
    EXPECT_EQ (note.preferred_dialect, (uint32_t) CLAP_NOTE_DIALECT_CLAP);
    EXPECT_FALSE (instance.notePorts->get (instance.plugin, 0, false, &note));

    // The plug-in reports zero samples of latency.
    EXPECT_EQ (instance.latency->get (instance.plugin), 0u);
}
