/*
 * Tests how the processor turns each control's parameter and MIDI note into per-sample edges: +1
 * for a press, -1 for a release, 0 otherwise, handed to both engines. Each test drives a Harness
 * one sample or one block at a time. It reads the seven edges back through
 * LooperAudioProcessorTestAccess::edges, and step also checks that both engines got the same
 * array. The cases cover a control held from the start giving no press, notes on every channel,
 * mid-range parameter values keeping the last state, parameter and note acting as one control,
 * taps inside one block, and unrelated MIDI being ignored and left untouched.
 */
#include "ProcessorTestHarness.h"

#include "ExactlyEqual.h"

using namespace ProcessorTest;

namespace
{
using Edges = std::array<int, 7>;

/** Processes one sample and returns the edges it handed to the left engine, checking that
        the right engine received the same. */
Edges step (Harness& h, const juce::MidiBuffer& midi = {})
{
    // Rendering exactly one sample means the edges read next belong to that single sample and not
    // to a longer block.
    h.render (1, silence, midi);
    // Engine 0 is the left engine; engine 1 must match it, so the returned array stands for both.
    const auto left = LooperAudioProcessorTestAccess::edges (*h.processor, 0);
    EXPECT_EQ (left, LooperAudioProcessorTestAccess::edges (*h.processor, 1));
    return left;
}

// Builds an expected edge array with one slot set, e.g. only (4, -1) gives {0, 0, 0, 0, -1, 0, 0},
// a release of undo. An edge of 0 yields all zeros, so callers can pass "no edge" the same way.
Edges only (std::size_t index, int edge)
{
    Edges e {};
    e[index] = edge;
    return e;
}

// Each message gets its own position 0, 1, 2, … in list order, so a note-on listed before its
// note-off stays before it in the buffer.
juce::MidiBuffer midiOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer buffer;
    int position = 0;

    for (const auto& m : messages)
        buffer.addEvent (m, position++);

    return buffer;
}

// One control: its parameter ID, the MIDI note that acts as the same control, and its slot in the
// edge array.
struct Control
{
    const char* id;
    int note;
    std::size_t edgeIndex;
};

// Notes 60–65 and 67 map to slots 0–6; note 66 is left out, and the last test shows it counts for
// nothing.
const Control controls[] = {
    { "record", 60, 0 },
    { "overdub", 61, 1 },
    { "multiply", 62, 2 },
    { "retrig", 63, 3 },
    { "undo", 64, 4 },
    { "redo", 65, 5 },
    { "reset", 67, 6 },
};
// Lets gtest print a Control by its ID in failure messages.
std::ostream& operator<< (std::ostream& os, const Control& c) { return os << c.id; }
} // namespace

//==============================================================================
class ControlEdgeTest : public ::testing::TestWithParam<Control>
{
};

// A control already at 1.0 on the first sample gives no press edge; only its later release (-1)
// and re-press (+1) produce edges, and each lasts exactly one sample.
TEST_P (ControlEdgeTest, HeldAtStartGivesNoPressThenReleaseAndPressOneSampleEach)
{
    const auto& c = GetParam();
    Harness h;

    h.set (c.id, 1.0f);
    EXPECT_EQ (step (h), Edges {});
    EXPECT_EQ (step (h), Edges {});

    // Dropping to 0 gives -1 on the next sample only; the sample after it is back to all zeros.
    h.set (c.id, 0.0f);
    EXPECT_EQ (step (h), only (c.edgeIndex, -1));
    EXPECT_EQ (step (h), Edges {});

    h.set (c.id, 1.0f);
    EXPECT_EQ (step (h), only (c.edgeIndex, 1));
    EXPECT_EQ (step (h), Edges {});
}

TEST_P (ControlEdgeTest, ItsNoteOnAnyChannelPressesAndReleases)
{
    const auto& c = GetParam();
    Harness h;
    // One step with nothing pressed, so the loop starts from a control already seen released.
    step (h);

    for (int channel = 1; channel <= 16; ++channel)
    {
        SCOPED_TRACE (channel);
        EXPECT_EQ (step (h, midiOf ({ juce::MidiMessage::noteOn (channel, c.note, 0.5f) })), only (c.edgeIndex, 1));
        EXPECT_EQ (step (h), Edges {}) << "held note";

        // Even channels release with a note-off and odd channels with a velocity-0 note-on, so
        // both release forms are checked across the channels.
        const auto release = channel % 2 == 0 ? juce::MidiMessage::noteOff (channel, c.note)
                                              : juce::MidiMessage::noteOn (channel, c.note, (juce::uint8) 0);
        EXPECT_EQ (step (h, midiOf ({ release })), only (c.edgeIndex, -1));
    }
}

// Each instance is named after its control ID, e.g.
// …/ControlEdgeTest.ItsNoteOnAnyChannelPressesAndReleases/record.
INSTANTIATE_TEST_SUITE_P (EdgeDetection,
                          ControlEdgeTest,
                          ::testing::ValuesIn (controls),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.id); });

//==============================================================================
TEST (EdgeDetection, ValuesStrictlyBetweenZeroAndOneChangeNothing)
{
    struct Case
    {
        const char* name;
        std::vector<float> values;
        std::vector<int> edges;
    };

    // RampUpAndDown: 0.25, 0.5 and 0.99 leave undo released; 1.0 at sample 4 presses; 0.75 and
    // 0.01 keep it held; 0.0 at sample 8 releases. The second case starts at 0.5, so the state is
    // undetermined: reaching 1.0 at sample 2 gives no press, 0.0 at sample 4 gives -1, and 1.0 at
    // sample 5 gives +1.
    const Case cases[] = {
        { "RampUpAndDown", { 0.0f, 0.25f, 0.5f, 0.99f, 1.0f, 1.0f, 0.75f, 0.01f, 0.0f, 0.0f }, { 0, 0, 0, 0, 1, 0, 0, 0, -1, 0 } },
        { "UndeterminedStaysThroughMidValues", { 0.5f, 0.7f, 1.0f, 0.5f, 0.0f, 1.0f }, { 0, 0, 0, 0, -1, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Harness h;

        for (std::size_t i = 0; i < c.values.size(); ++i)
        {
            h.set ("undo", c.values[i]);
            // Slot 4 is undo.
            EXPECT_EQ (step (h), only (4, c.edges[i])) << "sample " << i;
        }
    }
}

// The record parameter and note 60 are combined, so an edge appears only when the combined state
// changes: releasing one while the other still holds gives nothing.
TEST (EdgeDetection, ParameterAndNoteActAsOneControl)
{
    Harness h;
    const auto noteOn = midiOf ({ juce::MidiMessage::noteOn (1, 60, 1.0f) });
    const auto noteOff = midiOf ({ juce::MidiMessage::noteOff (1, 60) });
    step (h);

    h.set ("record", 1.0f);
    EXPECT_EQ (step (h, noteOn), only (0, 1));

    h.set ("record", 0.0f);
    EXPECT_EQ (step (h), Edges {}) << "note still holds it";

    h.set ("record", 1.0f);
    EXPECT_EQ (step (h, noteOff), Edges {}) << "parameter still holds it";

    h.set ("record", 0.0f);
    EXPECT_EQ (step (h), only (0, -1));

    // A half-way parameter plus a held note reaches the press threshold.
    h.set ("record", 0.5f);
    EXPECT_EQ (step (h, noteOn), only (0, 1));
}

TEST (EdgeDetection, ATapInOneBlockPressesForThatBlock)
{
    // Blocks of note 64 ("undo") events; each block's edge is the one its first sample gives.
    const auto on = juce::MidiMessage::noteOn (3, 64, 1.0f);
    const auto off = juce::MidiMessage::noteOff (3, 64);
    const auto offByVelocity = juce::MidiMessage::noteOn (5, 64, (juce::uint8) 0);

    struct Block
    {
        std::vector<juce::MidiMessage> midi;
        int samples;
        int edge; // ignored for a block of 0 samples, which hands out no edge
    };

    struct Case
    {
        const char* name;
        std::vector<Block> blocks;
    };

    // TapInABlockOfNoSamples…: a tap inside 0-sample blocks is kept until a block with samples
    // presses. TapOfAHeldNote…: off, on, off while held keeps it held for that block and releases
    // on the next. UnseenTapSurvivesAStrayNoteOff: the pending tap still presses in the block that
    // brings only a note-off.
    const Case cases[] = {
        { "TapPressesThenReleasesAtTheNextBlock", { { { on, off }, 1, 1 }, { {}, 1, -1 }, { {}, 1, 0 } } },
        { "TapEndedByVelocityZero", { { { on, offByVelocity }, 1, 1 }, { {}, 1, -1 } } },
        { "SeveralTapsAreOnePress", { { { on, off, on, off, on, off }, 1, 1 }, { {}, 1, -1 } } },
        { "OffThenOnHoldsAsBefore", { { { off, on }, 1, 1 }, { {}, 1, 0 }, { { off }, 1, -1 } } },
        { "TapOfAHeldNoteHoldsItOneBlockMore", { { { on }, 1, 1 }, { { off, on, off }, 1, 0 }, { {}, 1, -1 } } },
        { "TapInABlockOfNoSamplesWaitsForOne", { { { on, off }, 0, 0 }, { {}, 0, 0 }, { {}, 1, 1 }, { {}, 1, -1 } } },
        { "UnseenTapSurvivesAStrayNoteOff", { { { on, off }, 0, 0 }, { { off }, 1, 1 }, { {}, 1, -1 } } },
        { "UnseenTapThenNoteOnHolds", { { { on, off }, 0, 0 }, { { on }, 1, 1 }, { {}, 1, 0 }, { { off }, 1, -1 } } },
        { "TapAfterALongBlockPressesAgain", { { { on, off }, 40, 1 }, { {}, 40, -1 }, { { on, off }, 1, 1 }, { {}, 1, -1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Harness h;
        step (h);

        for (std::size_t b = 0; b < c.blocks.size(); ++b)
        {
            const auto& block = c.blocks[b];
            juce::MidiBuffer midi;
            int position = 0;

            for (const auto& m : block.midi)
                midi.addEvent (m, position++);

            // Renders the whole block at once, with its MIDI at positions 0, 1, 2, … inside it.
            h.render (block.samples, silence, midi);

            // The engines hold the last sample's edges; the UNDO light is at full level only in
            // a block with a press.
            if (block.samples == 1)
            {
                EXPECT_EQ (LooperAudioProcessorTestAccess::edges (*h.processor, 0), only (4, block.edge)) << "block " << b;
            }

            // Skipped for 0-sample blocks, which publish no light value.
            if (block.samples > 0)
            {
                // The UNDO light reads exactly 1.0 when, and only when, the block's edge is a
                // press.
                EXPECT_EQ (exactlyEqual (h.takeLight (StatusLight::Undo), 1.0f), block.edge == 1) << "block " << b;
            }
        }
    }
}

// A note-on and note-off tapped inside one sample on channel 7 still give a press for that sample
// and a release on the next, for every control.
TEST (EdgeDetection, TapOnEachControlsNote)
{
    for (const auto& c : controls)
    {
        SCOPED_TRACE (c.id);
        Harness h;
        step (h);

        EXPECT_EQ (step (h, midiOf ({ juce::MidiMessage::noteOn (7, c.note, 1.0f), juce::MidiMessage::noteOff (7, c.note) })), only (c.edgeIndex, 1));
        EXPECT_EQ (step (h), only (c.edgeIndex, -1));
    }
}

TEST (EdgeDetection, WholeBlockOfMidiActsFromItsFirstSample)
{
    Harness h;
    step (h);

    // The note-on sits at the block's last sample, yet the recording starts on its first.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 31);
    // A 32-sample block with the note-on at its last position, 31.
    h.render (32, silence, midi);

    const auto& engine = h.engine (0);
    ASSERT_TRUE (engine.isRecording());
    // The take's length equals the whole block, 32, so recording covered sample 0 as well.
    EXPECT_EQ (engine.getTake (engine.getCurrentSlot()).getLength(), 32);
}

// Notes 66, 59 and 68 are not control notes. Aftertouch, controller and program change carry the
// numbers of control notes 60 and 63. The pitch wheel, pressure, a SysEx and the clock complete
// the set. None of these may give an edge.
TEST (EdgeDetection, OtherMidiIsIgnoredAndTheBufferLeftUnchanged)
{
    Harness h;
    step (h);

    const juce::uint8 sysexBody[] = { 0x90, 60, 127, 0x90, 63, 127, 0x01, 0x02, 0x03, 0x04, 0x05 };
    auto midi = midiOf ({ juce::MidiMessage::noteOn (1, 66, 1.0f),
                          juce::MidiMessage::noteOn (1, 59, 1.0f),
                          juce::MidiMessage::noteOn (1, 68, 1.0f),
                          juce::MidiMessage::aftertouchChange (1, 60, 127),
                          juce::MidiMessage::controllerEvent (1, 60, 127),
                          juce::MidiMessage::programChange (1, 63),
                          juce::MidiMessage::pitchWheel (1, 16000),
                          juce::MidiMessage::channelPressureChange (1, 127),
                          juce::MidiMessage::createSysExMessage (sysexBody, (int) sizeof (sysexBody)),
                          juce::MidiMessage::midiClock() });
    // A copy of the raw MIDI bytes, to prove processBlock leaves the buffer unchanged.
    const auto before = midi.data;

    // processBlock is called directly with one MidiBuffer object three times, so that same object
    // can be compared with its copy afterwards.
    for (int i = 0; i < 3; ++i)
    {
        juce::AudioBuffer<float> buffer (2, 16);
        buffer.clear();
        h.processor->processBlock (buffer, midi);
        EXPECT_EQ (LooperAudioProcessorTestAccess::edges (*h.processor, 0), Edges {});
    }

    EXPECT_EQ (midi.data, before);

    // Note 66 counts for nothing, and does not disturb the others.
    EXPECT_EQ (step (h, midiOf ({ juce::MidiMessage::noteOn (1, 60, 1.0f) })), only (0, 1));
}
