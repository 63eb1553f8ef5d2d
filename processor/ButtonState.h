#pragma once

#include <cstdint>

/** Edge-detection state of one button control, kept per control by the processor.

    A control starts Undetermined, so one that is already held when processing starts
    gives no press edge until it has been seen released.
*/
enum class ButtonState : std::uint8_t
{
    Released = 0,
    Pressed = 1,
    Undetermined = 2
};
