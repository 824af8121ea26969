#pragma once
// Which addresses may be sent to the public address look-up service: only addresses that parse
// as IP addresses and are public. Private, loopback, link-local, unique-local, carrier-grade NAT,
// unspecified and the core's fake-IP range (198.18.0.0/15) are recognised by number, so no
// spelling (upper case, IPv4 inside IPv6, leading zeros) gets one out.

#include <QString>

#include <optional>

namespace tarnwick::geoip {

// The canonical text of an address that may be sent (IPv6 lower case and compressed; an
// IPv4-mapped IPv6 address as its IPv4 form); none for anything else.
std::optional<QString> sendableAddress(const QString& text);

// True for every address that is never sent, texts that are no address included.
inline bool isPrivateIP(const QString& text) {
    return !sendableAddress(text).has_value();
}

} // namespace tarnwick::geoip
