#pragma once

#include <cstdint>

/** A walk over a ring of slots from one slot forward to another, both included.

    When first equals last the walk covers the whole ring: it begins one slot after that slot
    and ends on it. Use restart(), then visit index and call next() until done is true.
*/
struct RingWalk
{
    std::uint64_t first = 1;
    std::uint64_t last = 0;
    std::uint64_t size = 0;
    std::uint64_t index = 1;
    bool done = false;

    void restart (std::uint64_t newFirst, std::uint64_t newLast, std::uint64_t newSize)
    {
        first = newFirst;
        last = newLast;
        size = newSize;

        if (first == last)
        {
            ++first;

            if (first == size)
                first = 0;
        }

        index = first;
        done = false;
    }

    void next()
    {
        if (done)
            return;

        if (index == last)
        {
            done = true;
            return;
        }

        ++index;

        if (index == size)
            index = 0;
    }
};
