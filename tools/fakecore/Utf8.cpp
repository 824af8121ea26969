/*
 * Decodes one UTF-8 sequence by taking the length from its lead byte, folding in the continuation
 * bytes and then checking the value; every failure returns the same default rune.
 */
#include "tools/fakecore/Utf8.h"

namespace tarnwick::fakecore {

Utf8Rune decodeUtf8(std::string_view text, std::size_t pos) {
    Utf8Rune bad;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c0 = at(pos);
    if (c0 < 0x80)
        return {c0, 1, true};
    std::size_t len = 0;
    char32_t code = 0;
    char32_t min = 0;
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        len = 2;
        code = c0 & 0x1F;
        min = 0x80;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        len = 3;
        code = c0 & 0x0F;
        min = 0x800;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        len = 4;
        code = c0 & 0x07;
        min = 0x10000;
    } else {
        return bad;
    }
    if (pos + len > text.size())
        return bad;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char c = at(pos + k);
        if ((c & 0xC0) != 0x80)
            return bad;
        // Each byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        code = (code << 6) | (c & 0x3F);
    }
    // The lead byte ranges still let some overlongs through: E0 80 80 yields 0, below the min of
    // 0x800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return bad;
    return {code, len, true};
}

} // namespace tarnwick::fakecore
