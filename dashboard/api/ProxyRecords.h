#pragma once
// The dashboard's records of the core's proxies ("/proxies"), groups ("/group"), providers
// ("/providers/proxies", "/providers/rules") and rules ("/rules"), and `ProxyGroup`, the
// display form of a group. Strict: a required key missing or null, or any value of the wrong
// JSON type, fails the whole reply with a json::JsonDecodeError.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwick::api::fastjson {
class ObjectReader;
} // namespace tarnwick::api::fastjson

namespace tarnwick::dashboard {

struct DelayHistory {
    QString time;
    qint64 delay = 0;

    static DelayHistory decode(api::fastjson::ObjectReader& r);
    bool operator==(const DelayHistory&) const = default;
};
using ProxyHistoryItem = DelayHistory;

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

    static ProxyNode decode(api::fastjson::ObjectReader& r);
    bool operator==(const ProxyNode&) const = default;
};

struct ProxiesResponse {
    QMap<QString, ProxyNode> proxies; // under the names the core lists them by

    static ProxiesResponse fromJson(const QByteArray& bytes);
};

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

    static ProxyGroupNode decode(api::fastjson::ObjectReader& r);
    bool operator==(const ProxyGroupNode&) const = default;
};

struct ProxyGroupsResponse {
    // The core sends null before its configuration is applied: that reads as no groups.
    QList<ProxyGroupNode> proxies;

    static ProxyGroupsResponse fromJson(const QByteArray& bytes);
};

// The display form of a group: names, the selection, the members, `fixed` and the final node
// without their surrounding quotes.
struct ProxyGroup {
    QString id;
    QString name;
    QString type;
    std::optional<QString> now;
    QList<QString> all;
    bool hidden = false;
    std::optional<QString> icon;
    std::optional<QHash<QString, qint64>> nodeDelays;
    std::optional<QHash<QString, QString>> nodeTypes;
    std::optional<QString> fixed;
    std::optional<QString> finalNode;

    ProxyGroup() = default;
    ProxyGroup(const ProxyGroupNode& node, std::optional<QHash<QString, qint64>> nodeDelays,
               std::optional<QHash<QString, QString>> nodeTypes, std::optional<QString> finalNode);

    // The group picks its member itself ("smart", "urltest", "url-test", "fallback", any case).
    bool isAutoSelect() const;
    bool operator==(const ProxyGroup&) const = default;
};

size_t qHash(const ProxyGroup& group, size_t seed = 0);

struct SubscriptionInfo {
    qint64 upload = 0;   // "Upload"
    qint64 download = 0; // "Download"
    qint64 total = 0;    // "Total"
    qint64 expire = 0;   // "Expire", seconds since 1970; below 1: never
    bool operator==(const SubscriptionInfo&) const = default;
};

struct ProxyInfo {
    QString name;
    QString type;
    std::optional<QList<ProxyHistoryItem>> history;

    const QString& id() const { return name; }
    bool operator==(const ProxyInfo&) const = default;
};

struct ProxyProviderInfo {
    QString name;
    QString type;
    QString vehicleType;
    QList<ProxyInfo> proxies;
    std::optional<QDateTime> updatedAt;
    std::optional<SubscriptionInfo> subscriptionInfo;

    const QString& id() const { return name; }
    bool operator==(const ProxyProviderInfo&) const = default;
};

struct ProxyProvidersResponse {
    // The core sends null before its configuration is applied: that reads as none.
    QMap<QString, ProxyProviderInfo> providers;

    static ProxyProvidersResponse fromJson(const QByteArray& bytes);
};

struct RuleProviderInfo {
    QString name;
    qint64 ruleCount = 0;
    QString behavior;
    QString type;
    QString vehicleType;
    std::optional<QDateTime> updatedAt;

    const QString& id() const { return name; }
    bool operator==(const RuleProviderInfo&) const = default;
};

struct RuleProvidersResponse {
    QMap<QString, RuleProviderInfo> providers;

    static RuleProvidersResponse fromJson(const QByteArray& bytes);
};

struct RuleInfo {
    QString type;
    std::optional<QString> payload;
    std::optional<QString> proxy;
    std::optional<qint64> size;

    // "<type>-<payload>-<proxy>", absent parts empty.
    QString id() const;
    bool operator==(const RuleInfo&) const = default;
};

struct RulesResponse {
    QList<RuleInfo> rules;

    static RulesResponse fromJson(const QByteArray& bytes);
};

// A provider's "updatedAt": RFC 3339 with 0 to 9 fraction digits and "Z" or an offset. Nothing
// for any other text.
std::optional<QDateTime> parseProviderDate(const QString& text);

} // namespace tarnwick::dashboard
