/*
 * Implements the operations on top of request() and performRequest(). The reading ones await a
 * body on the calling thread and pass it to the client's worker, so parsing stays off that thread;
 * large bodies are moved along so that their buffer can serve the next reply. Those that need two
 * replies start both requests first, await both, and only then decide which failure counts.
 * Request failures are already logged by performRequest(), so the handlers here log only decoding
 * problems. Writing operations discard the reply's body.
 */
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/ConnectionStats.h"
#include "common/coreapi/CoreSocketTrust.h"
#include "common/log/ReportSink.h"
#include "dashboard/api/ClashAPIClient.h"
#include "dashboard/api/ClashAPIClientState.h"
#include "dashboard/api/ReplyReading.h"
#include "dashboard/api/Transport.h"

#include <QJsonDocument>

namespace tarnwick::dashboard {

namespace {

const QString kGet = QStringLiteral("GET");

// One path segment: "/" and everything else outside the segment set percent-encoded, so a name
// never reaches another path or breaks the request line.
QString segment(const QString& name) {
    // A name such as "a/b" becomes "a%2Fb" and stays one segment.
    if (std::optional<QString> encoded = api::encodePathSegment(name))
        return *encoded;
    // Second attempt for a name that could not be encoded: going through UTF-8 and back replaces
    // unpaired surrogates, which have no UTF-8 form. If that fails too, the segment is empty.
    return api::encodePathSegment(QString::fromUtf8(name.toUtf8())).value_or(QString());
}

// A named function because decodeOnWorker takes a plain function pointer from body to result;
// rulesOf serves the same purpose for the rules.
QMap<QString, ProxyNode> proxyMap(const QByteArray& body) {
    return ProxiesResponse::fromJson(body).proxies;
}

// Turns "no sample found" into the same error type a failed request has, so callers of getMemory
// handle one kind.
MemoryInfo memoryOrFail(const QByteArray& body) {
    if (std::optional<MemoryInfo> memory = readMemory(body))
        return *memory;
    throw api::ClashAPIError::invalidResponse(QStringLiteral("no memory sample in the /memory reply"));
}

api::ConnectionStats countOnWorker(QByteArray& body) {
    // Taken before the body is moved away, since the size decides afterwards whether free memory
    // is handed back.
    const qsizetype size = body.size();
    api::ConnectionStats stats = api::countConnections(body);
    api::keepReplyBuffer(std::move(body));
    if (size >= api::kLargeTransientBytes)
        api::returnFreeMemorySoon(api::kReturnFreeMemoryPause);
    return stats;
}

QList<RuleInfo> rulesOf(const QByteArray& body) {
    return RulesResponse::fromJson(body).rules;
}

} // namespace

QCoro::Task<VersionResponse> ClashAPIClient::getVersion() {
    // This copy keeps the worker alive across the suspensions below. After the first co_await the
    // operation uses only the local pointer, not the client, which may have been released by then;
    // the other reading operations follow the same rule.
    std::shared_ptr<State> state = state_;
    QByteArray body = co_await request(kGet, QStringLiteral("/version"));
    co_return co_await detail::decodeOnWorker(state, QStringLiteral("GET /version"), std::move(body),
                                              &VersionResponse::fromJson);
}

QCoro::Task<MemoryInfo> ClashAPIClient::getMemory() {
    std::shared_ptr<State> state = state_;
    QByteArray body = co_await request(kGet, QStringLiteral("/memory"));
    try {
        // Runs on the worker directly because decodeOnWorker logs only a JsonDecodeError, while a
        // missing sample arrives as a ClashAPIError. The request above stays outside the try
        // block: its failure has been logged already and would otherwise be logged twice.
        co_return co_await state->worker.run(&memoryOrFail, body);
    } catch (const api::ClashAPIError& error) {
        log::report(log::Level::Warning, "API",
                    ("GET /memory failed: " + QString::fromStdString(error.logText())).toStdString());
        throw;
    }
}

QCoro::Task<std::optional<QDateTime>> ClashAPIClient::getServerStartTime() {
    std::shared_ptr<State> state = state_;
    // No HTTP request is made; the lookup goes by the socket's path and runs on the worker, so it
    // waits its turn behind exchanges already queued.
    co_return co_await state->worker.run(&api::socketServerStartTime, state->endpoint.socketPath);
}

QCoro::Task<QMap<QString, ProxyNode>> ClashAPIClient::getProxyNodes() {
    std::shared_ptr<State> state = state_;
    // getLocalProxies and getProxyGroups ask for the same target, so calls that overlap share one
    // exchange and each decodes its own copy.
    QByteArray body = co_await request(kGet, QStringLiteral("/proxies"));
    co_return co_await detail::decodeOnWorker(state, QStringLiteral("GET /proxies"), std::move(body),
                                              &proxyMap);
}

QCoro::Task<ClashConfig> ClashAPIClient::getConfigs() {
    std::shared_ptr<State> state = state_;
    QByteArray body = co_await request(kGet, QStringLiteral("/configs"));
    co_return co_await detail::decodeOnWorker(state, QStringLiteral("GET /configs"), std::move(body),
                                              &ClashConfig::fromJson);
}

QCoro::Task<void> ClashAPIClient::patchConfigs(QJsonObject values) {
    QByteArray body = QJsonDocument(values).toJson(QJsonDocument::Compact);
    // Goes straight to performRequest: a call with a body never joins another, so the in-flight
    // table has nothing to offer, and two equal patches are both sent.
    co_await performRequest(QStringLiteral("PATCH"), QStringLiteral("/configs"), body);
}

QCoro::Task<ConnectionsResponse> ClashAPIClient::getConnections() {
    std::shared_ptr<State> state = state_;
    QByteArray body = co_await request(kGet, QStringLiteral("/connections"));
    co_return co_await detail::decodeOnWorker(state, QStringLiteral("GET /connections"), std::move(body),
                                              &ConnectionsResponse::fromJson);
}

QCoro::Task<void> ClashAPIClient::readConnections(std::function<void(const QByteArray&)> read) {
    std::shared_ptr<State> state = state_;
    QByteArray body = co_await request(kGet, QStringLiteral("/connections"));
    try {
        // The reader runs on the worker thread, so whatever it captures must be usable from there
        // and must last until this call ends.
        co_await state->worker.run(&detail::readAndKeepBuffer, std::move(body), std::move(read));
    } catch (const json::JsonDecodeError& error) {
        detail::logDecodeFailure(QStringLiteral("GET /connections"), error);
        throw;
    }
}

QCoro::Task<QList<RuleInfo>> ClashAPIClient::getRules() {
    std::shared_ptr<State> state = state_;
    // Both requests start now (tasks run eagerly) and share the worker.
    QCoro::Task<QByteArray> rulesRequest = request(kGet, QStringLiteral("/rules"));
    // Started before the first co_await, while the client is certainly still there. Awaiting the
    // rules first costs no time, as this request is already queued behind them.
    QCoro::Task<QByteArray> providersRequest = request(kGet, QStringLiteral("/providers/rules"));
    QByteArray rulesBody;
    std::exception_ptr rulesError;
    try {
        rulesBody = co_await std::move(rulesRequest);
    } catch (...) {
        // Held back until the second request has ended too, so that no exchange started here is
        // left running when the call fails.
        rulesError = std::current_exception();
    }
    std::optional<QByteArray> providersBody;
    try {
        // Stays without a value when the request fails, which skips the rule counts further down.
        providersBody = co_await std::move(providersRequest);
    } catch (const std::exception&) {
        // The rules stand without their sizes.
    }
    if (rulesError)
        std::rethrow_exception(rulesError);

    QList<RuleInfo> rules =
        co_await detail::decodeOnWorker(state, QStringLiteral("GET /rules"), std::move(rulesBody), &rulesOf);
    if (providersBody) {
        QList<RuleProviderInfo> providers;
        bool decoded = true;
        try {
            providers = co_await detail::decodeOnWorker(state, QStringLiteral("GET /providers/rules"),
                                                        std::move(*providersBody), &ruleProviders);
        } catch (const json::JsonDecodeError&) {
            // decodeOnWorker has logged the error; the rules are returned without counts from the
            // providers, just as when that request fails.
            decoded = false;
        }
        if (decoded)
            applyRuleCounts(rules, providers);
    }
    co_return rules;
}

QCoro::Task<QList<ProxyProviderInfo>> ClashAPIClient::getProxyProviders() {
    std::shared_ptr<State> state = state_;
    QByteArray body = co_await request(kGet, QStringLiteral("/providers/proxies"));
    co_return co_await detail::decodeOnWorker(state, QStringLiteral("GET /providers/proxies"),
                                              std::move(body), &httpProviders);
}

QCoro::Task<QList<ProxyNode>> ClashAPIClient::getLocalProxies() {
    std::shared_ptr<State> state = state_;
    QCoro::Task<QByteArray> proxiesRequest = request(kGet, QStringLiteral("/proxies"));
    QCoro::Task<QByteArray> providersRequest = request(kGet, QStringLiteral("/providers/proxies"));
    QByteArray body;
    std::exception_ptr proxiesError;
    try {
        body = co_await std::move(proxiesRequest);
    } catch (...) {
        proxiesError = std::current_exception();
    }
    // Without the provider lists only "provider-name" tells the nodes apart.
    QByteArray providersBody;
    // A failure leaves the body empty, and the reading below still goes ahead with it.
    try {
        providersBody = co_await std::move(providersRequest);
    } catch (const std::exception&) {
    }
    if (proxiesError)
        std::rethrow_exception(proxiesError);
    // Tries both bodies, then the proxies alone. If the second attempt throws as well, the error
    // leaves the lambda and is logged and rethrown below as a failure of "/proxies".
    auto reading = [](const QByteArray& proxies, const QByteArray& providers) {
        try {
            return localProxies(proxies, providers);
        } catch (const json::JsonDecodeError&) {
            // An unreadable provider list must not hide the nodes.
            return localProxies(proxies);
        }
    };
    try {
        co_return co_await state->worker.run(reading, body, providersBody);
    } catch (const json::JsonDecodeError& error) {
        detail::logDecodeFailure(QStringLiteral("GET /proxies"), error);
        throw;
    }
}

QCoro::Task<QList<RuleProviderInfo>> ClashAPIClient::getRuleProviders() {
    std::shared_ptr<State> state = state_;
    QByteArray body = co_await request(kGet, QStringLiteral("/providers/rules"));
    co_return co_await detail::decodeOnWorker(state, QStringLiteral("GET /providers/rules"), std::move(body),
                                              &ruleProviders);
}

QCoro::Task<void> ClashAPIClient::updateProxyProvider(QString providerName) {
    // Without a body this PUT can join an identical one: two overlapping updates of the same
    // provider send a single request, and both callers get its outcome.
    co_await request(QStringLiteral("PUT"), QStringLiteral("/providers/proxies/") + segment(providerName));
}

QCoro::Task<void> ClashAPIClient::updateRuleProvider(QString providerName) {
    co_await request(QStringLiteral("PUT"), QStringLiteral("/providers/rules/") + segment(providerName));
}

QCoro::Task<api::ConnectionStats> ClashAPIClient::getConnectionStats() {
    std::shared_ptr<State> state = state_;
    QByteArray body = co_await request(kGet, QStringLiteral("/connections"));
    // countOnWorker takes the body by mutable reference because it gives the buffer away itself,
    // which a decode function with its const parameter could not do.
    co_return co_await state->worker.run(&countOnWorker, std::move(body));
}

QCoro::Task<QList<ProxyGroup>> ClashAPIClient::getProxyGroups() {
    std::shared_ptr<State> state = state_;
    QCoro::Task<QByteArray> groupsRequest = request(kGet, QStringLiteral("/group"));
    QCoro::Task<QByteArray> proxiesRequest = request(kGet, QStringLiteral("/proxies"));
    QByteArray groupsBody;
    QByteArray proxiesBody;
    // Both replies are needed here, unlike in getRules, so each failure is kept and either one
    // ends the call.
    std::exception_ptr groupsError;
    std::exception_ptr proxiesError;
    try {
        groupsBody = co_await std::move(groupsRequest);
    } catch (...) {
        groupsError = std::current_exception();
    }
    // The second request always ends before the call does; the group list's error comes first.
    try {
        proxiesBody = co_await std::move(proxiesRequest);
    } catch (...) {
        proxiesError = std::current_exception();
    }
    if (groupsError)
        std::rethrow_exception(groupsError);
    if (proxiesError)
        std::rethrow_exception(proxiesError);
    try {
        // Parsing and assembly happen in one step on the worker, so a decoding error may stem from
        // either body and is logged under both paths.
        co_return co_await state->worker.run(&assembleProxyGroupsFromReplies, groupsBody, proxiesBody);
    } catch (const json::JsonDecodeError& error) {
        detail::logDecodeFailure(QStringLiteral("GET /group and /proxies"), error);
        throw;
    }
}

QCoro::Task<void> ClashAPIClient::selectProxy(QString groupName, QString proxyName) {
    QJsonObject object;
    object.insert(QStringLiteral("name"), proxyName);
    QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Group "a/b" and proxy "x" give PUT "/proxies/a%2Fb" with {"name":"x"}. Only the group is
    // percent-encoded; the proxy's name travels as JSON, where QJsonDocument does the escaping.
    co_await performRequest(QStringLiteral("PUT"), QStringLiteral("/proxies/") + segment(groupName), body);
}

QCoro::Task<QMap<QString, qint64>> ClashAPIClient::testGroupDelay(QString groupName, QString testUrl,
                                                                  int timeoutMs) {
    std::shared_ptr<State> state = state_;
    const QList<api::QueryItem> items = {{QStringLiteral("url"), testUrl},
                                         {QStringLiteral("timeout"), QString::number(timeoutMs)}};
    // The core may use the whole test time before it answers, so the receive has to wait longer
    // than that: 3000 ms becomes 8000 ms. A negative time-out counts as zero here and leaves just
    // the grace period, though the query carries the number as given.
    const std::chrono::milliseconds wait =
        std::chrono::milliseconds(std::max(timeoutMs, 0)) + kDelayTestGrace;
    const QString path = QStringLiteral("/group/") + segment(groupName) + QStringLiteral("/delay");
    QByteArray body = co_await request(kGet, path, std::nullopt, items, wait);
    // The log name uses the path without the query, so the test URL does not appear in a decoding
    // error's log line.
    co_return co_await detail::decodeOnWorker(state, QStringLiteral("GET ") + path, std::move(body),
                                              &decodeDelayMap);
}

QCoro::Task<void> ClashAPIClient::healthCheckProvider(QString providerName) {
    try {
        // Awaited inside the try block because a task's exception surfaces at its co_await. The
        // caller learns when the check has ended, not whether it succeeded.
        co_await request(kGet, QStringLiteral("/providers/proxies/") + segment(providerName) +
                                   QStringLiteral("/healthcheck"));
    } catch (const std::exception&) {
        // Logged by the request; a health check never fails its caller.
    }
}

} // namespace tarnwick::dashboard
