/*
 * Tests Ramp fade timing and phase changes, Slew rate-limited following, RingWalk slot order, and
 * LooperEngine's position arithmetic wrapIndex and ringDistance. The Ramp tests drive step with a
 * per-sample dt and check exactly when the output reaches its target.
 */
#include "LooperEngine.h"
#include "ExactlyEqual.h"
#include "Ramp.h"
#include "RingWalk.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
// Counts step calls until the output exactly equals level, the first call included. It returns
// limit when the level is never reached, so a stuck ramp fails the range checks instead of
// hanging.
int stepsUntil (Ramp& ramp, float dt, float level, int limit = 100000)
{
    int steps = 1;

    while (steps < limit && ! exactlyEqual (ramp.step (dt), level))
        ++steps;

    return steps;
}

struct FadeCase
{
    float sampleRate;
    // The nominal length, ceil (0.0025 * rate): 48000 gives 120, 44100 gives 110.25, rounded up to
    // 111, and 96000 gives 240.
    int fewestSteps;
};

class RampFadeTiming : public ::testing::TestWithParam<FadeCase>
{
};

// A 2.5 ms fade lasts ceil (2.5 ms * rate) steps, or one more when single-precision
// rounding leaves the last step just short of the target.
TEST_P (RampFadeTiming, FullFadeInAndOutTakeTwoPointFiveMilliseconds)
{
    const auto c = GetParam();
    const float dt = 1.0f / c.sampleRate;

    Ramp ramp;
    ramp.setFadeTimes (0.0025f, 0.0025f);
    // A started ramp rises from 0 toward 1.
    ramp.start();
    const int rise = stepsUntil (ramp, dt, 1.0f);
    EXPECT_GE (rise, c.fewestSteps);
    EXPECT_LE (rise, c.fewestSteps + 1);
    // Reaching full level does not end the Active phase.
    EXPECT_TRUE (ramp.isActive());

    ramp.release();
    EXPECT_TRUE (ramp.isReleasing());
    const int fall = stepsUntil (ramp, dt, 0.0f);
    EXPECT_GE (fall, c.fewestSteps);
    EXPECT_LE (fall, c.fewestSteps + 1);
    // The ramp ends Off at exactly zero, not just below some threshold.
    EXPECT_TRUE (ramp.isOff());
    EXPECT_EQ (ramp.getOutput(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (SampleRates,
                          RampFadeTiming,
                          ::testing::Values (FadeCase { 48000.0f, 120 }, FadeCase { 44100.0f, 111 }, FadeCase { 96000.0f, 240 }),
                          [] (const auto& caseInfo)
                          { return std::to_string (static_cast<int> (caseInfo.param.sampleRate)) + "Hz"; });

TEST (Ramp, ZeroFadeTimesSwitchInOneStep)
{
    Ramp ramp;
    ramp.setFadeTimes (0.0f, 0.0f);
    // A zero fade time gives an infinite rate, so one step of any dt covers the whole range.
    EXPECT_EQ (ramp.riseRate, std::numeric_limits<float>::infinity());
    EXPECT_EQ (ramp.fallRate, std::numeric_limits<float>::infinity());

    ramp.start();
    // Starting the ramp sets the phase but leaves the output at 0 until the next step.
    EXPECT_EQ (ramp.getOutput(), 0.0f);
    EXPECT_EQ (ramp.step (1.0f / 48000.0f), 1.0f);

    ramp.release();
    EXPECT_EQ (ramp.step (1.0f / 48000.0f), 0.0f);
    EXPECT_TRUE (ramp.isOff());
}

// Negative zero must switch in one step, like zero.
TEST (Ramp, NegativeZeroFadeTimeIsInstantToo)
{
    Ramp ramp;
    ramp.setFadeTimes (-0.0f, -0.0f);
    ramp.start();
    EXPECT_EQ (ramp.step (1.0f / 48000.0f), 1.0f);
}

// Without setFadeTimes the ramp stays at 0 even though it counts as Active.
TEST (Ramp, DefaultRampStartedNeverMoves)
{
    Ramp ramp;
    EXPECT_TRUE (ramp.isOff());
    ramp.start();

    for (int i = 0; i < 1000; ++i)
        ramp.step (1.0f / 48000.0f);

    EXPECT_EQ (ramp.getOutput(), 0.0f);
    EXPECT_TRUE (ramp.isActive());
}

TEST (Ramp, ReleaseOnlyChangesPhaseOfAnActiveRamp)
{
    Ramp ramp;
    ramp.target = 1.0f;
    // Releasing a ramp that is Off only clears its target.
    ramp.release();
    EXPECT_TRUE (ramp.isOff());
    EXPECT_EQ (ramp.target, 0.0f);

    ramp.setOn();
    ramp.release();
    // A second release of a ramp that is already releasing keeps the phase.
    ramp.release();
    EXPECT_TRUE (ramp.isReleasing());
}

TEST (Ramp, StartWhileReleasingBeginsAgainFromZero)
{
    Ramp ramp;
    ramp.setFadeTimes (0.0025f, 0.0025f);
    ramp.setOn();
    ramp.release();

    // 30 steps into a 120-step fall leave the output well above 0.5.
    for (int i = 0; i < 30; ++i)
        ramp.step (1.0f / 48000.0f);

    ASSERT_GT (ramp.getOutput(), 0.5f);
    // A restart drops the value to 0 instead of rising from the current level.
    ramp.start();
    EXPECT_TRUE (ramp.isActive());
    EXPECT_EQ (ramp.value, 0.0f);
    EXPECT_LT (ramp.step (1.0f / 48000.0f), 0.01f);
}

TEST (Slew, NeverPassesItsTarget)
{
    Slew slew;
    slew.setRates (1000.0f, 10.0f);
    // A rise rate of 1000 per second over dt 1 would overshoot 0.25, so the output stops at the
    // target.
    EXPECT_EQ (slew.step (1.0f, 0.25f), 0.25f);
    // Falling at 10 per second for 0.01 s moves 0.1, from 0.25 to 0.15.
    EXPECT_FLOAT_EQ (slew.step (0.01f, -1.0f), 0.15f);
    // reset clears the value but keeps the configured rates.
    slew.reset();
    EXPECT_EQ (slew.value, 0.0f);
    EXPECT_EQ (slew.riseRate, 1000.0f);
    EXPECT_EQ (Slew::clamp (5.0f, 1.0f, 0.0f), 1.0f);
}

//==============================================================================
struct WalkCase
{
    std::uint64_t first, last;
    std::vector<std::uint64_t> visits;
};

class RingWalkOrder : public ::testing::TestWithParam<WalkCase>
{
};

TEST_P (RingWalkOrder, VisitsFromFirstToLast)
{
    const auto& c = GetParam();
    RingWalk walk;
    std::vector<std::uint64_t> visited;

    // Walks a ring of five slots from first to last inclusive; when first equals last, it starts
    // one slot after first and visits all five.
    for (walk.restart (c.first, c.last, 5); ! walk.done; walk.next())
        visited.push_back (walk.index);

    EXPECT_EQ (visited, c.visits);
    // Calling next after the walk has finished leaves it finished.
    walk.next();
    EXPECT_TRUE (walk.done);
}

INSTANTIATE_TEST_SUITE_P (Ranges,
                          RingWalkOrder,
                          ::testing::Values (WalkCase { 1, 3, { 1, 2, 3 } },
                                             WalkCase { 3, 1, { 3, 4, 0, 1 } },
                                             WalkCase { 0, 0, { 1, 2, 3, 4, 0 } },
                                             WalkCase { 4, 4, { 0, 1, 2, 3, 4 } },
                                             WalkCase { 4, 0, { 4, 0 } }));

//==============================================================================
TEST (PositionArithmetic, WrapIndexAddressesTheRing)
{
    EXPECT_EQ (LooperEngine::wrapIndex (0), 0u);
    // The ring has 1440000 positions, so 1439999 is its last index and 1440000 wraps to 0.
    EXPECT_EQ (LooperEngine::wrapIndex (1439999), 1439999u);
    EXPECT_EQ (LooperEngine::wrapIndex (1440000), 0u);
    EXPECT_EQ (LooperEngine::wrapIndex (std::int64_t { 1 } << 40), static_cast<std::size_t> ((std::int64_t { 1 } << 40) % 1440000));
    // A negative position is taken as unsigned, and stays inside the buffer.
    EXPECT_EQ (LooperEngine::wrapIndex (-1), 111615u);
}

TEST (PositionArithmetic, RingDistanceIsForwardWithinTheTake)
{
    // The forward distance from the first offset to the second, wrapping at the length: 7 to 3 in
    // a ring of 10 is 6.
    EXPECT_EQ (LooperEngine::ringDistance (3, 7, 10), 4);
    EXPECT_EQ (LooperEngine::ringDistance (7, 3, 10), 6);
    // An offset equal to the length counts as 0.
    EXPECT_EQ (LooperEngine::ringDistance (10, 4, 10), 4); // a take at its end moves to offset 0
    EXPECT_EQ (LooperEngine::ringDistance (10, 0, 10), 0);
}
} // namespace
