/*
 * Writes a double in fixed notation with std::to_chars, which ignores the locale, and falls back
 * to QString::number when 64 characters are too few.
 */
#include "menubar/shell/NumberText.h"

#include <charconv>

namespace tarnwick::shell {

QString fixedText(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace tarnwick::shell
