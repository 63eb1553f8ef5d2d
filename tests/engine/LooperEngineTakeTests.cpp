/*
 * Exercises the looper engine's takes (recording, overdub, multiply and retrigger) one sample at a
 * time through EngineDriver. Control edges are injected with tap, press and release, and each
 * output is compared with testSignal, loopSignal or overdubInput values. recordLoop returns the
 * sample count at which a loop closed, and positions are derived from it. Tests that check fade
 * shapes build the driver with processorFadeSeconds; the others compare exact sample values.
 * Parameterised suites run the push-mode behaviour in both Toggle and Hold modes and the overdub
 * sums at several feedback levels.
 */
#include "EngineScenarioDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

using namespace enginetest;

namespace
{
// An overdub input distinct from testSignal() and exact in single precision.
float overdubInput (std::int64_t index)
{
    // Cycles through 1/64 to 7/64 every seven samples. For example, index 10 gives (10 % 7 + 1) /
    // 64 = 0.0625. A power-of-two denominator keeps each value and its sums with the loop exact.
    return static_cast<float> (index % 7 + 1) / 64.0f;
}

// The sample a loop of length samples plays at a non-negative offset counted from its first
// recorded sample. For example, offset 250 in a 100-sample loop gives testSignal (50).
float loopSignal (std::int64_t offset, std::int64_t length)
{
    return testSignal (offset % length);
}

//==============================================================================
TEST (RecordTake, CloseCrossFadesTheSeamAndFadesThePlaybackIn)
{
    // Real fade times, so the seam cross-fade and the output fade-in take measurable samples.
    EngineDriver d (processorFadeSeconds);
    recordLoop (d, 300); // the close sample and everything after it is silence

    // The close sample played offset 0, so these 899 samples cover offsets 1 to 899, nearly three
    // passes.
    const auto out = d.run (899);
    ASSERT_EQ (d.currentTake().getLength(), 300);

    // out[k] is loop offset k + 1 (the close sample itself played offset 0).
    for (int k = 299; k < 599; ++k)
        EXPECT_EQ (out[static_cast<size_t> (k + 300)], out[static_cast<size_t> (k)]) << k;

    // Second pass: the loop's first samples hold the first input faded against the silence
    // that followed the close; after the 2.5 ms fall time the recording is untouched.
    const auto secondPass = [&out] (int offset)
    { return out[static_cast<size_t> (299 + offset)]; };
    // At offset 0 the cross-fade has barely begun, so the stored sample is almost all the silence
    // that came after the close.
    EXPECT_LT (secondPass (0), 0.02f * testSignal (0));
    // Offset 60 lies midway through the fall, so the stored sample is about half the recording.
    EXPECT_NEAR (secondPass (60), 0.5f * testSignal (60), 0.02f * testSignal (60));

    // Every offset still inside the fall is weaker than the recording it replaced.
    for (int k = 1; k < 120; ++k)
        EXPECT_LT (secondPass (k), testSignal (k)) << k;

    // Starting at 122 leaves room for the extra step that single-precision rounding can add to a
    // fade.
    for (int k = 122; k < 300; ++k)
        EXPECT_EQ (secondPass (k), testSignal (k)) << k;

    // First pass: the playback fades in over 2.5 ms and then plays the recording.
    EXPECT_LT (out[0], 0.02f * testSignal (1));

    // out[k - 1] plays offset k; once the output ramp has fully risen it must match the recording
    // exactly.
    for (int k = 122; k < 299; ++k)
        EXPECT_EQ (out[static_cast<size_t> (k - 1)], testSignal (k)) << k;
}

TEST (RecordTake, UnpreparedEngineSwitchesEveryFadeAtOnce)
{
    EngineDriver d;
    // A freshly constructed engine has every fade time at zero.
    LooperEngine fresh;
    for (auto seconds : fresh.fadeSeconds)
        EXPECT_EQ (seconds, 0.0f);

    // Toggle mode: the second record press closes the take.
    d.setAllHold (false);
    d.tap (Control::record, testSignal (0));
    d.run (99, testSignal);
    // With zero fades, the sample that closes the 100-sample recording already plays offset 0 at
    // full level.
    EXPECT_EQ (d.tap (Control::record), testSignal (0));
    EXPECT_EQ (d.step (0.0f), testSignal (1));
}

// Names a push-mode parameter; hold selects Hold mode for every control.
struct PushModeCase
{
    std::string name;
    bool hold;
};

// Lets the test framework print the case by its name in failure messages.
void PrintTo (const PushModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordPushMode : public ::testing::TestWithParam<PushModeCase>
{
};

TEST_P (RecordPushMode, PressStartsAndTheOtherEdgeCloses)
{
    const bool hold = GetParam().hold;
    EngineDriver d;
    d.setAllHold (hold);

    d.tap (Control::record, testSignal (0));
    EXPECT_TRUE (d->isRecording());
    EXPECT_EQ (d->getDryGain(), 1.0f);
    // Together with the tap, 50 samples are recorded before the ignored edge arrives.
    d.run (49, testSignal);

    // "Toggle" ignores releases, "Hold" ignores a second press while recording.
    if (hold)
        d.press (Control::record);
    else
        d.release (Control::record);

    d.step (testSignal (50));
    EXPECT_TRUE (d->isRecording());
    d.run (49, testSignal);

    if (hold)
        d.release (Control::record);
    else
        d.press (Control::record);

    // The take is 1 + 49 + 1 + 49 = 100 samples, and the closing sample plays offset 0 at once.
    EXPECT_EQ (d.step (0.0f), testSignal (0));
    EXPECT_FALSE (d->isRecording());
    EXPECT_EQ (d->getDryGain(), 0.0f);
    EXPECT_EQ (d.currentTake().getLength(), 100);
    EXPECT_TRUE (d->isAtLoopStart());

    // Two and a half passes confirm that the loop repeats the recording unchanged.
    for (std::int64_t k = 1; k < 250; ++k)
        EXPECT_EQ (d.step (0.0f), loopSignal (k, 100)) << k;
}

// The name lambda turns each case into the suffix Toggle or Hold.
INSTANTIATE_TEST_SUITE_P (Modes,
                          RecordPushMode,
                          ::testing::Values (PushModeCase { "Toggle", false }, PushModeCase { "Hold", true }),
                          [] (const auto& caseInfo)
                          { return caseInfo.param.name; });

TEST (RecordTake, LoneRecordingClosesWhenItFillsTheBuffer)
{
    EngineDriver d;
    d.setAllHold (true);
    d.tap (Control::record, 0.25f);
    // The tap plus bufferSamples - 1 more samples fill the buffer, so the next sample would
    // overwrite the take's own start.
    d.run (LooperEngine::bufferSamples - 1, [] (std::int64_t)
           { return 0.25f; });
    ASSERT_TRUE (d->isRecording());

    // The guard closes a lone recording at that point even in Hold mode, where no release has
    // arrived.
    d.step (0.0f);
    EXPECT_FALSE (d->isRecording());
    EXPECT_EQ (d.currentTake().getLength(), LooperEngine::bufferSamples);
    EXPECT_TRUE (d->isAtLoopStart());
    EXPECT_EQ (d.step (0.0f), 0.25f);
}

//==============================================================================
struct FeedbackCase
{
    std::string name;
    float feedback;
};

void PrintTo (const FeedbackCase& c, std::ostream* os)
{
    *os << c.name;
}

class OverdubFeedback : public ::testing::TestWithParam<FeedbackCase>
{
};

// A 100-sample loop, overdubbed from offset 30 for exactly one pass with the gate open.
TEST_P (OverdubFeedback, FirstPassKeepsFeedbackTimesTheLoopPlusTheInput)
{
    const float feedback = GetParam().feedback;
    EngineDriver d;
    // closedAt is the sample count at the close sample, which played loop offset 0.
    const auto closedAt = recordLoop (d, 100);
    d->feedback = feedback;
    // The close plus 29 samples have played offsets 0 to 29, so the press lands on offset 30.
    d.run (29);

    const auto startedAt = d.samplesProcessed;
    d.press (Control::overdub);

    for (std::int64_t j = 0; j < 100; ++j)
    {
        // The take plays the loop as it was before the input is added.
        EXPECT_EQ (d.step (overdubInput (j)), loopSignal (30 + j, 100)) << j;
        EXPECT_TRUE (d->isOverdubbing());
        EXPECT_EQ (d->getDryGain(), 1.0f);
    }

    // Confirms that the overdub began 30 samples after the close.
    EXPECT_EQ (startedAt, closedAt + 30);
    EXPECT_EQ (d.currentTake().getLength(), 100);
    EXPECT_EQ (d.currentTake().kind, TakeKind::Overdub);

    d.press (Control::overdub); // "Toggle": closes the gate
    for (std::int64_t j = 0; j < 200; ++j)
    {
        // j % 100 because the take repeats. For example, with feedback 0.5 and j = 0: 0.5 *
        // testSignal (30) + 1/64. The input of 1.0 fed here is ignored because the gate is closed.
        const float expected = feedback * loopSignal (30 + j, 100) + overdubInput (j % 100);
        EXPECT_EQ (d.step (1.0f), expected) << j;
    }

    EXPECT_FALSE (d->isOverdubbing());
    EXPECT_EQ (d->getDryGain(), 0.0f);
}

// A feedback of 0 leaves only the overdubbed input in the take.
INSTANTIATE_TEST_SUITE_P (Feedback,
                          OverdubFeedback,
                          ::testing::Values (FeedbackCase { "Whole", 1.0f },
                                             FeedbackCase { "Half", 0.5f },
                                             FeedbackCase { "Quarter", 0.25f },
                                             FeedbackCase { "InputReplacesLoop", 0.0f }),
                          [] (const auto& caseInfo)
                          { return caseInfo.param.name; });

TEST (OverdubTake, OpenGateScalesTheLoopOnEveryPass)
{
    EngineDriver d;
    recordLoop (d, 100);
    d->feedback = 0.5f;
    // The tap and 199 more samples give exactly two passes at input 0.125.
    d.tap (Control::overdub, 0.125f);
    d.run (199, [] (std::int64_t)
           { return 0.125f; });
    // Over two passes: 0.5 * (0.5 * loop + 0.125) + 0.125 = 0.25 * loop + 0.1875.
    d.tap (Control::overdub, 0.0f);

    // Two passes with the gate open: 0.5 * (0.5 * loop + input) + input. The take started
    // one sample after the close, so its offset j copies loop offset j + 1.
    for (std::int64_t j = 1; j < 100; ++j)
        EXPECT_EQ (d.step (0.0f), 0.25f * loopSignal (j + 1, 100) + 0.1875f) << j;
}

TEST (OverdubTake, StartedAfterTheCloseKeepsTheLoopStartMark)
{
    EngineDriver d;
    const auto closedAt = recordLoop (d, 100);
    d.tap (Control::overdub);

    const auto& take = d.currentTake();
    EXPECT_EQ (take.getLength(), 100);
    // The take begins at loop offset 1, so its sample at start + 99 copies the source's offset 0
    // and carries the mark.
    EXPECT_EQ (take.loopStart, take.start + 99);

    for (int i = 0; i < 400; ++i)
    {
        d.step (0.0f);
        // Subtracting 1 gives the index of the sample just played; the mark falls every 100
        // samples counted from the close.
        const bool markExpected = (d.samplesProcessed - 1 - closedAt) % 100 == 0;
        EXPECT_EQ (d->isAtLoopStart(), markExpected) << i;
    }
}

TEST (OverdubTake, PressDuringRecordingStopsItAndCopiesItFromItsStart)
{
    // Both push modes must turn an overdub press during recording into an overdub copy.
    for (const bool hold : { false, true })
    {
        EngineDriver d;
        d.setAllHold (hold);
        d.tap (Control::record, testSignal (0));
        d.run (99, testSignal);

        // The copy starts from the recording's offset 0 on the same sample, so nothing plays twice
        // or goes missing.
        EXPECT_EQ (d.tap (Control::overdub), testSignal (0)) << hold;
        EXPECT_FALSE (d->isRecording());
        const auto& take = d.currentTake();
        EXPECT_EQ (take.kind, TakeKind::Overdub);
        // The copy starts at its source's first sample, so its mark sits on its own start.
        EXPECT_EQ (take.loopStart, take.start);
        EXPECT_EQ (take.getLength(), 100);

        // The recording's own output stays off: what plays is the copy alone.
        for (std::int64_t j = 1; j < 300; ++j)
            EXPECT_EQ (d.step (0.0f), loopSignal (j, 100)) << j;
    }
}

//==============================================================================
class MultiplyPushMode : public ::testing::TestWithParam<PushModeCase>
{
};

TEST_P (MultiplyPushMode, TakeRepeatsItsSourceForExactlyTheHeldLength)
{
    const bool hold = GetParam().hold;
    EngineDriver d;
    recordLoop (d, 100);
    d.run (29);
    d->feedback = 0.5f; // no feedback applies while the take grows
    d.setAllHold (hold);

    // Pressed on loop offset 30; the take grows while copying the source from there.
    d.press (Control::multiply);

    // 230 samples span 2.3 source passes; the dry signal stays off because nothing is being
    // overdubbed.
    for (std::int64_t j = 0; j < 230; ++j)
    {
        EXPECT_EQ (d.step (0.0f), loopSignal (30 + j, 100)) << j;
        EXPECT_TRUE (d->isMultiplying());
        EXPECT_EQ (d->getDryGain(), 0.0f);

        // In Hold mode the engine returns no action for this press, so the take keeps growing.
        if (hold && j == 100)
            d.press (Control::multiply); // a second press while held does nothing
    }

    if (hold)
        d.release (Control::multiply);
    else
        d.press (Control::multiply);

    d.step (0.0f);
    EXPECT_FALSE (d->isMultiplying());
    EXPECT_EQ (d.currentTake().getLength(), 230);

    // Each of the 230 take offsets j holds source offset 30 + j; loopSignal wraps that at 100.
    for (std::int64_t j = 1; j < 460; ++j)
        EXPECT_EQ (d.step (0.0f), loopSignal (30 + j % 230, 100)) << j;
}

INSTANTIATE_TEST_SUITE_P (Modes,
                          MultiplyPushMode,
                          ::testing::Values (PushModeCase { "Toggle", false }, PushModeCase { "Hold", true }),
                          [] (const auto& caseInfo)
                          { return caseInfo.param.name; });

TEST (MultiplyTake, OverdubWhileGrowingAddsTheInputWithoutFeedback)
{
    EngineDriver d;
    recordLoop (d, 100);
    d->feedback = 0.25f;
    // Tapped right after the close, so the take's offset j copies loop offset j + 1.
    d.tap (Control::multiply);
    d.run (9);
    // The overdub opens at take offset 10 and shares the growing Multiply take rather than
    // starting its own.
    d.tap (Control::overdub, overdubInput (10));
    EXPECT_TRUE (d->isOverdubbing());
    EXPECT_TRUE (d->isMultiplying());
    // Dry gain is 1 whenever an overdub gate is open, even while multiplying.
    EXPECT_EQ (d->getDryGain(), 1.0f);

    // Offsets 11 to 149 grow the take to 150 samples.
    for (std::int64_t j = 11; j < 150; ++j)
        d.step (overdubInput (j));

    const auto& take = d.currentTake();
    ASSERT_EQ (take.getLength(), 150);

    for (std::int64_t j = 0; j < 150; ++j)
    {
        const float copied = loopSignal (1 + j, 100);
        // Feedback 0.25 is not applied while growing, so the stored sample is the plain copy plus
        // the input from offset 10 on.
        EXPECT_EQ (d->getSample (take.start + j), j < 10 ? copied : copied + overdubInput (j)) << j;
    }
}

TEST (MultiplyTake, CloseLeavesThePlayingOutputAlone)
{
    EngineDriver d (processorFadeSeconds);
    d.setAllHold (false);
    // A constant level makes any dip or bump from the close show up directly in the output.
    const auto level = [] (std::int64_t)
    { return 0.5f; };
    d.tap (Control::record, 0.5f);
    d.run (99, level);
    d.tap (Control::record, 0.5f);
    d.run (399, level);
    d.tap (Control::multiply, 0.0f);
    d.run (299);

    d.press (Control::multiply);
    // Closing must neither fade the output out nor fade it in again; the output stays at 0.5
    // within rounding.
    for (int i = 0; i < 600; ++i)
        EXPECT_NEAR (d.step (0.0f), 0.5f, 1.0e-6f) << i;

    EXPECT_FALSE (d->isMultiplying());
}

//==============================================================================
TEST (Retrigger, ClosedLoopJumpsToItsStartAndCrossFades)
{
    EngineDriver d (processorFadeSeconds);
    recordLoop (d, 300);
    // The close played offset 0, and 749 = 2 * 300 + 149, so the next sample is offset 150.
    d.run (749); // settled, at loop offset 150 on the next sample

    const auto& take = d.currentTake();
    const auto content = [&] (std::int64_t offset)
    { return d->getSample (take.start + offset); };
    const float from = content (150);

    const float first = d.tap (Control::retrig);
    EXPECT_TRUE (d->isAtLoopStart());
    EXPECT_EQ (take.position, take.loopStart);
    // The retrigger sample still plays almost all of the old position; the tolerance is 2% of the
    // jump plus a tiny floor.
    EXPECT_NEAR (first, from, 0.02f * std::abs (content (0) - from) + 1.0e-7f);

    for (std::int64_t k = 1; k < 300; ++k)
    {
        const float out = d.step (0.0f);

        // After the cross-fade has settled the output is the take's content at each offset.
        if (k >= 122)
        {
            EXPECT_EQ (out, content (k)) << k;
        }
    }
}

TEST (Retrigger, RecordingKeepsItsPlaceAndLosesNoSample)
{
    EngineDriver d;
    d.setAllHold (false);
    d.tap (Control::record, testSignal (0));
    d.run (99, testSignal);

    // A recording take ignores the retrigger, so it neither jumps nor drops a sample.
    d.press (Control::retrig);
    d.step (testSignal (100));
    EXPECT_TRUE (d->isRecording());
    // After 101 samples, the position is start + 100.
    EXPECT_EQ (d.currentTake().position, d.currentTake().start + 100);

    d.run (99, testSignal);
    EXPECT_EQ (d.tap (Control::record), testSignal (0));
    ASSERT_EQ (d.currentTake().getLength(), 200);

    // The 200-sample loop must hold the input without a gap where the retrigger arrived.
    for (std::int64_t k = 1; k < 400; ++k)
        EXPECT_EQ (d.step (0.0f), loopSignal (k, 200)) << k;
}

TEST (Retrigger, OverdubFirstPassStaysInStepWithItsSource)
{
    EngineDriver d;
    const auto closedAt = recordLoop (d, 100);
    // The close plus 29 samples leave the overdub to start on offset 30.
    d.run (29);
    d.tap (Control::overdub);
    d.run (19);

    // The gate closes; the pass goes on, so no sample of the copy is lost or delayed.
    d.press (Control::retrig);
    // Offset 50 plays on time because a take that is still writing does not jump.
    EXPECT_EQ (d.step (0.0f), testSignal (50));
    EXPECT_FALSE (d->isOverdubbing());

    for (int i = 0; i < 300; ++i)
    {
        // Counting from closedAt gives the loop offset that the next sample plays.
        const auto offset = d.samplesProcessed - closedAt;
        EXPECT_EQ (d.step (0.0f), loopSignal (offset, 100)) << i;
    }
}

//==============================================================================
TEST (Preparation, NewFadeTimesLeaveRunningTakesAlone)
{
    // Two identical drivers fed identical controls must produce identical output until their fade
    // times differ.
    EngineDriver a (processorFadeSeconds), b (processorFadeSeconds);

    for (auto* d : { &a, &b })
    {
        recordLoop (*d, 300);
        d->run (200);
    }

    // Changed while the takes are running; a take applies fade times only when it starts.
    for (auto& seconds : b->fadeSeconds)
        seconds = 0.01f;

    // Both drivers still produce identical output, which shows that the running takes kept their
    // old fade times.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (a.step (0.0f), b.step (0.0f)) << i;

    // A take started afterwards fades in over the new, longer time.
    a.press (Control::overdub);
    b.press (Control::overdub);
    const auto fromA = a.run (100);
    const auto fromB = b.run (100);
    // The overdub takes started after the change ramp at different rates, so the outputs diverge.
    EXPECT_NE (fromA, fromB);
}
} // namespace
