#pragma once

#include "LooperEngine.h"
#include "reference/ReferenceLooperEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace enginetest
{
/** Bit for bit, the sign of zero and denormals included. Any two NaNs count as the same: when
    an operation meets two NaNs (an input NaN and one made of infinities, say), which of them it
    passes on depends on the operand order that the compiler picks, so not even two builds of
    the per-sample code promise the same NaN. A NaN never turns back into a number in the
    engine, so the NaNs still have to be in exactly the same places. */
inline bool sameFloat (float a, float b)
{
    if (std::isnan (a) && std::isnan (b))
        return true;

    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}

/** The model's four queries in the bits of LooperEngine::getQueryFlags(). */
inline std::uint8_t queryFlagsOf (const ReferenceLooperEngine& e)
{
    return static_cast<std::uint8_t> ((e.isRecording() ? LooperEngine::recordingFlag : 0) | (e.isOverdubbing() ? LooperEngine::overdubbingFlag : 0)
                                      | (e.isMultiplying() ? LooperEngine::multiplyingFlag : 0) | (e.isAtLoopStart() ? LooperEngine::atLoopStartFlag : 0));
}

inline ::testing::AssertionResult sameRamp (const char* name, const Ramp& a, const Ramp& b)
{
    if (a.phase == b.phase && sameFloat (a.value, b.value) && sameFloat (a.output, b.output) && sameFloat (a.target, b.target)
        && sameFloat (a.riseRate, b.riseRate) && sameFloat (a.fallRate, b.fallRate))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << name << ": value " << a.value << " instead of " << b.value << ", phase "
                                         << static_cast<int> (a.phase) << " instead of " << static_cast<int> (b.phase);
}

inline ::testing::AssertionResult sameTake (std::uint64_t slot, const LoopTake& a, const LoopTake& b)
{
    const auto fail = [slot]
    { return ::testing::AssertionFailure() << "slot " << slot << ": "; };

    if (a.kind != b.kind || a.started != b.started)
        return fail() << "kind or started differs";

    if (a.start != b.start || a.end != b.end || a.position != b.position || a.fadeFromPosition != b.fadeFromPosition || a.loopStart != b.loopStart)
        return fail() << "position " << a.position << " instead of " << b.position << ", end " << a.end << " instead of " << b.end
                      << ", fade-from " << a.fadeFromPosition << " instead of " << b.fadeFromPosition;

    if (a.source != b.source || a.sourceReturn != b.sourceReturn || a.sourceStart != b.sourceStart || a.sourceEnd != b.sourceEnd
        || a.sourcePosition != b.sourcePosition)
        return fail() << "source position " << a.sourcePosition << " instead of " << b.sourcePosition;

    for (const auto& r : { sameRamp ("write gate", a.writeGate, b.writeGate),
                           sameRamp ("overdub gate", a.overdubGate, b.overdubGate),
                           sameRamp ("output ramp", a.outputRamp, b.outputRamp),
                           sameRamp ("retrigger ramp", a.retriggerRamp, b.retriggerRamp) })
        if (! r)
            return fail() << r.message();

    return ::testing::AssertionSuccess();
}

/** Everything the engine shows: queries, history, dry gain and every take slot. */
inline ::testing::AssertionResult sameEngineState (const LooperEngine& e, const ReferenceLooperEngine& m)
{
    if (e.isRecording() != m.isRecording() || e.isOverdubbing() != m.isOverdubbing() || e.isMultiplying() != m.isMultiplying()
        || e.isAtLoopStart() != m.isAtLoopStart())
        return ::testing::AssertionFailure() << "queries differ";

    if (! sameFloat (e.getDryGain(), m.getDryGain()))
        return ::testing::AssertionFailure() << "dry gain " << e.getDryGain() << " instead of " << m.getDryGain();

    if (e.isEmpty() != m.isEmpty() || e.getOldestSlot() != m.getOldestSlot() || e.getCurrentSlot() != m.getCurrentSlot()
        || e.getNewestSlot() != m.getNewestSlot() || e.getProtectStart() != m.getProtectStart())
        return ::testing::AssertionFailure() << "history differs";

    if (e.getLastAction() != m.getLastAction() || e.getHistoryAction() != m.getHistoryAction())
        return ::testing::AssertionFailure() << "last actions differ";

    for (std::uint64_t slot = 0; slot < LooperEngine::takeSlots; ++slot)
        if (auto r = sameTake (slot, e.getTake (slot), m.getTake (slot)); ! r)
            return r;

    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult sameBuffer (const LooperEngine& e, const ReferenceLooperEngine& m)
{
    for (std::int64_t i = 0; i < LooperEngine::bufferSamples; ++i)
        if (! sameFloat (e.getSample (i), m.getSample (i)))
            return ::testing::AssertionFailure() << "buffer sample " << i << ": " << e.getSample (i) << " instead of " << m.getSample (i);

    return ::testing::AssertionSuccess();
}
} // namespace enginetest
