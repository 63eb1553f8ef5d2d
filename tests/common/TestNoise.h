#pragma once

#include <cstdint>

namespace TestNoise
{
/** White noise in [-0.5, 0.5] from an integer hash of the position, distinct on each channel:
    the same on every run and needing no generator state, so that a loop of it can only match
    its source at one alignment. */
inline float at (int channel, std::int64_t index)
{
    auto h = (std::uint32_t) index * 2654435761u ^ (std::uint32_t) (channel + 1) * 0x9e3779b9u;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return 0.5f * ((float) h / 4294967295.0f * 2.0f - 1.0f);
}
} // namespace TestNoise
