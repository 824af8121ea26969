#pragma once
// The check of the IP prefix dialog: an address, one slash, a prefix length in digits.

#include <QString>

namespace tarnwick::dashboard::configs {

// "192.168.1.0/24", "::1/128": an IPv4 address (four numbers 0–255) with a length of at most 32,
// or an IPv6 address with at most 128. Host bits may be set; nothing is normalised.
bool isValidCIDR(const QString& text);

} // namespace tarnwick::dashboard::configs
