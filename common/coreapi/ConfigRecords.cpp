/*
 * Turns a "/configs" reply into a ClashConfig through one of two decoders, which differ in the
 * keys they accept. The fromJson overload taking ConfigKeys picks between them, and
 * json::decodeRecord runs the chosen one over the reply's object.
 */
#include "common/coreapi/ConfigRecords.h"

namespace tarnwick::api {

namespace {
template <typename T>
std::optional<T> eitherKey(json::JsonObjectReader& r, const QString& camelCase, const QString& kebabCase) {
    std::optional<T> value = r.optional<T>(camelCase);
    // Tests whether a value was read, not what it is: "allowLan": false or "socksPort": 0 stands,
    // and the kebab-case key is then not looked at.
    if (!value)
        value = r.optional<T>(kebabCase);
    return value;
}

// A reply with only "socks-port": 7891 leaves socksPort empty here, where ClashConfig::decode
// gives 7891, so the two results compare unequal.
ClashConfig decodeCamelCase(json::JsonObjectReader& r) {
    ClashConfig c;
    c.port = r.optional<qint64>("port");
    c.socksPort = r.optional<qint64>("socksPort");
    c.mixedPort = r.optional<qint64>("mixedPort");
    c.allowLan = r.optional<bool>("allowLan");
    c.mode = r.optional<QString>("mode");
    c.logLevel = r.optional<QString>("logLevel");
    return c;
}
} // namespace

ClashConfig ClashConfig::decode(json::JsonObjectReader& r) {
    ClashConfig c;
    // A single word is spelt alike in both forms, so one look-up is enough, as for "mode".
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

ClashConfig ClashConfig::fromCamelCaseJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("ClashConfig"), &decodeCamelCase);
}

ClashConfig ClashConfig::fromJson(const QByteArray& bytes, ConfigKeys keys) {
    // An enumerator added to ConfigKeys would fall to the two-key reading unless it is handled
    // here.
    return keys == ConfigKeys::camelCaseOnly ? fromCamelCaseJson(bytes) : fromJson(bytes);
}

} // namespace tarnwick::api
