// What the overview's network monitor reads from outside: the look-up services' bodies, the
// route table, ping's output, the core's DNS reply and its configuration. Input: the first byte
// picks the reader, the rest is the text.
#include "common/geoip/GeoAddress.h"
#include "dashboard/overview/NetworkProbeParsing.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick::dashboard::overview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const QByteArray text = tarnwick::fuzz::bytesOf(data + 1, size - 1);
    switch (data[0] % 6) {
    case 0:
        if (const auto address = parseDirectLookup(text))
            tarnwick::fuzz::require(tarnwick::geoip::addressLiteral(address->ip) == address->ip,
                                    "a direct answer's address is an address in its standard form");
        break;
    case 1:
        if (const auto address = parseProxyLookup(text))
            tarnwick::fuzz::require(tarnwick::geoip::addressLiteral(address->ip) == address->ip,
                                    "a proxy answer's address is an address in its standard form");
        break;
    case 2:
        if (const auto gateway = parseDefaultGateway(text))
            tarnwick::fuzz::require(gateway->count(QLatin1Char('.')) == 3, "a gateway is dotted IPv4");
        break;
    case 3:
        if (const auto ms = parsePingMilliseconds(text, data[0] & 1))
            tarnwick::fuzz::require(*ms >= 1, "a router figure is at least 1");
        break;
    default:
        if (const auto port = mixedPortFromConfigs(text))
            tarnwick::fuzz::require(*port >= 1, "a port is never 0");
        break;
    }
    return 0;
}
