#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstddef>

/** Indices of the processor's nine status lights. */
enum class StatusLight : std::size_t
{
    Rec = 0,
    Over = 1,
    Mult = 2,
    Trig = 3,
    Undo = 4,
    Redo = 5,
    Mute = 6,
    Reset = 7,
    LoopStart = 8
};

constexpr std::size_t numStatusLights = 9;

/** One status light: a peak follower with instant attack and a 250 ms release.

    The audio thread calls resetPeak() at the start of a block, pushSample() once per sample
    and publish() at the end of the block; prepare() is called from prepareToPlay(). The
    editor calls take() on the message thread at each display refresh. The published value is
    the only state shared between the two threads.
*/
class LightFollower
{
public:
    LightFollower() = default;

    /** Sets the filter up for the given sample rate and clears its state. Keeps the
        published value and the block peak. Never call it while processBlock() runs. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Audio thread: starts a new block. */
    void resetPeak() noexcept { blockPeak = 0.0f; }

    /** Audio thread: steps the follower with one input sample. */
    void pushSample (float x) noexcept
    {
        // A filter at rest fed 0 stays at exactly 0, so the call is skipped: most lights are
        // dark most of the time, and the filter step is not inlined.
        if (atRest && x == 0.0f)
            return;

        const auto y = filter.processSample (0, x);
        atRest = (y == 0.0f);

        if (! (blockPeak > y))
            blockPeak = y;
    }

    /** Audio thread: publishes the block's peak, but only if it is above 0, so a value the
        editor has not taken yet survives silent blocks. */
    void publish() noexcept
    {
        if (blockPeak > 0.0f)
            value.store (blockPeak);
    }

    /** Message thread: returns the last published value and leaves 0 in its place. */
    float take() noexcept { return value.exchange (0.0f); }

private:
    std::atomic<float> value { 0.0f };
    float blockPeak = 0.0f;
    juce::dsp::BallisticsFilter<float> filter;
    bool atRest = true; // the filter's level is exactly 0

    JUCE_DECLARE_NON_COPYABLE (LightFollower)
};
