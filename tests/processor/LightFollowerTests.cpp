#include "ProcessorTestHarness.h"

using namespace ProcessorTest;

namespace
{
/** A follower prepared at 48 kHz, fed one block at a time as the processor does. */
struct Follower
{
    Follower() { light.prepare ({ 48000.0, 512, 1 }); }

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

    Follower g;
    g.block ({ -0.5f });
    EXPECT_EQ (g.light.take(), 0.5f);
}

TEST (LightFollower, PublishesOnlyAboveZeroAndKeepsAnUntakenValue)
{
    Follower f;
    f.block ({ 1.0f });

    // A new preparation clears the filter but not the published value.
    f.light.prepare ({ 96000.0, 256, 1 });
    f.block ({ 0.0f }, 64);
    EXPECT_EQ (f.light.take(), 1.0f);

    f.block ({ 0.0f }, 64);
    EXPECT_EQ (f.light.take(), 0.0f);
}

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
// The processor's lights.

TEST (StatusLights, EachPressLightsOnlyItsOwnLightAtFullBrightness)
{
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
        EXPECT_EQ (h.takeLights(), (std::array<float, numStatusLights> {})) << "nothing lit before the press";

        h.set (c.id, 1.0f);
        h.render (64);
        const auto lights = h.takeLights();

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
        EXPECT_LT (h.takeLight (c.light), decayed);
    }
}

TEST (StatusLights, DecayRunsOutAndThenNothingIsPublished)
{
    Harness h (2, 48000.0, 512);
    h.render (512);
    h.press ("retrig", 512);
    EXPECT_EQ (h.takeLight (StatusLight::Trig), 1.0f);

    h.render (48000 * 5, silence);
    h.takeLights();
    h.render (512, silence);
    EXPECT_EQ (h.takeLight (StatusLight::Trig), 0.0f);
}

TEST (StatusLights, RecordingHoldsTheRecLightFull)
{
    Harness h;
    h.render (64);
    h.press ("record", 64);

    for (int block = 0; block < 4; ++block)
    {
        h.render (64);
        EXPECT_EQ (h.takeLight (StatusLight::Rec), 1.0f) << "block " << block;
    }

    h.press ("record", 64); // closes the take
    h.render (64);
    EXPECT_LT (h.takeLight (StatusLight::Rec), 1.0f);
}

TEST (StatusLights, MuteLightFollowsTheMuteValueAndDecaysBack)
{
    Harness h;
    h.set ("mute", 0.5f);

    for (int block = 0; block < 3; ++block)
    {
        h.render (64);
        EXPECT_EQ (h.takeLight (StatusLight::Mute), 0.5f);
    }

    h.set ("mute", 0.0f);
    h.render (64);
    const auto decaying = h.takeLight (StatusLight::Mute);
    EXPECT_LT (decaying, 0.5f);
    EXPECT_GT (decaying, 0.45f);
}

TEST (StatusLights, ZeroSampleBlockAndNewPreparationLeaveTheValues)
{
    Harness h;
    h.set ("mute", 0.5f);
    h.render (64);
    h.takeLights();

    h.render (0);
    EXPECT_EQ (h.takeLight (StatusLight::Mute), 0.0f) << "a 0-sample block publishes nothing";

    h.render (64);
    h.processor->prepareToPlay (44100.0, 128);
    EXPECT_EQ (h.takeLight (StatusLight::Mute), 0.5f) << "prepareToPlay keeps the published value";
}
