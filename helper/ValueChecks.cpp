/*
 * Judges whether a text or number has the exact form a tool or path expects, answering only true
 * or false and keeping no state. The checks build on each other: a DNS server token is taken apart
 * from the outside in, first the server name, then brackets and port, and the pieces go to the
 * address, scope and port checks. A scope is held to the same rule as an interface name on its
 * own.
 */
#include "helper/ValueChecks.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <string>

namespace tarnwick::helper {

namespace {

bool hasControlOrSpace(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without the cast and
        // count as a control character.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

bool isIpv4(std::string_view text) {
    if (text.size() > 15)
        return false;
    // inet_pton needs a terminated string, which a view into a longer text is not.
    const std::string copy(text);
    in_addr address{};
    return ::inet_pton(AF_INET, copy.c_str(), &address) == 1;
}

bool isIpv6(std::string_view text) {
    if (text.size() > 45)
        return false;
    const std::string copy(text);
    in6_addr address{};
    return ::inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

bool isPortText(std::string_view text) {
    int port = 0;
    // The number must fill the whole text: "53x" stops at the x, and an empty or overflowing text
    // sets ec.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && ptr == text.data() + text.size() && isValidPort(port);
}

// "fe80::1%eth0" -> address part valid and interface name valid.
bool isIpv6WithScope(std::string_view text) {
    const auto percent = text.find('%');
    if (percent == std::string_view::npos)
        return isIpv6(text);
    return isIpv6(text.substr(0, percent)) && isInterfaceName(text.substr(percent + 1));
}

} // namespace

bool isIpAddress(std::string_view text) {
    return isIpv4(text) || isIpv6(text);
}

bool isValidPort(std::int64_t port) {
    return port >= 1 && port <= 65535;
}

bool isDnsServerToken(std::string_view text) {
    if (text.empty() || text.size() > 300 || hasControlOrSpace(text) || text.front() == '-')
        return false;
    std::string_view address = text;
    const auto hash = text.find('#');
    if (hash != std::string_view::npos) {
        const std::string_view serverName = text.substr(hash + 1);
        if (serverName.empty() || serverName.size() > 253)
            return false;
        address = text.substr(0, hash);
    }
    if (address.starts_with('[')) {
        const auto close = address.find(']');
        // In "[fe80::1]:53" the bracket closes at index 8, so the 7 characters from index 1 are
        // the address and ":53" is left for the port.
        if (close == std::string_view::npos || !isIpv6WithScope(address.substr(1, close - 1)))
            return false;
        const std::string_view rest = address.substr(close + 1);
        return rest.empty() || (rest.front() == ':' && isPortText(rest.substr(1)));
    }
    if (isIpv4(address) || isIpv6WithScope(address))
        return true;
    const auto colon = address.find(':');
    return colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos &&
           isIpv4(address.substr(0, colon)) && isPortText(address.substr(colon + 1));
}

bool isCleanAbsolutePath(std::string_view text) {
    if (text.empty() || text.front() != '/' || text.size() > 4096)
        return false;
    if (std::any_of(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        }))
        return false;
    // "/a/.." gives "a" at 1, then ".." at 3, which is refused. Empty components, as in "/a//b" or
    // after a final slash, pass.
    std::size_t start = 1;
    while (start <= text.size()) {
        const auto end = std::min(text.find('/', start), text.size());
        const std::string_view component = text.substr(start, end - start);
        if (component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool isInterfaceName(std::string_view text) {
    return !text.empty() && text.size() <= 15 && !hasControlOrSpace(text) && text != "." && text != ".." &&
           text.find('/') == std::string_view::npos && text.find(':') == std::string_view::npos &&
           text.front() != '-';
}

} // namespace tarnwick::helper
