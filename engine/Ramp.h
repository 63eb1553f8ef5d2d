#pragma once

#include "ExactlyEqual.h"
#include "Slew.h"

#include <cstdint>

/** Where a Ramp is in its life. */
enum class RampPhase : std::int32_t
{
    Active = 0, // started or switched on: heading for 1 or holding 1
    Releasing = 1, // released while Active: heading for 0
    Off = 2 // never started, switched off, or released and arrived at 0
};

/** A gate or fade of a take: a Slew with a phase, a published output and its own target.

    Plain value type of the looper engine, used on the audio thread only. A gate counts as open
    while its phase is Active, whatever its level. None of the operations changes the rates.
*/
struct Ramp : public Slew
{
    RampPhase phase = RampPhase::Off;
    float output = 0.0f;
    float target = 0.0f;

    /** Moves towards the target, publishes the new level and turns Off once a release has
        arrived at exactly 0. Returns the new level. */
    float step (float dt)
    {
        output = Slew::step (dt, target);

        if (phase == RampPhase::Releasing && exactlyEqual (output, 0.0f))
            phase = RampPhase::Off;

        return output;
    }

    /** Fades in from 0 at the rise rate, from whatever phase and level the ramp had. */
    void start()
    {
        phase = RampPhase::Active;
        output = 0.0f;
        target = 1.0f;
        value = 0.0f;
    }

    /** Heads for 0; only an Active ramp changes phase, so releasing twice changes nothing. */
    void release()
    {
        target = 0.0f;

        if (phase == RampPhase::Active)
            phase = RampPhase::Releasing;
    }

    void setOn()
    {
        phase = RampPhase::Active;
        output = 1.0f;
        target = 1.0f;
        value = 1.0f;
    }

    void setOff()
    {
        phase = RampPhase::Off;
        output = 0.0f;
        target = 0.0f;
        value = 0.0f;
    }

    bool isActive() const { return phase == RampPhase::Active; }
    bool isReleasing() const { return phase == RampPhase::Releasing; }
    bool isOff() const { return phase == RampPhase::Off; }
    float getOutput() const { return output; }
};
