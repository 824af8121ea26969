#include "menubar/api/ConfigRecords.h"

namespace tarnwick::api {

ClashConfig ClashConfig::decode(json::JsonObjectReader& r) {
    ClashConfig c;
    c.port = r.optional<qint64>("port");
    c.socksPort = r.optional<qint64>("socksPort");
    c.mixedPort = r.optional<qint64>("mixedPort");
    c.allowLan = r.optional<bool>("allowLan");
    c.mode = r.optional<QString>("mode");
    c.logLevel = r.optional<QString>("logLevel");
    c.authentication = r.optionalList<QString>("authentication");
    return c;
}

ClashConfig ClashConfig::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("ClashConfig"), &ClashConfig::decode);
}

} // namespace tarnwick::api
