#pragma once
// Decoding one UTF-8 sequence the way Go's utf8.DecodeRune judges it (no surrogates, no overlongs).

#include <cstddef>
#include <string_view>

namespace tarnwick::fakecore {

struct Utf8Rune {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The rune that starts at `pos`; an invalid sequence gives valid=false and length 1.
Utf8Rune decodeUtf8(std::string_view text, std::size_t pos);

} // namespace tarnwick::fakecore
