#pragma once
// The core's running configuration as GET "/configs" reports it; every field is optional.

#include "common/json/JsonReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::api {

// Keys are the camelCase names; where one is absent its kebab-case form ("socks-port",
// "mixed-port", "allow-lan", "log-level"), which is what the core sends, is read instead.
struct ClashConfig {
    std::optional<qint64> port;
    std::optional<qint64> socksPort;
    std::optional<qint64> mixedPort;
    std::optional<bool> allowLan;
    std::optional<QString> mode;
    std::optional<QString> logLevel;
    std::optional<QList<QString>> authentication;

    static ClashConfig decode(json::JsonObjectReader& r);
    static ClashConfig fromJson(const QByteArray& bytes);
    bool operator==(const ClashConfig&) const = default;
};

} // namespace tarnwick::api
