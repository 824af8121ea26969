/*
 * Decodes one sample object of each feed. The fromJson functions hand the bytes and a record name
 * to the JSON layer, which calls back into decode.
 */
#include "common/coreapi/SampleRecords.h"

namespace tarnwick::api {

TrafficResponse TrafficResponse::decode(json::JsonObjectReader& r) {
    // Filled by position: reordering the members in the header would still compile but swap the
    // values.
    return {r.required<qint64>("up"), r.required<qint64>("down"), r.optional<qint64>("upTotal"),
            r.optional<qint64>("downTotal")};
}

TrafficResponse TrafficResponse::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("TrafficResponse"), &TrafficResponse::decode);
}

MemoryResponse MemoryResponse::decode(json::JsonObjectReader& r) {
    return {r.required<qint64>("inuse"), r.required<qint64>("oslimit")};
}

MemoryResponse MemoryResponse::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("MemoryResponse"), &MemoryResponse::decode);
}

} // namespace tarnwick::api
