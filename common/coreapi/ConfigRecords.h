#pragma once
// The core's running configuration as GET "/configs" reports it; every field is optional.

#include "common/json/JsonReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::api {

// Which keys a "/configs" reply is read by.
enum class ConfigKeys {
    // Each camelCase key, else its kebab-case form ("socks-port", "mixed-port", "allow-lan",
    // "log-level"), which is what the core sends.
    camelCaseThenKebabCase,
    // The camelCase keys alone, as the dashboard reads them; "authentication" is not read.
    camelCaseOnly,
};

struct ClashConfig {
    std::optional<qint64> port;
    std::optional<qint64> socksPort;
    std::optional<qint64> mixedPort;
    std::optional<bool> allowLan;
    std::optional<QString> mode;
    std::optional<QString> logLevel;
    std::optional<QList<QString>> authentication;

    // By camelCaseThenKebabCase.
    static ClashConfig decode(json::JsonObjectReader& r);
    // Throw json::JsonDecodeError for a value of the wrong type or a reply that is no object.
    static ClashConfig fromJson(const QByteArray& bytes);
    static ClashConfig fromCamelCaseJson(const QByteArray& bytes);
    static ClashConfig fromJson(const QByteArray& bytes, ConfigKeys keys);
    bool operator==(const ClashConfig&) const = default;
};

} // namespace tarnwick::api
