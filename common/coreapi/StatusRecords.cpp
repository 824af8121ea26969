/*
 * Decodes the version reply through json::decodeRecord; decode's braces fill the fields by
 * position, so they must follow the struct's order.
 */
#include "common/coreapi/StatusRecords.h"

namespace tarnwick::api {

VersionResponse VersionResponse::decode(json::JsonObjectReader& r) {
    return {r.optional<bool>("meta"), r.required<QString>("version")};
}

VersionResponse VersionResponse::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("VersionResponse"), &VersionResponse::decode);
}

} // namespace tarnwick::api
