#include "common/geoip/GeoAddress.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

namespace tarnwick::geoip {

namespace {

bool inRange(std::uint32_t address, std::uint32_t network, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    return (address & mask) == (network & mask);
}

std::uint32_t v4(int a, int b, int c, int d) {
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

bool isPublicV4(std::uint32_t a) {
    struct Range {
        std::uint32_t network;
        int prefix;
    };
    static const Range hidden[] = {
        {v4(0, 0, 0, 0), 8},      // unspecified / this network
        {v4(10, 0, 0, 0), 8},     // private
        {v4(100, 64, 0, 0), 10},  // carrier-grade NAT
        {v4(127, 0, 0, 0), 8},    // loopback
        {v4(169, 254, 0, 0), 16}, // link-local
        {v4(172, 16, 0, 0), 12},  // private
        {v4(192, 168, 0, 0), 16}, // private
        {v4(198, 18, 0, 0), 15},  // the core's fake-IP range
    };
    for (const Range& r : hidden) {
        if (inRange(a, r.network, r.prefix))
            return false;
    }
    return true;
}

QString v4Text(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

std::optional<QString> sendableAddress(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    if (text.isEmpty() || bytes.contains('\0') || QString::fromLatin1(bytes) != text)
        return std::nullopt;
    in_addr address4{};
    if (::inet_pton(AF_INET, bytes.constData(), &address4) == 1) {
        if (!isPublicV4(ntohl(address4.s_addr)))
            return std::nullopt;
        return v4Text(address4);
    }
    in6_addr address6{};
    if (::inet_pton(AF_INET6, bytes.constData(), &address6) != 1)
        return std::nullopt;
    const unsigned char* b = address6.s6_addr;
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, mappedPrefix, 12) == 0) {
        std::memcpy(&address4.s_addr, b + 12, 4);
        if (!isPublicV4(ntohl(address4.s_addr)))
            return std::nullopt;
        return v4Text(address4);
    }
    static const unsigned char zero[16] = {};
    if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1))
        return std::nullopt; // :: and ::1
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
        return std::nullopt; // fe80::/10 link-local
    if ((b[0] & 0xfe) == 0xfc)
        return std::nullopt; // fc00::/7 unique-local
    char out[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address6, out, sizeof out);
    return QString::fromLatin1(out);
}

} // namespace tarnwick::geoip
