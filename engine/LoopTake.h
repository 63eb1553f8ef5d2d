#pragma once

#include "Ramp.h"

#include <cstdint>

/** The kind of take a slot holds. */
enum class TakeKind : std::int32_t
{
    Vacant = 0, // the slot holds no take
    Record = 1, // records the input
    Overdub = 2, // first pass copies its source; input is mixed in through the overdub gate
    Multiply = 3 // repeats its source and grows one sample per sample until closed
};

/** One take of the loop: its place in the sample buffer, its source and its four ramps.

    Plain value type of the looper engine, used on the audio thread only. A default-constructed
    take is the empty take that every slot starts from. Positions lie on one line shared by all
    takes and only grow; they are 64-bit so that hours of takes never overflow them, and the
    engine reduces them to buffer samples with a remainder.
*/
struct LoopTake
{
    TakeKind kind = TakeKind::Vacant;
    std::int64_t start = -1; // first buffer position
    std::int64_t end = -1; // last buffer position, inclusive
    std::int64_t position = -1; // position of the sample being processed
    bool started = false; // false until the first sample has been processed
    std::uint64_t source = 0; // slot of the take an Overdub or Multiply take copies
    std::int64_t sourceReturn = 0;
    std::int64_t sourceStart = 0;
    std::int64_t sourceEnd = 0;
    std::int64_t sourcePosition = 0;
    std::int64_t fadeFromPosition = 0; // keeps playing under the retrigger cross-fade
    std::int64_t loopStart = 0; // retrigger target and loop-start mark

    Ramp writeGate; // Record: recording; Multiply: growing; Overdub: first pass running
    Ramp overdubGate; // share of the input mixed into an Overdub or Multiply take
    Ramp outputRamp; // gain of the take's playback
    Ramp retriggerRamp; // 0 plays fadeFromPosition only, 1 plays position only

    std::int64_t getLength() const { return end - start + 1; }
};
