#pragma once
// The core's proxy map from GET "/proxies": every proxy and group under its listed name, as both
// apps read it. Strict: a required key missing or null, or a value of the wrong JSON type, fails
// the whole reply with a json::JsonDecodeError.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwick::api::fastjson {
class ObjectReader;
class StringPool;
} // namespace tarnwick::api::fastjson

namespace tarnwick::api {

struct DelayHistory {
    QString time;
    qint64 delay = 0;

    static DelayHistory decode(fastjson::ObjectReader& r);
    bool operator==(const DelayHistory&) const = default;
};

struct ProxyNode {
    QString name;
    QString type;
    std::optional<QString> now;
    std::optional<QList<QString>> all;
    std::optional<QList<DelayHistory>> history;
    std::optional<bool> hidden;
    std::optional<QString> icon;
    std::optional<QString> fixed;
    std::optional<QString> providerName; // key "provider-name" (later cores only)
    std::optional<QString> dialerProxy;  // key "dialer-proxy"

    static ProxyNode decode(fastjson::ObjectReader& r);
    bool operator==(const ProxyNode&) const = default;
};

struct ProxiesResponse {
    QMap<QString, ProxyNode> proxies; // no order of its own

    static ProxiesResponse decode(fastjson::ObjectReader& r);
    static ProxiesResponse fromJson(const QByteArray& bytes);
    // With texts (and whole member lists) shared with the other replies that `pool` read.
    static ProxiesResponse fromJson(const QByteArray& bytes, fastjson::StringPool& pool);
};

} // namespace tarnwick::api
