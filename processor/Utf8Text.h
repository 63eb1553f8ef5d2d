#pragma once

/** Tells whether bytes from outside (a host's text, a state block) are well-formed UTF-8:
    each character in its shortest form, no surrogate halves, nothing above U+10FFFF.

    The framework's string code trusts this of every text it decodes. It counts a string's
    length by decoding it, but copies its bytes as they stand, so an overlong form (C0 80 for
    a 0, say) or a lone continuation byte ends the count early and the copy overruns the
    string it was counted for. Check bytes with this before they reach juce::String or the
    XML reader. Any thread; no allocation.
*/
bool isWellFormedUtf8 (const char* start, const char* end) noexcept;
