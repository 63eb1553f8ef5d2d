/*
 * Tests of a looper plugin's block processing, driven through a harness that renders blocks of a
 * known test signal, sets parameters by name and exposes each channel's engine. The tests cover
 * the three mix modes, the Insert mode's dry gain following the left engine at block boundaries,
 * and level and mute scaling only the loop. They also check that trigger mode sets the hold flags,
 * that each stereo channel loops its own input, silence on outputs beyond the inputs, zero-sample
 * blocks, and that a loop survives re-preparation. The helpers below strip the dry input out of an
 * output so the loop part can be compared alone.
 */
#include "ProcessorTestHarness.h"

#include "ExactlyEqual.h"

using namespace ProcessorTest;

namespace
{
// Left and right get different constants, 0.5 and -0.25, so a channel that played the other's loop
// would show the wrong value.
float constantInput (int channel, juce::int64) { return channel == 0 ? 0.5f : -0.25f; }

/** Share of a channel's samples within 1e-4 of a value. */
float shareNear (const juce::AudioBuffer<float>& buffer, int channel, float value)
{
    // The share is the count over the block length, so 240 matching samples of 256 give 0.9375.
    int near = 0;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        near += std::abs (buffer.getSample (channel, i) - value) < 1.0e-4f ? 1 : 0;

    return static_cast<float> (near) / static_cast<float> (buffer.getNumSamples());
}

/** The loop part of an output: what is left once the dry input is taken away. */
juce::AudioBuffer<float> minusInput (juce::AudioBuffer<float> output, juce::int64 startPosition, const Signal& input)
{
    // The buffer is taken by value, so the caller's output is left as it was; the input is read at
    // the absolute position the harness fed, start plus offset.
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            output.setSample (ch, i, output.getSample (ch, i) - input (ch, startPosition + i));

    return output;
}
} // namespace

//==============================================================================
TEST (BlockProcessing, MixModesOnAnEmptyLooper)
{
    struct Case
    {
        const char* name;
        float normalised;
        float dryGain;
    };

    // The normalised values 0, 0.5 and 1 pick Mix, Insert and Gate; with nothing recorded the
    // output must be exactly the dry input times the expected gain.
    for (const auto& c : { Case { "Mix", 0.0f, 1.0f }, Case { "Insert", 0.5f, 0.0f }, Case { "Gate", 1.0f, 0.0f } })
    {
        SCOPED_TRACE (c.name);
        Harness h;
        h.set ("mixMode", c.normalised);
        const auto start = h.position;
        const auto out = h.render (256);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), testSignal (ch, start + i) * c.dryGain) << "channel " << ch << " sample " << i;
    }
}

TEST (BlockProcessing, InsertTakesTheLeftEnginesDryGainAtTheStartOfEachBlock)
{
    // Three processors in lockstep differ only in their mix: "Insert" must match "Gate" where
    // its dry gain is 0 and "Mix" where it is 1.
    Harness mix, insert, gate;
    insert.set ("mixMode", 0.5f);
    gate.set ("mixMode", 1.0f);
    Harness* all[] = { &mix, &insert, &gate };

    // Each step renders one identical block on all three processors, then requires Insert to match
    // its twin bit for bit, while Mix and Gate must differ by more than 0.1 so that the match
    // proves something.
    const auto expectInsertLike = [&] (const char* what, Harness& twin, auto&& advance)
    {
        std::vector<juce::AudioBuffer<float>> outs;

        for (auto* h : all)
            outs.push_back (advance (*h));

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (maxDifference (outs[1], ch, outs[&twin == &mix ? 0 : 2], ch), 0.0f) << what << ", channel " << ch;
            EXPECT_GT (maxDifference (outs[0], ch, outs[2], ch), 0.1f) << what << ": mix and gate differ";
        }
    };

    const auto block = [] (Harness& h)
    { return h.render (64); };
    const auto pressRecord = [] (Harness& h)
    {
        h.set ("record", 1.0f);
        auto out = h.render (64);
        h.set ("record", 0.0f);
        return out;
    };

    expectInsertLike ("before recording", gate, block);
    // The dry gain is taken at the start of each block, so the block whose press starts the
    // recording still behaves as Gate (gain 0) and only the next block behaves as Mix.
    expectInsertLike ("block that starts the recording", gate, pressRecord);
    expectInsertLike ("first block after it", mix, block);
    expectInsertLike ("recording", mix, block);
    // The block that closes the take began while recording, so it still matches Mix; Gate returns
    // only in the block after.
    expectInsertLike ("block that closes the take", mix, pressRecord);
    expectInsertLike ("first block after the close", gate, block);
    expectInsertLike ("loop playing", gate, block);
}

struct ScalingCase
{
    const char* name;
    float level;
    float mute;
};

std::ostream& operator<< (std::ostream& os, const ScalingCase& c) { return os << c.name; }

class LoopScalingTest : public ::testing::TestWithParam<ScalingCase>
{
};

TEST_P (LoopScalingTest, LevelAndMuteScaleOnlyTheLoop)
{
    const auto& c = GetParam();
    Harness reference, scaled;

    // Both processors record the same 2400-sample loop, so their loops match until level and mute
    // are applied.
    for (auto* h : { &reference, &scaled })
        h->recordLoop (2400);

    scaled.set ("level", c.level);
    scaled.set ("mute", c.mute);

    const auto start = reference.position;
    // Taking the dry input away leaves only the loop, so the scaled comparison also shows that the
    // dry path is untouched.
    const auto referenceLoop = minusInput (reference.render (4800), start, testSignal);
    const auto scaledLoop = minusInput (scaled.render (4800), start, testSignal);
    // The loop gain expected is level times the unmuted share: 0.25 level and 0.5 mute give 0.125.
    const auto gain = c.level * (1.0f - c.mute);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_GT (peak (referenceLoop, ch), 0.2f) << "the loop plays";

        for (int i = 0; i < referenceLoop.getNumSamples(); ++i)
            ASSERT_NEAR (scaledLoop.getSample (ch, i), gain * referenceLoop.getSample (ch, i), 1.0e-6f) << "channel " << ch << " sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (BlockProcessing,
                          LoopScalingTest,
                          ::testing::Values (ScalingCase { "HalfMute", 1.0f, 0.5f },
                                             ScalingCase { "FullMute", 1.0f, 1.0f },
                                             ScalingCase { "LevelZero", 0.0f, 0.0f },
                                             ScalingCase { "QuarterLevelHalfMute", 0.25f, 0.5f }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

//==============================================================================
TEST (BlockProcessing, PushModesDecideWhatEndsARecording)
{
    struct Case
    {
        const char* name;
        float triggerMode;
    };

    for (const auto& c : { Case { "Toggle", 0.0f }, Case { "Hold", 1.0f } })
    {
        SCOPED_TRACE (c.name);
        const auto hold = exactlyEqual (c.triggerMode, 1.0f);
        Harness h;
        h.set ("triggerMode", c.triggerMode);
        // The processor writes the hold flags into both engines once per block, so one block is
        // rendered before they are read.
        h.render (64);

        for (std::size_t e = 0; e < 2; ++e)
        {
            EXPECT_EQ (h.engine (e).recordHold, hold);
            EXPECT_EQ (h.engine (e).overdubHold, hold);
            EXPECT_EQ (h.engine (e).multiplyHold, hold);
        }

        h.set ("record", 1.0f);
        h.render (256);
        h.set ("record", 0.0f);
        // In Hold the release ends the take after 256 samples; in Toggle recording carries on
        // through these 64 samples.
        h.render (64);
        EXPECT_EQ (h.engine (0).isRecording(), ! hold) << "the release ends it only in Hold";

        if (! hold)
        {
            h.press ("record", 64);
            EXPECT_FALSE (h.engine (0).isRecording()) << "the second press ends it";
        }

        const auto& engine = h.engine (0);
        // The second press in Toggle closes the take at the start of its block, so the length is
        // 256 plus the 64 released samples, 320.
        EXPECT_EQ (engine.getTake (engine.getCurrentSlot()).getLength(), hold ? 256 : 256 + 64);
        EXPECT_EQ (h.engine (1).isRecording(), engine.isRecording());
    }
}

TEST (BlockProcessing, StereoChannelsLoopTheirOwnInput)
{
    Harness h;
    h.recordLoop (4800, constantInput);
    // One full loop of silence is played first so the checked loop is past any fade; the 0.9 share
    // leaves room for fade edges.
    h.render (4800, silence);
    const auto out = h.render (4800, silence);

    EXPECT_GT (shareNear (out, 0, 0.5f), 0.9f);
    EXPECT_GT (shareNear (out, 1, -0.25f), 0.9f);
}

TEST (BlockProcessing, MonoStepsOnlyTheLeftEngine)
{
    Harness h (1);
    h.recordLoop (4800, constantInput);
    h.render (4800, silence);
    EXPECT_GT (shareNear (h.render (4800, silence), 0, 0.5f), 0.9f);
    EXPECT_TRUE (h.engine (1).isEmpty());

    // The right engine takes up from where it was last stepped: never, so it is silent.
    h.setLayout (2, 2);
    h.processor->prepareToPlay (48000.0, 64);
    const auto out = h.render (4800, silence);
    EXPECT_GT (shareNear (out, 0, 0.5f), 0.9f);
    EXPECT_EQ (peak (out, 1), 0.0f);
}

TEST (BlockProcessing, OutputsBeyondTheInputsAreSilent)
{
    struct Case
    {
        int inputs;
        int outputs;
    };

    for (const auto& c : { Case { 1, 2 }, Case { 2, 4 } })
    {
        SCOPED_TRACE (juce::String (c.inputs) + " in, " + juce::String (c.outputs) + " out");
        // The asserts confirm the requested layout was accepted before its outputs are checked.
        Harness h (std::make_unique<PermissiveProcessor>(), c.inputs, c.outputs, 48000.0, 64);
        ASSERT_EQ (h.processor->getTotalNumInputChannels(), c.inputs);
        ASSERT_EQ (h.processor->getTotalNumOutputChannels(), c.outputs);

        h.render (64);
        h.press ("record", 64);

        const auto start = h.position;
        const auto out = h.render (256); // every channel is handed the test signal

        for (int ch = 0; ch < c.outputs; ++ch)
        {
            // While recording, an output with an input passes that input unchanged, and any output
            // beyond the inputs stays at zero.
            if (ch < c.inputs)
                EXPECT_EQ (out.getSample (ch, 100), testSignal (ch, start + 100)) << "channel " << ch;
            else
                EXPECT_EQ (peak (out, ch), 0.0f) << "channel " << ch;
        }

        EXPECT_TRUE (h.engine (0).isRecording());
        // Only a processor with a right input steps the right engine.
        EXPECT_EQ (h.engine (1).isRecording(), c.inputs >= 2) << "no right engine without a right input";
    }
}

TEST (BlockProcessing, ZeroSampleBlockReadsMidiAndSetsTheHoldFlags)
{
    Harness h;
    h.render (1);
    h.set ("triggerMode", 1.0f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    // A zero-sample block still reads the note and sets the hold flags, but with no sample
    // processed the recording cannot start yet.
    h.render (0, testSignal, midi);
    EXPECT_TRUE (h.engine (0).recordHold);
    EXPECT_TRUE (h.engine (1).recordHold);
    EXPECT_FALSE (h.engine (0).isRecording());

    h.render (1);
    // The note's edge is held for the engine and applied in the next one-sample block.
    EXPECT_EQ (LooperAudioProcessorTestAccess::edges (*h.processor, 0)[0], 1) << "the note carried into the next block";
    EXPECT_TRUE (h.engine (0).isRecording());
}

TEST (BlockProcessing, NewPreparationKeepsTheLoop)
{
    struct Case
    {
        double rate;
        int blockSize;
        bool release;
    };

    // Cases change the rate and block size, with and without releasing resources first.
    for (const auto& c : { Case { 96000.0, 256, true }, Case { 44100.0, 512, false }, Case { 48000.0, 64, true } })
    {
        SCOPED_TRACE (c.rate);
        Harness untouched, prepared;

        for (auto* h : { &untouched, &prepared })
        {
            h->recordLoop (3000);
            h->render (1000, silence); // let every fade settle
        }

        if (c.release)
            prepared.processor->releaseResources();

        prepared.processor->prepareToPlay (c.rate, c.blockSize);
        prepared.maxBlock = c.blockSize;

        const auto expected = untouched.render (9000, silence);
        const auto actual = prepared.render (9000, silence);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_GT (peak (expected, ch), 0.2f);
            // Re-preparation must leave the loop bit for bit as in the untouched twin over 9000
            // silent samples.
            EXPECT_EQ (maxDifference (expected, ch, actual, ch), 0.0f) << "channel " << ch;
        }
    }
}
