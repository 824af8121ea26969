#pragma once
// The rule for a proxy bypass entry that reaches the desktop's proxy settings. The helper refuses
// any other; the tray app checks entries by it before it stores them, so a bad one is named where
// it was typed.

#include <algorithm>
#include <string_view>

namespace tarnwick::helperproto {

// "localhost", "*.local", "10.0.0.0/8", "<local>": 1 to 255 bytes (UTF-8), no control characters,
// white space or commas, not starting with '-' (a tool would take it for an option).
inline bool isHostPattern(std::string_view text) {
    const bool controlOrSpace = std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
    return !text.empty() && text.size() <= 255 && !controlOrSpace && text.front() != '-' &&
           text.find(',') == std::string_view::npos;
}

} // namespace tarnwick::helperproto
