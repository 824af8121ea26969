#pragma once
// What the dashboard's operations make of reply bodies beyond decoding one record: the memory
// sample, the provider and proxy filters, the name order, the rule sizes and the
// proxy groups.

#include "dashboard/api/CoreStatus.h"
#include "dashboard/api/PageRecords.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwick::dashboard {

// The first non-blank line (spaces and tabs trimmed) that is a JSON object with "inuse" or
// "oslimit" above zero, else the whole body when it is one JSON object; nothing otherwise.
// A value that is not a whole number within 64 bits reads as 0.
std::optional<MemoryInfo> readMemory(const QByteArray& body);

// Ascending by name after canonical normalisation, code point by code point; stable.
template <typename T> void sortByName(QList<T>& items);
bool nameLess(const QString& a, const QString& b);

QList<ProxyProviderInfo> httpProviders(const QByteArray& body);
QList<ProxyNode> localProxies(const QByteArray& body);
// As above; a core that sends no "provider-name" (1.19) has its nodes of HTTP, File and Inline
// providers told by the provider lists in `providersBody` instead. An empty body: no lists.
QList<ProxyNode> localProxies(const QByteArray& body, const QByteArray& providersBody);
QList<RuleProviderInfo> ruleProviders(const QByteArray& body);

// "/group" and "/proxies" decoded through one text pool (each group's members are read once for
// both), then assembled with the proxies page's options; throws json::JsonDecodeError. For the
// client's worker.
QList<ProxyGroup> assembleProxyGroupsFromReplies(const QByteArray& groupsBody, const QByteArray& proxiesBody);

// Gives each rule-set rule ("RuleSet", or "RULE-SET") whose payload names a provider that
// provider's rule count.
void applyRuleCounts(QList<RuleInfo>& rules, const QList<RuleProviderInfo>& providers);

} // namespace tarnwick::dashboard
