/*
 * Decodes the core's version and configuration replies, each through a lambda that
 * json::decodeRecord runs over the body. Only "version" is read as required.
 */
#include "dashboard/api/StatusRecords.h"

#include "common/json/JsonReader.h"

namespace tarnwick::dashboard {

VersionResponse VersionResponse::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("VersionResponse"), [](json::JsonObjectReader& r) {
        // Filled by position, so the order here must follow the member order of VersionResponse.
        return VersionResponse{r.optional<bool>("meta"), r.required<QString>("version")};
    });
}

// The camelCase spelling alone counts: "socks-port" does not fill socksPort.
ClashConfig ClashConfig::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("ClashConfig"), [](json::JsonObjectReader& r) {
        ClashConfig c;
        c.port = r.optional<qint64>("port");
        c.socksPort = r.optional<qint64>("socksPort");
        c.mixedPort = r.optional<qint64>("mixedPort");
        c.allowLan = r.optional<bool>("allowLan");
        c.mode = r.optional<QString>("mode");
        c.logLevel = r.optional<QString>("logLevel");
        return c;
    });
}

} // namespace tarnwick::dashboard
