#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstddef>
#include <vector>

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

    The audio thread calls resetPeak() at the start of a block, pushSample() once per sample (or
    pushRun() for a run of equal samples) and publish() at the end of the block; prepare() is
    called from prepareToPlay(). The editor calls take() on the message thread at each display
    refresh. The published value is the only state shared between the two threads.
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
    void pushSample (float x) noexcept { pushRun (x, 1); }

    /** Audio thread: steps the follower count times with the input x, exactly as count calls
        of pushSample (x) would. */
    void pushRun (float x, int count) noexcept;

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
    void raisePeak (float y) noexcept
    {
        if (! (blockPeak > y))
            blockPeak = y;
    }

    /** The level that the given number of release steps with input 0 leaves from a level. */
    float release (float from, int steps) const noexcept;

    std::atomic<float> value { 0.0f };
    float blockPeak = 0.0f;
    juce::dsp::BallisticsFilter<float> filter;

    // The filter's level, which the runs at rest or in release move without the filter; the
    // filter is brought to it again before it next steps itself.
    float level = 0.0f;
    bool filterBehind = false;

    // The release with input 0 multiplies the level by the filter's release factor at every
    // step. A light that was fully lit releases from exactly 1, so its level is always one of
    // the same sequence; every releaseStride-th member is kept, so that a long release needs
    // only the steps from the nearest kept member rather than one per sample.
    static constexpr int releaseStride = 64;
    static constexpr int maxReleaseSteps = 1 << 22; // the whole release up to about 1.2 MHz
    float releaseFactor = 0.0f; // the level that one step leaves from 1
    std::vector<float> releaseMarks; // the level after 0, releaseStride, 2 * releaseStride ... steps from 1
    int releaseSteps = 0; // steps from 1 to the last level in the normal range, at most maxReleaseSteps
    int releaseStep = -1; // the level is what 1 becomes after this many release steps, or -1 if not

    JUCE_DECLARE_NON_COPYABLE (LightFollower)
};
