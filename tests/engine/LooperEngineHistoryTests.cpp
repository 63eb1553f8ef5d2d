#include "EngineScenarioDriver.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

namespace
{
constexpr std::int64_t bufferSamples = LooperEngine::bufferSamples;

float constant (std::int64_t) { return 0.5f; }

//==============================================================================
TEST (History, UndoOnAnEmptyEngineChangesNothing)
{
    EngineDriver d;
    EXPECT_EQ (d.tap (Control::undo), 0.0f);
    EXPECT_EQ (d->getHistoryAction(), LooperAction::Undo);
    EXPECT_TRUE (d->isEmpty());
    EXPECT_EQ (d->getCurrentSlot(), 0u);

    recordLoop (d, 100);
    d.tap (Control::undo);
    ASSERT_TRUE (d->isEmpty());
    d.tap (Control::undo);
    EXPECT_TRUE (d->isEmpty());
    EXPECT_EQ (d->getCurrentSlot(), 0u);
    EXPECT_EQ (d->getOldestSlot(), 0u);
}

TEST (History, UndoOfTheOnlyTakeFadesItOutAndRedoBringsItBackInPlace)
{
    EngineDriver d (processorFadeSeconds);
    const auto closedAt = recordLoop (d, 100);
    d.run (300);

    d.tap (Control::undo);
    EXPECT_TRUE (d->isEmpty());
    EXPECT_FALSE (d.currentTake().writeGate.isActive());
    EXPECT_FALSE (d.currentTake().overdubGate.isActive());
    const auto fadingOut = d.run (200);
    EXPECT_GT (std::abs (fadingOut.front()), 0.0f);
    EXPECT_EQ (fadingOut.back(), 0.0f);

    // The silent take kept moving, so it comes back where the loop now is.
    d.tap (Control::redo);
    EXPECT_FALSE (d->isEmpty());
    d.run (200);

    for (int i = 0; i < 200; ++i)
    {
        const auto offset = (d.samplesProcessed - closedAt) % 100;
        EXPECT_EQ (d.step (0.0f), d->getSample (d.currentTake().start + offset)) << i;
    }
}

TEST (History, ResetThenRedoBringsBackOnlyTheCurrentTake)
{
    EngineDriver d;
    const auto closedAt = recordLoop (d, 100);

    // A second take whose loop is a constant, so the two are told apart by ear.
    d->feedback = 0.0f;
    d.tap (Control::overdub, 0.5f);
    d.run (99, constant);
    d.tap (Control::overdub, 0.0f); // closes the gate
    d.run (10);
    ASSERT_EQ (d->getCurrentSlot(), 1u);

    d.tap (Control::reset);
    EXPECT_TRUE (d->isEmpty());
    EXPECT_EQ (d->getHistoryAction(), LooperAction::Reset);
    EXPECT_EQ (d.step (0.0f), 0.0f);

    d.tap (Control::redo);
    EXPECT_FALSE (d->isEmpty());
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ (d.step (0.0f), 0.5f) << i;

    // The earlier take is still in the history.
    d.tap (Control::undo);
    EXPECT_EQ (d->getCurrentSlot(), 0u);
    for (int i = 0; i < 150; ++i)
    {
        const auto offset = (d.samplesProcessed - closedAt) % 100;
        EXPECT_EQ (d.step (0.0f), testSignal (offset)) << i;
    }
}

TEST (History, RedoOnTheNewestTakeChangesNothing)
{
    EngineDriver d;
    const auto closedAt = recordLoop (d, 100);
    d.tap (Control::redo);
    EXPECT_EQ (d->getHistoryAction(), LooperAction::Redo);
    EXPECT_EQ (d->getCurrentSlot(), 0u);

    for (int i = 0; i < 150; ++i)
    {
        const auto offset = (d.samplesProcessed - closedAt) % 100;
        EXPECT_EQ (d.step (0.0f), testSignal (offset)) << i;
    }
}

TEST (History, SixthTakeReusesTheOldestSlotAndUndoGoesBackFourTakes)
{
    EngineDriver d;
    d.setAllHold (false);

    for (std::int64_t take = 0; take < 6; ++take)
    {
        d.tap (Control::record, 0.25f);
        d.run (10 * (take + 1) - 1, constant);
        d.tap (Control::record);
        d.run (5);
    }

    EXPECT_EQ (d->getCurrentSlot(), 0u);
    EXPECT_EQ (d->getNewestSlot(), 0u);
    EXPECT_EQ (d->getOldestSlot(), 1u);
    EXPECT_EQ (d.currentTake().getLength(), 60);
    EXPECT_EQ (d->getProtectStart(), d->getTake (1).start);

    for (std::int64_t back = 1; back <= 4; ++back)
    {
        d.tap (Control::undo);
        EXPECT_FALSE (d->isEmpty());
        EXPECT_EQ (d.currentTake().getLength(), 10 * (6 - back)) << back;
    }

    d.tap (Control::undo);
    EXPECT_TRUE (d->isEmpty());
}

//==============================================================================
// On an engine that never recorded, a redo makes the vacant slot 0 current: an overdub
// or multiply press then takes that vacant slot as its source.
TEST (VacantSource, OverdubNeverEndsItsFirstPassAndStaysInsideTheBuffer)
{
    EngineDriver d;
    d.tap (Control::redo);
    EXPECT_FALSE (d->isEmpty());
    EXPECT_EQ (d.currentTake().kind, TakeKind::Vacant);
    EXPECT_EQ (d.step (0.0f), 0.0f);

    d.tap (Control::overdub, 0.5f);
    EXPECT_EQ (d->getLastAction(), LooperAction::StartOverdub);
    const auto& take = d.currentTake();
    EXPECT_EQ (take.kind, TakeKind::Overdub);
    EXPECT_EQ (take.start, 0);
    EXPECT_EQ (take.getLength(), 1);

    bool finite = true;
    for (std::int64_t i = 0; i < 2 * bufferSamples; ++i)
        finite = finite && std::isfinite (d.step (0.25f));

    EXPECT_TRUE (finite);
    EXPECT_TRUE (take.writeGate.isActive());
    EXPECT_EQ (take.getLength(), 1);
}

TEST (VacantSource, MultiplyGrowsToTheWholeBufferAndCloses)
{
    EngineDriver d;
    d.tap (Control::redo);
    d.setAllHold (true);
    d.tap (Control::multiply, 0.5f);
    EXPECT_EQ (d->getLastAction(), LooperAction::StartMultiply);

    bool finite = true;
    for (std::int64_t i = 1; i < bufferSamples; ++i)
        finite = finite && std::isfinite (d.step (0.25f));

    EXPECT_TRUE (finite);
    EXPECT_TRUE (d->isMultiplying());
    d.step (0.0f);
    EXPECT_FALSE (d->isMultiplying());
    EXPECT_EQ (d.currentTake().getLength(), bufferSamples);
}

//==============================================================================
// After a reset the new take reuses the current slot, whose neighbour still ends where
// the old history did. Its buffer-full mark must be its own start, not the old one.
TEST (BufferFullGuard, RecordingAfterAResetStillGetsTheWholeBuffer)
{
    EngineDriver d;
    d.setAllHold (false);
    d.tap (Control::record, 0.25f);
    d.run (499999, constant);
    d.tap (Control::record);
    d.tap (Control::overdub);
    d.tap (Control::reset);
    ASSERT_TRUE (d->isEmpty());

    d.setAllHold (true);
    d.tap (Control::record, 0.25f);
    EXPECT_EQ (d.currentTake().start, 500000);
    EXPECT_EQ (d->getProtectStart(), 500000);
    d.run (bufferSamples - 1, constant);
    ASSERT_TRUE (d->isRecording());
    d.step (0.0f);
    EXPECT_FALSE (d->isRecording());
    EXPECT_EQ (d.currentTake().getLength(), bufferSamples);
}

// A take after one that filled the buffer lands in a slot that held an earlier take; it
// must not inherit that earlier take's start as its mark.
TEST (BufferFullGuard, TakeAfterAFullTakeUsesItsOwnStartAsTheMark)
{
    EngineDriver d;
    recordLoop (d, 300);
    d.tap (Control::overdub);
    d.run (50);
    ASSERT_EQ (d->getTake (1).start, 300);
    d.tap (Control::undo);
    d.tap (Control::undo);
    ASSERT_TRUE (d->isEmpty());

    d.setAllHold (true);
    d.tap (Control::record, 0.25f);
    d.run (bufferSamples, constant);
    ASSERT_FALSE (d->isRecording());
    ASSERT_EQ (d.currentTake().getLength(), bufferSamples);

    d.tap (Control::multiply);
    EXPECT_EQ (d->getOldestSlot(), d->getCurrentSlot()); // the full take left at once
    EXPECT_EQ (d->getProtectStart(), d.currentTake().start);
    d.run (bufferSamples - 1);
    ASSERT_TRUE (d->isMultiplying());
    d.step (0.0f);
    EXPECT_FALSE (d->isMultiplying());
    EXPECT_EQ (d.currentTake().getLength(), bufferSamples);

    d.tap (Control::undo);
    EXPECT_TRUE (d->isEmpty());
}

// The guard closes a lone Multiply take like a normal close: its playing output goes on.
TEST (BufferFullGuard, ClosingALoneMultiplyTakeKeepsItsOutputPlaying)
{
    EngineDriver d (processorFadeSeconds);
    d.setAllHold (false);
    d.tap (Control::record, 0.5f);
    d.run (99, constant);
    d.tap (Control::record, 0.5f);
    d.run (299, constant);

    d.setAllHold (true);
    d.tap (Control::multiply);
    d.run (bufferSamples - 2);
    ASSERT_TRUE (d->isMultiplying());

    for (int i = 0; i < 2000; ++i)
        EXPECT_NEAR (d.step (0.0f), 0.5f, 1.0e-5f) << i;

    EXPECT_FALSE (d->isMultiplying());
    EXPECT_EQ (d.currentTake().getLength(), bufferSamples);
}
} // namespace
