#include "Utf8Text.h"

#include <cstdint>

bool isWellFormedUtf8 (const char* start, const char* end) noexcept
{
    const auto* p = reinterpret_cast<const std::uint8_t*> (start);
    const auto* const e = reinterpret_cast<const std::uint8_t*> (end);

    while (p < e)
    {
        const auto lead = *p++;

        if (lead < 0x80)
            continue;

        // The lead byte gives the number of continuation bytes and the range that the first
        // of them must lie in, which rules out overlong forms, surrogates and code points
        // above U+10FFFF (the Unicode standard's table of well-formed sequences).
        int extra = 0;
        std::uint8_t low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
        {
            return false;
        }

        if (e - p < extra || *p < low || *p > high)
            return false;

        for (++p; --extra > 0; ++p)
            if ((*p & 0xc0) != 0x80)
                return false;
    }

    return true;
}
