#pragma once
// What the dashboard's operations make of reply bodies beyond decoding one record: the provider
// and proxy filters, the name order and the rule sizes.

#include "dashboard/api/CoreStatus.h"
#include "dashboard/api/PageRecords.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwick::dashboard {

// Ascending by name after canonical normalisation, code point by code point; stable.
template <typename T> void sortByName(QList<T>& items);
bool nameLess(const QString& a, const QString& b);

// The providers whose vehicle type is exactly "HTTP", in name order.
QList<ProxyProviderInfo> httpProviders(const ProxyProvidersResponse& response);
QList<ProxyNode> localProxies(const QByteArray& body);
// As above; a core that sends no "provider-name" (1.19) has its nodes of HTTP, File and Inline
// providers told by the provider lists in `providersBody` instead. An empty body: no lists.
QList<ProxyNode> localProxies(const QByteArray& body, const QByteArray& providersBody);
QList<RuleProviderInfo> ruleProviders(const QByteArray& body);

// Gives each rule-set rule ("RuleSet", or "RULE-SET") whose payload names a provider that
// provider's rule count.
void applyRuleCounts(QList<RuleInfo>& rules, const QList<RuleProviderInfo>& providers);

} // namespace tarnwick::dashboard
