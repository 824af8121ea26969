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
        {v4(0, 0, 0, 0), 8},       // unspecified / this network
        {v4(10, 0, 0, 0), 8},      // private
        {v4(100, 64, 0, 0), 10},   // carrier-grade NAT
        {v4(127, 0, 0, 0), 8},     // loopback
        {v4(169, 254, 0, 0), 16},  // link-local
        {v4(172, 16, 0, 0), 12},   // private
        {v4(192, 0, 0, 0), 24},    // protocol assignments
        {v4(192, 0, 2, 0), 24},    // documentation
        {v4(192, 88, 99, 0), 24},  // the former 6to4 relay anycast
        {v4(192, 168, 0, 0), 16},  // private
        {v4(198, 18, 0, 0), 15},   // benchmarking, the core's fake-IP range
        {v4(198, 51, 100, 0), 24}, // documentation
        {v4(203, 0, 113, 0), 24},  // documentation
        {v4(224, 0, 0, 0), 4},     // multicast
        {v4(240, 0, 0, 0), 4},     // reserved, and the broadcast address
    };
    for (const Range& r : hidden) {
        if (inRange(a, r.network, r.prefix))
            return false;
    }
    return true;
}

std::uint32_t embeddedV4(const unsigned char* b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

// The sub-blocks of 2001::/23 (IETF protocol assignments) that are globally reachable: the
// anycast services of 2001:1::1 to ::3, AMT (2001:3::/32) and AS112 (2001:4:112::/48).
// Teredo (2001::/32), benchmarking (2001:2::/48) and ORCHID (2001:10::/28, 2001:20::/28) are
// not: none is where a host of the Internet is.
bool isGlobalProtocolAssignment(const unsigned char* b) {
    static const unsigned char anycastPrefix[15] = {0x20, 0x01, 0, 0x01};
    if (std::memcmp(b, anycastPrefix, sizeof anycastPrefix) == 0)
        return b[15] >= 1 && b[15] <= 3;
    if (b[2] == 0 && b[3] == 0x03)
        return true;
    return b[2] == 0 && b[3] == 0x04 && b[4] == 0x01 && b[5] == 0x12;
}

// Only global unicast (2000::/3) is public; inside it the documentation and benchmarking ranges,
// the protocol assignments that reach no host, and 6to4 addresses (2002::/16) of an IPv4 address
// that is not public are not.
bool isPublicV6(const unsigned char* b) {
    if ((b[0] & 0xe0) != 0x20)
        return false; // ::, ::1, IPv4-compatible, NAT64, fc00::/7, fe80::/10, ff00::/8, …
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8)
        return false; // 2001:db8::/32 documentation
    if (b[0] == 0x3f && b[1] == 0xff && (b[2] & 0xf0) == 0)
        return false; // 3fff::/20 documentation
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] <= 0x01)
        return isGlobalProtocolAssignment(b); // 2001::/23
    if (b[0] == 0x20 && b[1] == 0x02)
        return isPublicV4(embeddedV4(b + 2)); // 6to4: its IPv4 address decides
    return true;
}

QString v4Text(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

QString v6Text(const in6_addr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

struct Parsed {
    bool isV4 = false;
    in_addr address4{};
    in6_addr address6{};
};

// inet_pton takes exactly the standard forms: four decimal parts without leading zeros for
// IPv4 (inet_aton's numbers, octal, hexadecimal and short forms are refused), IPv6 text without
// a zone.
std::optional<Parsed> parse(const QString& text) {
    if (text.isEmpty() || text.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    const QByteArray bytes = text.toLatin1();
    // inet_pton stops at a NUL; a text that is not Latin-1 came back changed.
    if (bytes.contains('\0') || QString::fromLatin1(bytes) != text)
        return std::nullopt;
    Parsed p;
    if (::inet_pton(AF_INET, bytes.constData(), &p.address4) == 1) {
        p.isV4 = true;
        return p;
    }
    if (::inet_pton(AF_INET6, bytes.constData(), &p.address6) == 1)
        return p;
    return std::nullopt;
}

} // namespace

std::optional<QString> addressLiteral(const QString& text) {
    const std::optional<Parsed> p = parse(text);
    if (!p)
        return std::nullopt;
    return p->isV4 ? v4Text(p->address4) : v6Text(p->address6);
}

std::optional<QString> sendableAddress(const QString& text) {
    std::optional<Parsed> p = parse(text);
    if (!p)
        return std::nullopt;
    if (!p->isV4) {
        const unsigned char* b = p->address6.s6_addr;
        static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(b, mappedPrefix, 12) != 0) {
            if (!isPublicV6(b))
                return std::nullopt;
            return v6Text(p->address6);
        }
        std::memcpy(&p->address4.s_addr, b + 12, 4);
    }
    if (!isPublicV4(ntohl(p->address4.s_addr)))
        return std::nullopt;
    return v4Text(p->address4);
}

} // namespace tarnwick::geoip
