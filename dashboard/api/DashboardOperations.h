#pragma once
// The operations only the dashboard asks of the core's control API, each over the one client
// (common/coreapi/ClashAPIClient.h, which has those both apps ask) made with the dashboard's
// settings (Transport.h).

#include "common/coreapi/ClashAPIClient.h"
#include "common/coreapi/ClashSSEClient.h"
#include "common/coreapi/EventStream.h"
#include "dashboard/api/CoreStatus.h"
#include "dashboard/api/LogRecords.h"
#include "dashboard/api/PageRecords.h"
#include "dashboard/api/Transport.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>

#include <optional>

namespace tarnwick::dashboard {

using LogStream = api::EventStream<ClashLog>;

// Each operation throws the api::ClashAPIError of its request, or the json::JsonDecodeError of a
// reply that does not decode (both logged), unless it says otherwise. Replies are decoded on the
// client's worker. Names in paths are one encoded segment each ("/" as "%2F"). Each holds the
// client's state, so it finishes even when the client is released meanwhile.

// When the process serving the socket started; none when that cannot be read.
QCoro::Task<std::optional<QDateTime>> getServerStartTime(const api::ClashAPIClient& client);
// GET "/rules" and GET "/providers/rules" at once; a rule-set rule whose payload names a
// provider takes its rule count. The providers' failure is dropped.
QCoro::Task<QList<RuleInfo>> getRules(const api::ClashAPIClient& client);
// The nodes that are neither groups nor built-ins and come from no provider, in name order.
QCoro::Task<QList<ProxyNode>> getLocalProxies(const api::ClashAPIClient& client);
QCoro::Task<QList<RuleProviderInfo>> getRuleProviders(const api::ClashAPIClient& client);
// PUT "/providers/proxies/<name>", PUT "/providers/rules/<name>"; no body.
QCoro::Task<void> updateProxyProvider(const api::ClashAPIClient& client, QString providerName);
QCoro::Task<void> updateRuleProvider(const api::ClashAPIClient& client, QString providerName);

// GET "/logs?level=<level>" on a connection of its own (receives wake every second to look for a
// cancellation). Each call opens another stream.
LogStream streamLogs(const api::ClashAPIClient& client, ClashLogLevel level);

} // namespace tarnwick::dashboard
