#pragma once
// Which addresses may be sent to the public address look-up service: only addresses written in
// the standard text forms (a dotted quad of four decimal numbers, or IPv6 text) that are public
// unicast. Private, loopback, link-local, unique-local, carrier-grade NAT, unspecified,
// documentation, benchmarking, multicast, reserved, broadcast, the former 6to4 relays, Teredo,
// ORCHID, 6to4 of an address that is not public and the core's fake-IP range (198.18.0.0/15)
// are recognised by number, so no spelling (upper case, IPv4 inside IPv6) gets one out; a bare
// number, octal, hexadecimal or a short form ("1.1") is no address at all.

#include <QString>

#include <optional>

namespace tarnwick::geoip {

// The canonical text of `text` when it is an address in a standard form, whatever its range
// (IPv6 lower case and compressed); none for anything else: a bare number, a short, octal or
// hexadecimal IPv4 form, a zone, a prefix length, a port, brackets or surrounding space.
std::optional<QString> addressLiteral(const QString& text);

// The canonical text of an address that may be sent (as addressLiteral; an IPv4-mapped IPv6
// address as its IPv4 form); none for anything else.
std::optional<QString> sendableAddress(const QString& text);

// True for every address that is never sent, texts that are no address included.
inline bool isPrivateIP(const QString& text) {
    return !sendableAddress(text).has_value();
}

} // namespace tarnwick::geoip
