// The processor's run-wise block processing against the per-sample model of it, on random
// scripts of parameter changes, MIDI and block sizes: every output sample, every published
// light value and the state of both engines must match after every block.

#include "EngineStateComparison.h"
#include "ProcessorTestHarness.h"
#include "reference/ReferenceBlockProcessing.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace ProcessorTest;

namespace
{
// One randomised script: its seed, channel count, rate and length in blocks, plus how often
// controls, MIDI and mid-block values change. changeChance also scales the MIDI chance and the
// per-sample chance.
struct ScriptCase
{
    std::string name;
    // Seeds the Mersenne Twister, so a failing case replays the same script.
    std::uint32_t seed;
    int channels;
    double sampleRate;
    int blocks;
    double changeChance; // per block, that a control moves before it
    // When set, about one input sample in 8192 is replaced by NaN, infinity, negative zero, a
    // denormal or a very large negative value.
    bool oddInput;
    bool midBlockChanges; // the controls, feedback and level change at random samples in a block
};

void PrintTo (const ScriptCase& c, std::ostream* os)
{
    *os << c.name;
}

// Must follow the model's Parameters layout order, because the model takes slot 6 as mute, slot 10
// as trigger mode and slot 11 as mix mode.
constexpr const char* parameterIds[] = { "record", "overdub", "multiply", "retrig", "undo", "redo", "mute", "reset", "feedback", "level", "triggerMode", "mixMode" };

// Drives the processor through the harness and the reference model with identical input,
// parameters and MIDI. Every random choice comes from one generator, so a seed fixes the whole
// run.
class Script
{
public:
    explicit Script (const ScriptCase& c)
        : params (c)
        , rng (c.seed)
        , harness (c.channels, c.sampleRate, 1024)
        , reference (c.sampleRate, 1024)
    {
    }

    // Each block moves controls, builds MIDI and picks a size before it reads the raw parameter
    // values, so the model sees the values the processor reads. The first mismatch in samples,
    // lights or engine state ends the run.
    void play()
    {
        for (int block = 0; block < params.blocks; ++block)
        {
            moveControls();
            const auto midi = makeMidi();
            const auto n = blockSize();

            juce::AudioBuffer<float> actual (params.channels, n), expected (params.channels, n);

            for (int ch = 0; ch < params.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    actual.setSample (ch, i, nextInput());

            expected.makeCopyOf (actual);

            ReferenceBlockProcessing::Parameters raw {};

            for (std::size_t i = 0; i < raw.size(); ++i)
                raw[i] = harness.processor->getParameterState().getRawParameterValue (parameterIds[i])->load();

            // The processor takes the MIDI buffer by non-const reference, so it gets a copy and
            // the model gets the untouched original.
            auto midiCopy = midi;

            if (params.midBlockChanges)
            {
                scriptSamples (raw, n);
                // The pointer is set again each block, because resizing perSample may move its
                // storage.
                LooperAudioProcessorTestAccess::scriptControls (*harness.processor, perSample.data());
                harness.processor->processBlock (actual, midiCopy);
                reference.processBlock (raw, perSample.data(), expected, params.channels, params.channels, midi);
            }
            else
            {
                harness.processor->processBlock (actual, midiCopy);
                reference.processBlock (raw, expected, params.channels, params.channels, midi);
            }

            for (int ch = 0; ch < params.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE (enginetest::sameFloat (actual.getSample (ch, i), expected.getSample (ch, i)))
                        << "block " << block << ", channel " << ch << ", sample " << i << " of " << n << ": " << actual.getSample (ch, i)
                        << " instead of " << expected.getSample (ch, i);

            // Taking a light clears it on both sides, so each block compares only what that block
            // published.
            const auto lights = harness.takeLights();
            const auto expectedLights = reference.takeLights();

            for (std::size_t l = 0; l < lights.size(); ++l)
                ASSERT_TRUE (enginetest::sameFloat (lights[l], expectedLights[l]))
                    << "block " << block << ", light " << l << ": " << lights[l] << " instead of " << expectedLights[l];

            // Both engines are compared even in mono, where the right engine still gets its edges
            // and feedback.
            for (std::size_t e = 0; e < 2; ++e)
                ASSERT_TRUE (enginetest::sameEngineState (harness.engine (e), reference.engine (e))) << "block " << block << ", engine " << e;
        }
    }

private:
    void set (const char* id, float normalised) { harness.set (id, normalised); }

    // Runs only with chance changeChance per block. It then moves one button and sometimes
    // feedback, level, trigger mode or mix mode.
    void moveControls()
    {
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        if (unit (rng) >= params.changeChance)
            return;

        const char* buttons[] = { "record", "overdub", "multiply", "retrig", "undo", "redo", "reset", "mute" };
        // Weights out of 100: record is picked 30 times in 100, mute only 2.
        std::discrete_distribution<int> button ({ 30, 25, 15, 10, 8, 7, 3, 2 });
        const auto which = buttons[button (rng)];
        const auto roll = unit (rng);
        // Gives 45% press, 45% release and 10% a value between 0 and 1. In the model's edge
        // detector such a value neither presses a released button nor releases a pressed one.
        set (which, roll < 0.45f ? 1.0f : (roll < 0.9f ? 0.0f : unit (rng)));

        if (unit (rng) < 0.1f)
            set ("feedback", unit (rng) < 0.5f ? unit (rng) : 1.0f);

        if (unit (rng) < 0.1f)
            set ("level", unit (rng));

        if (unit (rng) < 0.05f)
            set ("triggerMode", unit (rng) < 0.5f ? 0.0f : 1.0f);

        if (unit (rng) < 0.05f)
            set ("mixMode", static_cast<float> (std::uniform_int_distribution<int> (0, 2) (rng)) / 2.0f);
    }

    // Per-sample values of the controls, feedback and level that start from the parameters'
    // and change now and then inside the block: presses and releases, values between 0 and 1,
    // and feedback and level moving as automation would.
    void scriptSamples (const ReferenceBlockProcessing::Parameters& raw, int n)
    {
        // Mute (raw[6]) and the two modes (raw[10], raw[11]) are left out because they hold for
        // the whole block.
        ReferenceBlockProcessing::SampleControls values { raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[7], raw[8], raw[9] };
        // Keeps at least one element, so data() points at a real entry even for a 0-sample block.
        perSample.resize (static_cast<std::size_t> (std::max (n, 1)));
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_int_distribution<std::size_t> which (0, 8);
        // The per-sample chance is changeChance/64: 0.05 gives about one change in 1280 samples,
        // and 1.0 gives one in 64.
        const auto chance = static_cast<float> (params.changeChance) / 64.0f;

        for (auto& sample : perSample)
        {
            if (unit (rng) < chance)
            {
                const auto v = which (rng);
                const auto roll = unit (rng);
                // Slots 7 and 8 are feedback and level and take any value in [0, 1), while the
                // button slots use the 45/45/10 split of moveControls.
                values[v] = v >= 7 ? unit (rng) : (roll < 0.45f ? 1.0f : (roll < 0.9f ? 0.0f : unit (rng)));
            }

            sample = values;
        }
    }

    juce::MidiBuffer makeMidi()
    {
        juce::MidiBuffer midi;
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        // MIDI comes with half the control chance per block. Controller events and zero-velocity
        // note-ons test the model's filtering.
        if (unit (rng) < params.changeChance * 0.5f)
        {
            const int events = std::uniform_int_distribution<int> (1, 3) (rng);

            for (int e = 0; e < events; ++e)
            {
                const auto channel = std::uniform_int_distribution<int> (1, 16) (rng);
                // Notes 59 to 68 reach one past each end of the 60 to 67 range the model reacts
                // to.
                const auto note = std::uniform_int_distribution<int> (59, 68) (rng);
                const auto roll = unit (rng);
                const auto message = roll < 0.5f ? juce::MidiMessage::noteOn (channel, note, 1.0f)
                                                 : (roll < 0.8f ? juce::MidiMessage::noteOff (channel, note)
                                                                : (roll < 0.9f ? juce::MidiMessage::noteOn (channel, note, (juce::uint8) 0)
                                                                               : juce::MidiMessage::controllerEvent (channel, note, 127)));
                // Offsets 0 to 2 may lie past the end of a 0- or 1-sample block, but the model
                // applies every note before its first sample whatever the offset.
                midi.addEvent (message, e);
            }

            // A tap: the note goes on and off again within the block.
            if (unit (rng) < 0.5f)
            {
                const auto channel = std::uniform_int_distribution<int> (1, 16) (rng);
                const auto note = std::uniform_int_distribution<int> (59, 68) (rng);
                // The tap is placed after the other events, so its note-off is that note's last
                // state in the block, which the model holds on for this block.
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, 1.0f), events);
                midi.addEvent (juce::MidiMessage::noteOff (channel, note), events + 1);
            }
        }

        return midi;
    }

    int blockSize()
    {
        // Gives 3% empty blocks, 7% single samples, 30% of 2 to 64 samples and 60% of 65 to 1100.
        const auto roll = std::uniform_int_distribution<int> (0, 99) (rng);

        if (roll < 3)
            return 0;

        if (roll < 10)
            return 1;

        if (roll < 40)
            return std::uniform_int_distribution<int> (2, 64) (rng);

        return std::uniform_int_distribution<int> (65, 1100) (rng);
    }

    float nextInput()
    {
        if (params.oddInput && std::uniform_int_distribution<int> (0, 8191) (rng) == 0)
        {
            const float odd[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.0f, 1.0e-40f, -3.0e38f };
            return odd[std::uniform_int_distribution<int> (0, 4) (rng)];
        }

        return std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng);
    }

    ScriptCase params;
    std::mt19937 rng;
    std::vector<ReferenceBlockProcessing::SampleControls> perSample;
    Harness harness;
    ReferenceBlockProcessing reference;
};

class RunProcessingMatchesModel : public ::testing::TestWithParam<ScriptCase>
{
};

TEST_P (RunProcessingMatchesModel, BlockForBlock)
{
    Script script (GetParam());
    script.play();
}

// Cases vary channels, rate, change chance, odd input and mid-block changes, and MidBlockBusy
// turns all of them up with a control move every block. Each case's name is its test name.
INSTANTIATE_TEST_SUITE_P (Scripts,
                          RunProcessingMatchesModel,
                          ::testing::Values (
                              // name, seed, channels, rate, blocks, change chance, odd input, mid-block changes
                              ScriptCase { "Stereo48k", 1, 2, 48000.0, 4000, 0.05, false, false },
                              ScriptCase { "Mono44k", 2, 1, 44100.0, 3000, 0.05, false, false },
                              ScriptCase { "BusyStereo", 3, 2, 48000.0, 3000, 0.4, false, false },
                              ScriptCase { "SparseStereo", 4, 2, 44100.0, 4000, 0.01, false, false },
                              ScriptCase { "OddInput", 5, 2, 48000.0, 3000, 0.05, true, false },
                              ScriptCase { "MidBlockStereo", 6, 2, 48000.0, 4000, 0.05, false, true },
                              ScriptCase { "MidBlockMono", 7, 1, 44100.0, 3000, 0.2, false, true },
                              ScriptCase { "MidBlockBusy", 8, 2, 48000.0, 3000, 1.0, true, true }),
                          [] (const auto& caseInfo)
                          { return caseInfo.param.name; });
} // namespace
