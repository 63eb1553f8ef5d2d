/*
 * Tests LightFollower, the level follower behind the status lights, and the lights the processor
 * publishes. The Follower helper keeps the per-block order: resetPeak, then pushSample for each
 * sample, then publish; take returns the published value and leaves 0 behind. The follower is
 * compared value for value with JUCE's BallisticsFilter at zero attack and 250 ms release, over
 * random bursts at 48 kHz and at rates from 0 Hz to infinity, NaN and negative. The StatusLights
 * tests use the Harness to check which light a press lights, the REC light while recording, the
 * mute light, and zero-sample blocks.
 */
#include "ProcessorTestHarness.h"

#include "ExactlyEqual.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace ProcessorTest;

namespace
{
/** A follower prepared at 48 kHz, fed one block at a time as the processor does. */
struct Follower
{
    // Spec is {sample rate, maximum block size, channels}.
    Follower() { light.prepare ({ 48000.0, 512, 1 }); }

    // One block: resetPeak first, publish last, with the samples pushed in order `repeat` times,
    // e.g. block ({ 0.0f }, 64) pushes 64 zeros.
    void block (std::initializer_list<float> samples, int repeat = 1)
    {
        light.resetPeak();

        for (int r = 0; r < repeat; ++r)
            for (const auto x : samples)
                light.pushSample (x);

        light.publish();
    }

    LightFollower light;
};
} // namespace

TEST (LightFollower, SinglePressPublishesExactlyOneThenTheDecay)
{
    Follower f;
    // Nothing has been published yet, so take gives 0.
    EXPECT_EQ (f.light.take(), 0.0f);

    f.block ({ 0.0f, 1.0f, 0.0f, 0.0f });
    EXPECT_EQ (f.light.take(), 1.0f);
    EXPECT_EQ (f.light.take(), 0.0f) << "take leaves 0 behind";

    // The framework's 250 ms release: each sample scales the level by exp (-2 pi / (rate * 0.25 s)).
    const auto blockFactor = std::exp (-2.0 * juce::MathConstants<double>::pi * 64.0 / (48000.0 * 0.25));
    auto previous = 1.0f;

    for (int i = 0; i < 10; ++i)
    {
        f.block ({ 0.0f }, 64);
        const auto value = f.light.take();
        EXPECT_GT (value, 0.0f);
        EXPECT_LT (value, previous);

        // The first decayed block is not checked: the 1.0 peak came from sample 1 of a 4-sample
        // block, so fewer than 64 samples of decay lie between them.
        if (i > 0)
        {
            EXPECT_NEAR (value / previous, blockFactor, 1.0e-4);
        }

        previous = value;
    }
}

TEST (LightFollower, HeldInputPublishesOneEveryBlockAndFollowsMagnitude)
{
    Follower f;

    for (int i = 0; i < 5; ++i)
    {
        f.block ({ 1.0f }, 64);
        EXPECT_EQ (f.light.take(), 1.0f);
    }

    // A fresh follower, since f's filter still holds 1.0.
    Follower g;
    g.block ({ -0.5f });
    // The light follows magnitude, so -0.5 publishes 0.5.
    EXPECT_EQ (g.light.take(), 0.5f);
}

TEST (LightFollower, PublishesOnlyAboveZeroAndKeepsAnUntakenValue)
{
    Follower f;
    f.block ({ 1.0f });

    // A new preparation clears the filter but not the published value.
    f.light.prepare ({ 96000.0, 256, 1 });
    f.block ({ 0.0f }, 64);
    // The block after the new preparation has a peak of 0, which is not published, so the untaken
    // 1.0 from before the preparation is still there.
    EXPECT_EQ (f.light.take(), 1.0f);

    f.block ({ 0.0f }, 64);
    // The 1.0 was taken, and this block's peak of 0 again publishes nothing.
    EXPECT_EQ (f.light.take(), 0.0f);
}

// Without a take between them, the second block's decayed peak overwrites the first block's 1.0.
TEST (LightFollower, LaterBlockReplacesAnUntakenOne)
{
    Follower f;
    f.block ({ 1.0f });
    f.block ({ 0.0f }, 64);
    const auto second = f.light.take();
    EXPECT_LT (second, 1.0f);
    EXPECT_GT (second, 0.0f);
}

TEST (LightFollower, PeaksMatchTheFrameworksFilterStepForStep)
{
    // Bursts, held levels and long silences, which let the follower come to rest.
    juce::Random random (42);
    std::vector<float> input;

    for (int burst = 0; burst < 40; ++burst)
    {
        // Each burst is 0–19 random samples in [-1, 1) followed by 0–199999 zeros, for 40 bursts.
        for (int i = random.nextInt (20); --i >= 0;)
            input.push_back (random.nextFloat() * 2.0f - 1.0f);

        input.insert (input.end(), (std::size_t) random.nextInt (200000), 0.0f);
    }

    const juce::ScopedNoDenormals noDenormals; // as in processBlock, so the release reaches 0
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 1 };
    LightFollower light;
    light.prepare (spec);
    juce::dsp::BallisticsFilter<float> reference;
    reference.prepare (spec);
    reference.setAttackTime (0.0f);
    reference.setReleaseTime (250.0f);

    // Walks the input in 512-sample blocks; the last block may be shorter. ASSERT_EQ demands exact
    // float equality, so the follower must match the reference step for step.
    for (std::size_t start = 0; start < input.size(); start += 512)
    {
        light.resetPeak();
        float peak = 0.0f;

        for (auto i = start; i < std::min (input.size(), start + 512); ++i)
        {
            light.pushSample (input[i]);
            peak = std::max (peak, reference.processSample (0, input[i]));
        }

        light.publish();
        ASSERT_EQ (light.take(), peak) << "block at " << start;
    }
}

//==============================================================================
// Any rate a wrapper may pass.

namespace
{
// One sample rate to test, with the rate given to the reference filter.
struct RateCase
{
    const char* name;
    double rate;
    double referenceRate; // the rate whose framework filter the follower must match
};

const RateCase rateCases[] = {
    { "1Hz", 1.0, 1.0 },
    { "8kHz", 8000.0, 8000.0 },
    { "44k1Hz", 44100.0, 44100.0 },
    { "48kHz", 48000.0, 48000.0 },
    { "96kHz", 96000.0, 96000.0 },
    { "192kHz", 192000.0, 192000.0 },
    { "384kHz", 384000.0, 384000.0 },
    { "1MHz", 1.0e6, 1.0e6 },
    { "100MHz", 1.0e8, 1.0e8 },
    { "1GHz", 1.0e9, 1.0e9 },
    { "1e12Hz", 1.0e12, 1.0e12 },
    { "Infinity", std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity() },
    { "TinyRate", 1.0e-300, 1.0e-300 },
    { "Zero", 0.0, 0.0 },
    { "NaN", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN() },
    // No rate at all: the lights release at once, as at 0 Hz.
    { "Negative", -48000.0, 0.0 },
    { "SmallNegative", -0.1, 0.0 },
    { "NegativeInfinity", -std::numeric_limits<double>::infinity(), 0.0 },
};

class LightFollowerRate : public ::testing::TestWithParam<RateCase>
{
};
} // namespace

// The follower takes each run in one pushRun call, while the reference filter processes the same
// run sample by sample; the published value must match exactly after every run.
TEST_P (LightFollowerRate, PreparesAndMatchesTheFrameworksFilterThroughLongRuns)
{
    const auto& c = GetParam();
    const juce::ScopedNoDenormals noDenormals; // as in processBlock

    LightFollower light;
    light.prepare ({ c.rate, 512, 1 });

    juce::dsp::BallisticsFilter<float> reference;
    reference.prepare ({ c.referenceRate, 512, 1 });
    reference.setAttackTime (0.0f);
    reference.setReleaseTime (250.0f);

    // A press and a release of more than four million samples, then presses, held and
    // partial levels and releases in runs of many lengths.
    std::vector<std::pair<float, int>> script { { 1.0f, 1 }, { 0.0f, 4194300 }, { 0.0f, 10 }, { 0.0f, 1000000 } };
    juce::Random random (7);

    for (int i = 0; i < 2000; ++i)
    {
        // A quarter of the runs use a random level in [0, 1); the rest are 1.0 when i is a
        // multiple of 3 and 0 otherwise. Zero runs last 1–5000 or 1–700 samples, and non-zero runs
        // last 1–3.
        const auto x = random.nextInt (4) == 0 ? random.nextFloat() : (i % 3 == 0 ? 1.0f : 0.0f);
        script.emplace_back (x, exactlyEqual (x, 0.0f) ? 1 + random.nextInt (random.nextBool() ? 5000 : 700) : 1 + random.nextInt (3));
    }

    for (std::size_t run = 0; run < script.size(); ++run)
    {
        const auto [x, count] = script[run];

        light.resetPeak();
        light.pushRun (x, count);
        light.publish();

        // The framework's filter, one sample at a time, and the peak as the follower keeps it.
        auto peak = 0.0f;

        for (int i = 0; i < count; ++i)
        {
            const auto y = reference.processSample (0, x);

            // Written as ! (peak > y) rather than std::max, so a NaN y replaces the peak and any
            // later y replaces a NaN peak.
            if (! (peak > y))
                peak = y;
        }

        // Only a peak above zero is published; a zero or NaN peak leaves take at the 0 left by the
        // previous take.
        ASSERT_EQ (light.take(), peak > 0.0f ? peak : 0.0f) << "run " << run << " of " << count << " at " << x;
    }
}

// Each instance is named after its RateCase name.
INSTANTIATE_TEST_SUITE_P (Rates, LightFollowerRate, ::testing::ValuesIn (rateCases), [] (const auto& rateInfo)
                          { return std::string (rateInfo.param.name); });

//==============================================================================
// The processor's lights.

TEST (StatusLights, EachPressLightsOnlyItsOwnLightAtFullBrightness)
{
    // A momentary control and the status light its press lights.
    struct Case
    {
        const char* id;
        StatusLight light;
    };

    for (const auto& c : { Case { "retrig", StatusLight::Trig },
                           Case { "undo", StatusLight::Undo },
                           Case { "redo", StatusLight::Redo },
                           Case { "reset", StatusLight::Reset } })
    {
        SCOPED_TRACE (c.id);
        Harness h;
        h.render (64);
        // Every light is exactly 0 before any press.
        EXPECT_EQ (h.takeLights(), (std::array<float, numStatusLights> {})) << "nothing lit before the press";

        h.set (c.id, 1.0f);
        h.render (64);
        const auto lights = h.takeLights();

        // After the press block, only the control's own light is exactly 1.0 and every other light
        // is exactly 0.
        for (std::size_t i = 0; i < numStatusLights; ++i)
            EXPECT_EQ (lights[i], i == static_cast<std::size_t> (c.light) ? 1.0f : 0.0f) << "light " << i;

        // Held down: no new edge, the light decays.
        h.render (64);
        const auto decayed = h.takeLight (c.light);
        EXPECT_GT (decayed, 0.0f);
        EXPECT_LT (decayed, 1.0f);

        // The release edge lights nothing.
        h.set (c.id, 0.0f);
        h.render (64);
        // The release block publishes a lower level than the held block did, so the release did
        // not relight it.
        EXPECT_LT (h.takeLight (c.light), decayed);
    }
}

TEST (StatusLights, DecayRunsOutAndThenNothingIsPublished)
{
    Harness h (2, 48000.0, 512);
    h.render (512);
    // A press of retrig; the Trig light is read at full level in the next line.
    h.press ("retrig", 512);
    EXPECT_EQ (h.takeLight (StatusLight::Trig), 1.0f);

    // Five seconds of silence, twenty release times of 250 ms, let the light fall to 0. takeLights
    // drains whatever was published during that time.
    h.render (48000 * 5, silence);
    h.takeLights();
    h.render (512, silence);
    // The level has run out, so the block publishes nothing and take reads 0.
    EXPECT_EQ (h.takeLight (StatusLight::Trig), 0.0f);
}

TEST (StatusLights, RecordingHoldsTheRecLightFull)
{
    Harness h;
    h.render (64);
    // The first press of record starts a take.
    h.press ("record", 64);

    for (int block = 0; block < 4; ++block)
    {
        h.render (64);
        // While recording, the REC light is exactly 1.0 in every block.
        EXPECT_EQ (h.takeLight (StatusLight::Rec), 1.0f) << "block " << block;
    }

    h.press ("record", 64); // closes the take
    h.render (64);
    // Once the take is closed, the REC light starts to decay.
    EXPECT_LT (h.takeLight (StatusLight::Rec), 1.0f);
}

TEST (StatusLights, MuteLightFollowsTheMuteValueAndDecaysBack)
{
    Harness h;
    h.set ("mute", 0.5f);

    for (int block = 0; block < 3; ++block)
    {
        h.render (64);
        // While mute stays at 0.5, the mute light publishes exactly 0.5 every block.
        EXPECT_EQ (h.takeLight (StatusLight::Mute), 0.5f);
    }

    h.set ("mute", 0.0f);
    h.render (64);
    const auto decaying = h.takeLight (StatusLight::Mute);
    EXPECT_LT (decaying, 0.5f);
    // After one 64-sample block the light is only slightly lower, so it decays rather than
    // dropping at once.
    EXPECT_GT (decaying, 0.45f);
}

TEST (StatusLights, ZeroSampleBlockAndNewPreparationLeaveTheValues)
{
    Harness h;
    h.set ("mute", 0.5f);
    h.render (64);
    // Takes the value so the next read shows only what the next block publishes.
    h.takeLights();

    h.render (0);
    // The previous take left 0, and a 0-sample block adds nothing.
    EXPECT_EQ (h.takeLight (StatusLight::Mute), 0.0f) << "a 0-sample block publishes nothing";

    h.render (64);
    h.processor->prepareToPlay (44100.0, 128);
    // The value the 64-sample block published, still untaken, survives prepareToPlay.
    EXPECT_EQ (h.takeLight (StatusLight::Mute), 0.5f) << "prepareToPlay keeps the published value";
}
