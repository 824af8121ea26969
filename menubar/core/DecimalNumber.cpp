/*
 * Reads a signed decimal by building its magnitude unsigned and applying the sign at the end, so
 * both ends of the qint64 range can be reached.
 */
#include "menubar/core/DecimalNumber.h"

#include <limits>

namespace tarnwick::core {

std::optional<qint64> parseDecimal(QStringView text) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == QLatin1Char('+') || text[at] == QLatin1Char('-'))) {
        negative = text[at] == QLatin1Char('-');
        ++at;
    }
    if (at >= text.size())
        return std::nullopt;
    quint64 magnitude = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const quint64 digit = c.unicode() - '0';
        // Checked before multiplying, so nothing wraps: 9223372036854775808 is refused at its last
        // digit, since (limit - 8) / 10 is 922337203685477579 and magnitude is already
        // 922337203685477580.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The magnitude of the lowest value does not fit a qint64, so it cannot be cast and then
    // negated.
    if (negative)
        return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1
                   ? std::numeric_limits<qint64>::min()
                   : -qint64(magnitude);
    return qint64(magnitude);
}

} // namespace tarnwick::core
