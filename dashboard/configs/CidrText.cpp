#include "dashboard/configs/CidrText.h"

#include <QByteArray>

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>

namespace tarnwick::dashboard::configs {

bool isValidCIDR(const QString& text) {
    if (text.count(QLatin1Char('/')) != 1)
        return false;
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QByteArray address = text.left(slash).toUtf8();
    const QByteArray length = text.mid(slash + 1).toUtf8();
    // inet_pton stops at a NUL: a text with one inside would pass on its first part alone.
    if (address.isEmpty() || length.isEmpty() || address.contains('\0'))
        return false;

    // inet_pton, unlike QHostAddress, takes only the four-part dotted form ("127.1" is refused).
    unsigned char buffer[16];
    unsigned limit = 0;
    if (inet_pton(AF_INET, address.constData(), buffer) == 1)
        limit = 32;
    else if (inet_pton(AF_INET6, address.constData(), buffer) == 1)
        limit = 128;
    else
        return false;

    for (const char c : length) {
        if (c < '0' || c > '9')
            return false;
    }
    // Digits only; a length too long for the type is an error, never a wrapped value.
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(length.constData(), length.constData() + length.size(), value);
    if (error != std::errc() || end != length.constData() + length.size())
        return false;
    return value <= limit;
}

} // namespace tarnwick::dashboard::configs
