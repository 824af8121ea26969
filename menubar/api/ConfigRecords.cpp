/*
 * Turns the core's configuration reply into a ClashConfig: fromJson gives the bytes to
 * json::decodeRecord, which calls decode on the root object.
 */
#include "menubar/api/ConfigRecords.h"

namespace tarnwick::api {

namespace {
// The kebab-case key is looked up only when the camelCase one yields no value. With "socksPort"
// 7891 and "socks-port" 7892 both present, 7891 is kept and the second key is not read here.
template <typename T>
std::optional<T> eitherKey(json::JsonObjectReader& r, const QString& camelCase, const QString& kebabCase) {
    std::optional<T> value = r.optional<T>(camelCase);
    if (!value)
        value = r.optional<T>(kebabCase);
    return value;
}
} // namespace

ClashConfig ClashConfig::decode(json::JsonObjectReader& r) {
    ClashConfig c;
    c.port = r.optional<qint64>("port");
    c.socksPort = eitherKey<qint64>(r, QStringLiteral("socksPort"), QStringLiteral("socks-port"));
    c.mixedPort = eitherKey<qint64>(r, QStringLiteral("mixedPort"), QStringLiteral("mixed-port"));
    c.allowLan = eitherKey<bool>(r, QStringLiteral("allowLan"), QStringLiteral("allow-lan"));
    c.mode = r.optional<QString>("mode");
    c.logLevel = eitherKey<QString>(r, QStringLiteral("logLevel"), QStringLiteral("log-level"));
    c.authentication = r.optionalList<QString>("authentication");
    return c;
}

ClashConfig ClashConfig::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("ClashConfig"), &ClashConfig::decode);
}

} // namespace tarnwick::api
