#pragma once

#include <cstdint>

/** The looper engine's steps: the history step yields None, Undo, Redo or Reset, and the
    action decision yields None or one of the take actions. */
enum class LooperAction : std::int32_t
{
    None = 0,
    Undo = 1,
    Redo = 2,
    StartRecord = 3,
    StartMultiply = 4,
    StartOverdub = 5,
    CloseTake = 6,
    OpenOverdubGate = 7,
    CloseOverdubGate = 8,
    Reset = 9
};
