#pragma once

#include "ExactlyEqual.h"

#include <algorithm>
#include <limits>

/** A level that moves towards a target at most at a rise rate and a fall rate per second.

    Plain value type of the looper engine, used on the audio thread only. A rate of +infinity
    makes the level jump to its target in one step.
*/
struct Slew
{
    float value = 0.0f;
    float riseRate = 0.0f;
    float fallRate = 0.0f;

    /** Moves the level towards target by at most one step of dt seconds and returns it. */
    float step (float dt, float target)
    {
        const float up = value + dt * riseRate;
        const float down = value - dt * fallRate;
        value = clamp (target, down, up);
        return value;
    }

    void setRates (float rise, float fall)
    {
        riseRate = rise;
        fallRate = fall;
    }

    /** Derives both rates from fade times in seconds; a time of 0 gives an instant jump. */
    void setFadeTimes (float riseSeconds, float fallSeconds)
    {
        riseRate = rateForFadeTime (riseSeconds);
        fallRate = rateForFadeTime (fallSeconds);
    }

    void reset() { value = 0.0f; }

    /** The minimum is taken first, so a high bound below the low one yields the low one. */
    static float clamp (float x, float low, float high) { return std::max (std::min (x, high), low); }

    /** 1 / seconds in single precision. Zero (of either sign) is spelled out as +infinity
        rather than left to a division by zero, which would give -infinity for -0. */
    static float rateForFadeTime (float seconds)
    {
        if (exactlyEqual (seconds, 0.0f))
            return std::numeric_limits<float>::infinity();

        return 1.0f / seconds;
    }
};
