// A "/connections" reply: the fast decoder and the counting pass must agree on what they share,
// and the count connection by connection (taken for replies above 1 MiB) gives the whole
// reading's figures whenever it gives any. Inputs here are below that size, so scanConnections
// is the whole reading.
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
    if (const std::optional<api::ConnectionStats> pieces = api::scanConnectionsByPiece(body))
        fuzz::require(stats == pieces, "the count by piece is the whole reading's");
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
