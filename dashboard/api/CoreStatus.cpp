/*
 * Decodes the core's configuration reply into a record whose six fields are each read as optional
 * under their own key and type, handing the decoder the record's name together with the bytes.
 */
#include "dashboard/api/CoreStatus.h"

#include "common/json/JsonReader.h"

namespace tarnwick::dashboard {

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
