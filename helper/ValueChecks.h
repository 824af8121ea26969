#pragma once
// Checks on values from requests and tool output before they reach a tool or a path.

#include "common/helperproto/HostPattern.h"

#include <cstdint>
#include <string_view>

namespace tarnwick::helper {

// An IPv4 or IPv6 address in numeric form (inet_pton).
bool isIpAddress(std::string_view text);
bool isValidPort(std::int64_t port);
// A proxy bypass entry: the rule the tray app checks entries by too.
using helperproto::isHostPattern;
// A DNS server as resolvectl prints and takes it: an address, optionally "[v6]:port" or
// "v4:port", "%interface", and "#server name".
bool isDnsServerToken(std::string_view text);
// An absolute path without control characters and without "." or ".." components.
bool isCleanAbsolutePath(std::string_view text);
// A network interface name as the kernel allows it (1-15 bytes, no '/', white space or ':').
bool isInterfaceName(std::string_view text);

} // namespace tarnwick::helper
