#include "ClapTestHost.h"
#include "TestNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace clap_test;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr uint32_t blockSize = 512;

/** How a press of REC reaches the plug-in. */
enum class PressSource
{
    paramEvents,
    clapNotes,
    midiNotes
};

std::string sourceName (const testing::TestParamInfo<PressSource>& info)
{
    switch (info.param)
    {
        case PressSource::paramEvents:
            return "ParameterEvents";
        case PressSource::clapNotes:
            return "ClapNoteEvents";
        case PressSource::midiNotes:
            return "MidiEvents";
    }

    return "Unknown";
}

struct Press
{
    uint32_t frame;
    bool down;
};

/** Renders the mono input through both channels in host-sized blocks, pressing REC as listed.
    Returns the left output; the right one must match it. */
struct Rendering
{
    std::vector<float> output;
    std::vector<int> allocationsPerBlock;
    bool channelsMatch = true;
    bool allContinued = true;
};

Rendering render (Instance& instance, const std::vector<float>& input, const std::vector<Press>& presses, PressSource source, size_t frames = blockSize)
{
    const auto record = instance.paramId ("Record");
    Rendering result;

    for (size_t start = 0; start < input.size(); start += frames)
    {
        const auto length = std::min<size_t> (frames, input.size() - start);
        std::vector<float> left (input.begin() + (long) start, input.begin() + (long) (start + length));
        auto right = left;

        EventList events;

        for (const auto& press : presses)
        {
            if (press.frame < start || press.frame >= start + length)
                continue;

            const auto time = (uint32_t) (press.frame - start);

            switch (source)
            {
                case PressSource::paramEvents:
                    events.paramValue (time, record, press.down ? 1.0 : 0.0);
                    break;
                case PressSource::clapNotes:
                    events.note (press.down ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, time, 60, press.down ? 0.8 : 0.0, 3);
                    break;
                case PressSource::midiNotes:
                    events.midi (time, press.down ? 0x93 : 0x83, 60, press.down ? 100 : 0);
                    break;
            }
        }

        result.allContinued &= instance.process (left, right, events) == CLAP_PROCESS_CONTINUE;
        result.allocationsPerBlock.push_back (instance.lastAllocations);
        result.channelsMatch &= left == right;
        result.output.insert (result.output.end(), left.begin(), left.end());
    }

    return result;
}

float peak (const std::vector<float>& x, size_t from, size_t to)
{
    float p = 0.0f;

    for (auto i = from; i < to; ++i)
        p = std::max (p, std::abs (x[i]));

    return p;
}

/** Largest difference between the signal and itself one period later, over [from, to). */
float periodicError (const std::vector<float>& x, size_t period, size_t from, size_t to)
{
    float worst = 0.0f;

    for (auto i = from; i < to; ++i)
        worst = std::max (worst, std::abs (x[i] - x[i + period]));

    return worst;
}

class ClapLoopRecording : public testing::TestWithParam<PressSource>
{
protected:
    void SetUp() override
    {
        ASSERT_NE (instance.plugin, nullptr);
        ASSERT_TRUE (instance.activate (sampleRate, blockSize));
    }

    TestHost host;
    Instance instance { host };
};
} // namespace

//==============================================================================
TEST_P (ClapLoopRecording, RecordsAPhraseAndPlaysItBackAsALoop)
{
    // Two silent blocks first, so the released control is seen before the first press.
    constexpr size_t start = 2 * blockSize;
    constexpr size_t phrase = 3001; // not a whole number of blocks: the presses land mid-block
    constexpr size_t total = start + 5 * phrase;

    std::vector<float> input (total, 0.0f);

    for (size_t i = 0; i < phrase; ++i)
        input[start + i] = 0.5f * (float) std::sin (2.0 * M_PI * (double) i / 97.0);

    const std::vector<Press> presses { { (uint32_t) start, true },
                                       { (uint32_t) start + 64, false },
                                       { (uint32_t) (start + phrase), true },
                                       { (uint32_t) (start + phrase + 64), false } };

    const auto result = render (instance, input, presses, GetParam());
    ASSERT_EQ (result.output.size(), total);

    EXPECT_TRUE (result.allContinued);
    EXPECT_TRUE (result.channelsMatch);
    EXPECT_EQ (peak (result.output, 0, start), 0.0f) << "nothing plays before the recording";

    // With the input silent, the loop goes on playing the phrase, one phrase length per turn.
    const auto secondTurn = start + 2 * phrase;
    EXPECT_GT (peak (result.output, secondTurn, secondTurn + phrase), 0.4f);
    EXPECT_LT (periodicError (result.output, phrase, secondTurn, secondTurn + 2 * phrase), 1.0e-4f);

    // Away from the loop's seam, a turn is the phrase as it was played in.
    float worst = 0.0f;

    for (size_t i = 300; i < phrase - 300; ++i)
        worst = std::max (worst, std::abs (result.output[secondTurn + i] - input[start + i]));

    EXPECT_LT (worst, 1.0e-3f);

    for (size_t block = 0; block < result.allocationsPerBlock.size(); ++block)
        EXPECT_EQ (result.allocationsPerBlock[block], 0) << "process allocated in block " << block;
}

INSTANTIATE_TEST_SUITE_P (EverySource,
                          ClapLoopRecording,
                          testing::Values (PressSource::paramEvents, PressSource::clapNotes, PressSource::midiNotes),
                          sourceName);

//==============================================================================
TEST (ClapProcess, ValueEventsTakeEffectAtTheirFrame)
{
    TestHost host;
    Instance instance (host);
    ASSERT_TRUE (instance.activate (sampleRate, blockSize));

    // "Gate" from frame 100 on: the dry signal stops exactly there.
    std::vector<float> left (blockSize, 0.5f), right (blockSize, 0.5f);
    EventList events;
    events.paramValue (100, instance.paramId ("Mix Mode"), 2.0);
    ASSERT_EQ (instance.process (left, right, events), CLAP_PROCESS_CONTINUE);

    EXPECT_EQ (peak (left, 0, 100), 0.5f);
    EXPECT_EQ (peak (left, 100, blockSize), 0.0f);
    EXPECT_EQ (left, right);
    EXPECT_DOUBLE_EQ (instance.paramValue (instance.paramId ("Mix Mode")), 2.0);
}

TEST (ClapProcess, CopiesTheInputWhenTheHostGivesSeparateOutputBuffers)
{
    TestHost host;
    Instance instance (host);
    ASSERT_TRUE (instance.activate (sampleRate, 64));

    std::vector<float> inL (64, 0.25f), inR (64, -0.25f), outL (64, 9.0f), outR (64, 9.0f);
    float* ins[2] = { inL.data(), inR.data() };
    float* outs[2] = { outL.data(), outR.data() };
    clap_audio_buffer_t input { ins, nullptr, 2, 0, 0 };
    clap_audio_buffer_t output { outs, nullptr, 2, 0, 0 };

    clap_process_t p {};
    p.frames_count = 64;
    p.audio_inputs = &input;
    p.audio_outputs = &output;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    EventList none;
    p.in_events = none.get();

    clap_process_status status = CLAP_PROCESS_ERROR;
    host.onAudioThread ([&]
                        { status = instance.plugin->process (instance.plugin, &p); });

    ASSERT_EQ (status, CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (outL, inL) << "the dry signal passes in the default mix mode";
    EXPECT_EQ (outR, inR);
}

//==============================================================================
namespace
{
/** A press and its release stamped at one frame, from each source, in each push mode. */
class ClapTaps : public testing::TestWithParam<std::tuple<PressSource, bool>>
{
protected:
    static constexpr uint32_t frames = 4096;
    static constexpr size_t tapOffset = 1000; // into its block

    void SetUp() override
    {
        ASSERT_NE (instance.plugin, nullptr);
        ASSERT_TRUE (instance.activate (sampleRate, frames));

        // "Gate", so that only the loop is heard, and the push mode; a block that shows every
        // control released.
        std::vector<float> left (frames, 0.0f), right (frames, 0.0f);
        EventList settings;
        settings.paramValue (0, instance.paramId ("Push Mode"), hold() ? 1.0 : 0.0);
        settings.paramValue (0, instance.paramId ("Mix Mode"), 2.0);
        ASSERT_EQ (instance.process (left, right, settings), CLAP_PROCESS_CONTINUE);
    }

    static bool hold() { return std::get<1> (GetParam()); }

    TestHost host;
    Instance instance { host };
};

std::string tapName (const testing::TestParamInfo<std::tuple<PressSource, bool>>& info)
{
    return sourceName ({ std::get<0> (info.param), info.index }) + (std::get<1> (info.param) ? "Hold" : "Toggle");
}
} // namespace

TEST_P (ClapTaps, ATapAtOneFrameRecordsInBlocksOf4096)
{
    // "Toggle": one tap starts the take and a second, three blocks later, closes it. "Hold":
    // one tap records from its frame to the end of its block.
    const size_t recordStart = frames + tapOffset;
    const auto length = hold() ? frames - tapOffset : 3 * frames;
    const auto closed = recordStart + length;

    std::vector<Press> presses { { (uint32_t) recordStart, true }, { (uint32_t) recordStart, false } };

    if (! hold())
        presses.insert (presses.end(), { { (uint32_t) closed, true }, { (uint32_t) closed, false } });

    std::vector<float> input (closed + 4 * length + frames);

    for (size_t i = 0; i < input.size(); ++i)
        input[i] = TestNoise::at (0, (int64_t) i);

    const auto result = render (instance, input, presses, std::get<0> (GetParam()), frames);
    ASSERT_TRUE (result.allContinued);
    EXPECT_TRUE (result.channelsMatch);
    EXPECT_EQ (peak (result.output, 0, closed), 0.0f) << "nothing plays before the take is closed";

    // From its second turn on, the loop repeats sample for sample with the take's length, and
    // each turn is the noise that came in while the take recorded.
    const auto secondTurn = closed + length;
    EXPECT_EQ (periodicError (result.output, length, secondTurn, secondTurn + 2 * length), 0.0f);

    float worst = 0.0f;

    for (size_t i = 256; i < length - 256; ++i)
        worst = std::max (worst, std::abs (result.output[secondTurn + i] - input[recordStart + i]));

    EXPECT_LT (worst, 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (EverySource,
                          ClapTaps,
                          testing::Combine (testing::Values (PressSource::paramEvents, PressSource::clapNotes, PressSource::midiNotes),
                                            testing::Bool()),
                          tapName);

TEST (ClapProcess, SeveralPressesOfAParameterAtOneFrameAreOnePress)
{
    TestHost host;
    Instance instance (host);
    ASSERT_TRUE (instance.activate (sampleRate, blockSize));
    const auto record = instance.paramId ("Record");

    std::vector<float> left (blockSize, 0.5f), right (blockSize, 0.5f);
    ASSERT_EQ (instance.process (left, right, {}), CLAP_PROCESS_CONTINUE);

    // In "Insert" the dry input passes while a take records: from the taps' frame on.
    EventList events;
    events.paramValue (0, instance.paramId ("Mix Mode"), 1.0);

    for (const auto value : { 1.0, 0.0, 1.0, 0.0 })
        events.paramValue (100, record, value);

    std::fill (left.begin(), left.end(), 0.5f);
    right = left;
    ASSERT_EQ (instance.process (left, right, events), CLAP_PROCESS_CONTINUE);
    EXPECT_DOUBLE_EQ (instance.paramValue (record), 0.0) << "the last value of the frame holds after it";

    // The dry gain follows the take from the next block on.
    std::fill (left.begin(), left.end(), 0.5f);
    right = left;
    ASSERT_EQ (instance.process (left, right, {}), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (peak (left, 0, blockSize), 0.5f) << "one press: the take records";
}
