// A "/connections" reply: the fast decoder and the counting pass must agree on what they share.
#include "common/coreapi/ConnectionRecords.h"
#include "common/coreapi/ConnectionStats.h"
#include "common/json/JsonDecodeError.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzz::bytesOf(data, size);
    const std::optional<api::ConnectionStats> stats = api::scanConnections(body);
    const api::ConnectionStats counted = api::countConnections(body);
    fuzz::require(stats.value_or(api::ConnectionStats{}) == counted, "scan and count agree");
    try {
        const api::ConnectionsResponse decoded = api::ConnectionsResponse::fromJson(body);
        fuzz::require(stats.has_value(), "a decoded reply is an object the scan reads");
        fuzz::require(stats->count == (decoded.connections ? decoded.connections->size() : 0), "same count");
        fuzz::require(stats->downloadTotal == decoded.downloadTotal.value_or(0), "same download total");
        fuzz::require(stats->uploadTotal == decoded.uploadTotal.value_or(0), "same upload total");
    } catch (const json::JsonDecodeError&) {
    }
    return 0;
}
