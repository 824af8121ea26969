#pragma once
// The records of the lists only the dashboard's pages read: the core's rule providers
// ("/providers/rules"), rules ("/rules") and its reading of "/group". The proxy providers
// ("/providers/proxies"), proxies ("/proxies"), groups and `ProxyGroup`, the display form of a
// group, are the records both apps share (common/coreapi), named here for the dashboard's code. Strict: a
// required key missing or null, or any value of the wrong JSON type, fails the whole reply with a
// json::JsonDecodeError.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

#include "common/coreapi/GroupRecords.h"
#include "common/coreapi/ProviderRecords.h"
#include "common/coreapi/ProxyGroup.h"
#include "common/coreapi/ProxyRecords.h"

namespace tarnwick::api::fastjson {
class ObjectReader;
class StringPool;
} // namespace tarnwick::api::fastjson

namespace tarnwick::dashboard {

using api::DelayHistory;
using api::parseProviderDate;
using api::ProxyInfo;
using api::ProxyProviderInfo;
using api::ProxyProvidersResponse;
using api::SubscriptionInfo;
using ProxyHistoryItem = DelayHistory;
using api::ProxiesResponse;
using api::ProxyGroup;
using api::ProxyGroupNode;
using api::ProxyNode;

// "/group" as the dashboard reads it: the key must be there; the core sends null before its
// configuration is applied, which reads as no groups.
struct ProxyGroupsResponse {
    QList<ProxyGroupNode> proxies;

    static ProxyGroupsResponse fromJson(const QByteArray& bytes);
    // With texts (and whole member lists) shared with the other replies that `pool` read.
    static ProxyGroupsResponse fromJson(const QByteArray& bytes, api::fastjson::StringPool& pool);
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

} // namespace tarnwick::dashboard
