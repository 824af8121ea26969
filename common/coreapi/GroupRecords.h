#pragma once
// The core's group list from GET "/group", as both apps read it.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::api::fastjson {
class ObjectReader;
class StringPool;
} // namespace tarnwick::api::fastjson

namespace tarnwick::api {

struct ProxyGroupNode {
    QString name;
    QString type;
    std::optional<QString> now;
    QList<QString> all;
    bool hidden = false;
    std::optional<QString> icon;
    std::optional<bool> alive;
    std::optional<QString> testUrl;
    std::optional<QString> fixed;

    static ProxyGroupNode decode(fastjson::ObjectReader& r);
    bool operator==(const ProxyGroupNode&) const = default;
};

struct ProxyGroupsResponse {
    // Absent while the core has not applied a configuration yet: it then sends null.
    std::optional<QList<ProxyGroupNode>> proxies;

    static ProxyGroupsResponse decode(fastjson::ObjectReader& r);
    static ProxyGroupsResponse fromJson(const QByteArray& bytes);
    // With texts (and whole member lists) shared with the other replies that `pool` read.
    static ProxyGroupsResponse fromJson(const QByteArray& bytes, fastjson::StringPool& pool);
};

} // namespace tarnwick::api
