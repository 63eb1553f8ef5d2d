#pragma once

#include <functional>
#include <type_traits>

/** True if a and b are the same value (0 and -0 count as the same; a NaN equals nothing).

    For the comparisons that are meant to be exact, such as a level that has arrived at exactly
    0; the warning against comparing floating-point values stays on for every other place.
*/
template <typename Float>
constexpr bool exactlyEqual (Float a, Float b) noexcept
{
    static_assert (std::is_floating_point_v<Float>);
    return std::equal_to<Float>() (a, b);
}
