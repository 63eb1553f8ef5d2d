/*
 * Replays one scripted session, sample by sample, on a fresh engine and on engines whose positions
 * start far along the line: just below 2^31, a whole multiple of bufferSamples, and past 2^32.
 * Every sample's output, dry gain and four queries must match the fresh run exactly. The largest
 * take end must differ by exactly the starting offset. A second test records a loop across the
 * int32 limit and checks that it plays back unchanged.
 */
#include "EngineScenarioDriver.h"

#include "ExactlyEqual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>

using namespace enginetest;

namespace
{
// Everything the session observes on one sample.
struct Frame
{
    float out, dryGain;
    bool recording, overdubbing, multiplying, atLoopStart;

    bool operator== (const Frame& other) const
    {
        return exactlyEqual (out, other.out) && exactlyEqual (dryGain, other.dryGain) && recording == other.recording
               && overdubbing == other.overdubbing && multiplying == other.multiplying && atLoopStart == other.atLoopStart;
    }
};

// A session that uses every kind of take and every history step, with 2.5 ms fades.
std::vector<Frame> playSession (EngineDriver& d, std::int64_t* largestPosition)
{
    std::vector<Frame> frames;
    d.setAllHold (false);
    // A feedback below 1 makes the overdub and multiply layers mix with earlier material instead
    // of replacing it, so the arithmetic on positions is exercised through the output.
    d->feedback = 0.75f;

    struct Press
    {
        std::int64_t sample;
        Control control;
    };

    // Presses at fixed sample indices, sorted by sample and at most one per sample. For example,
    // the record presses at 0 and 3000 close a 3000-sample loop, and the overdub then toggles on
    // at 3500 and off at 7000.
    const Press script[] = { { 0, Control::record }, { 3000, Control::record }, { 3500, Control::overdub }, { 7000, Control::overdub }, { 7400, Control::multiply }, { 14100, Control::multiply }, { 15000, Control::retrig }, { 16000, Control::undo }, { 17000, Control::redo }, { 18000, Control::reset }, { 18500, Control::redo }, { 19000, Control::record }, { 21000, Control::record } };
    size_t next = 0;

    for (std::int64_t i = 0; i < 24000; ++i)
    {
        // A press lands before the step of its sample, so it acts on that sample's input.
        if (next < std::size (script) && script[next].sample == i)
            d.press (script[next++].control);

        const float out = d.step (testSignal (i));
        frames.push_back ({ out, d->getDryGain(), d->isRecording(), d->isOverdubbing(), d->isMultiplying(), d->isAtLoopStart() });

        // Keeps the furthest take end seen in any slot at any sample; the caller starts it at 0.
        for (std::uint64_t slot = 0; slot < LooperEngine::takeSlots; ++slot)
            *largestPosition = std::max (*largestPosition, d->getTake (slot).end);
    }

    return frames;
}

struct OriginCase
{
    std::string name;
    std::int64_t firstPosition;
};

void PrintTo (const OriginCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongSession : public ::testing::TestWithParam<OriginCase>
{
};

// Hours of takes move every position far along the line. The loop must sound exactly as it
// does on a fresh engine, past 2^31 samples too.
TEST_P (LongSession, SoundsTheSameFarAlongThePositionLine)
{
    // Both engines use the same fades, so any difference comes only from where the positions
    // start.
    EngineDriver reference (processorFadeSeconds), shifted (processorFadeSeconds);
    shifted->startPositionsAtForTesting (GetParam().firstPosition);

    std::int64_t referenceEnd = 0, shiftedEnd = 0;
    const auto expected = playSession (reference, &referenceEnd);
    const auto actual = playSession (shifted, &shiftedEnd);

    ASSERT_EQ (actual.size(), expected.size());
    int mismatches = 0;

    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Every mismatch is counted, but only the first ten are reported.
        if (! (actual[i] == expected[i]) && mismatches++ < 10)
            ADD_FAILURE() << "sample " << i << ": " << actual[i].out << " instead of " << expected[i].out;
    }

    EXPECT_EQ (mismatches, 0);
    // Shifting the origin must translate every position and nothing else. For JustBelowInt32Limit,
    // for example, the ends differ by 2147483647 - 5000 = 2147478647.
    EXPECT_EQ (shiftedEnd - referenceEnd, GetParam().firstPosition);
}

constexpr std::int64_t int32Limit = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P (Origins,
                          LongSession,
                          ::testing::Values (OriginCase { "JustBelowInt32Limit", int32Limit - 5000 },
                                             OriginCase { "BufferMultipleBelowLimit", 1491 * LooperEngine::bufferSamples },
                                             OriginCase { "BeyondUInt32", (std::int64_t { 1 } << 32) + 12345 }),
                          [] (const auto& caseInfo)
                          { return caseInfo.param.name; });

// Starts 10 samples below the limit and records 100 samples, so the take's end crosses the limit
// partway through the recording.
TEST (LongSession, PositionsPassTheInt32LimitWhileRecording)
{
    EngineDriver d;
    d->startPositionsAtForTesting (int32Limit - 10);
    d.setAllHold (false);
    d.tap (Control::record, testSignal (0));

    for (std::int64_t i = 1; i < 100; ++i)
        d.step (testSignal (i));

    EXPECT_GT (d.currentTake().end, int32Limit);
    // The closing record tap already returns the loop's first sample, testSignal(0).
    EXPECT_EQ (d.tap (Control::record), testSignal (0));

    // After the close, playback repeats the 100 recorded samples, so sample k is testSignal(k %
    // 100): for example, k = 250 plays testSignal(50).
    for (std::int64_t k = 1; k < 300; ++k)
        EXPECT_EQ (d.step (0.0f), testSignal (k % 100)) << k;
}
} // namespace
