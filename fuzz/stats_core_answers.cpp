// The small answers the statistics read: the core's "/dns/query" answer, the address look-up
// service's answer, the core's connection start times, and the address check that decides what
// may leave the machine. Each reads the whole input.
#include "common/geoip/GeoAddress.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/stats/ConnectionSampling.h"
#include "menubar/stats/CoreDnsResolver.h"
#include "menubar/stats/GeoLocationService.h"
#include "menubar/stats/ProxyListReader.h"

#include <QHostAddress>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString text = QString::fromUtf8(bytes);

    if (const std::optional<QString> address = stats::firstARecord(bytes)) {
        fuzz::require(stats::isIPLiteral(*address), "a DNS answer's address is an address");
        fuzz::require(QHostAddress(*address).protocol() == QAbstractSocket::IPv4Protocol,
                      "an A record is IPv4");
    }
    stats::GeoIPResponseData::fromJson(bytes);
    stats::parseCoreTime(text);
    if (const std::optional<QString> sendable = geoip::sendableAddress(text)) {
        fuzz::require(geoip::sendableAddress(*sendable) == sendable, "a sendable address stays as it is");
        fuzz::require(stats::isIPLiteral(*sendable), "only addresses are sent");
        fuzz::require(geoip::addressLiteral(text).has_value(), "only standard forms are sent");
    }
    if (const std::optional<QString> literal = geoip::addressLiteral(text))
        fuzz::require(geoip::addressLiteral(*literal) == literal, "a canonical address stays as it is");
    return 0;
}
