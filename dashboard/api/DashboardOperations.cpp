/*
 * Runs the dashboard's own requests as coroutines over the state shared with the API client. A
 * request is built and exchanged by bodyOf, and its reply is then decoded on the worker, so the
 * calling thread does not parse JSON. The rules and the local nodes each need two replies: both
 * requests are started before either is awaited, the first reply is required, and the second only
 * adds detail. Log streaming does not pass through that state's requests but opens a stream from
 * the client's settings.
 */
#include "dashboard/api/DashboardOperations.h"

#include "common/coreapi/ClashAPIClientState.h"
#include "common/coreapi/CoreSocketTrust.h"
#include "dashboard/api/ReplyReading.h"

#include <exception>
#include <memory>

namespace tarnwick::dashboard {

namespace {

using State = api::ClashAPIClient::State;

const QString kGet = QStringLiteral("GET");

// One path segment: "/" and everything else outside the segment set percent-encoded, so a name
// never reaches another path or breaks the request line.
QString segment(const QString& name) {
    // A name that does not encode goes through UTF-8 and back, which replaces unpaired surrogates,
    // and is tried once more. If that fails too, the segment is empty.
    if (std::optional<QString> encoded = api::encodePathSegment(name))
        return *encoded;
    return api::encodePathSegment(QString::fromUtf8(name.toUtf8())).value_or(QString());
}

QList<RuleInfo> rulesOf(const QByteArray& body) {
    return RulesResponse::fromJson(body).rules;
}

// The body of one request (an identical one in flight shared), failures logged.
QCoro::Task<QByteArray> bodyOf(std::shared_ptr<State> state, QString method, QString path,
                               std::optional<QByteArray> body = std::nullopt) {
    // Must come before the next line, which moves the state away.
    api::ApiRequest request = state->makeRequest(std::move(method), std::move(path), std::move(body));
    QByteArray bytes = co_await api::detail::exchange(std::move(state), std::move(request));
    co_return bytes;
}

// The state and the path are copied into bodyOf, not moved, because the decoding step needs both
// again: the path becomes part of the label, such as "GET /providers/rules".
template <typename R>
QCoro::Task<R> decoded(std::shared_ptr<State> state, QString path, R (*decode)(const QByteArray&)) {
    QByteArray body = co_await bodyOf(state, kGet, path);
    co_return co_await api::detail::decodeOnWorker<R>(state, kGet + QLatin1Char(' ') + path, std::move(body),
                                                      decode);
}

// The lookup runs on the worker, and the coroutine's own copy of the state keeps that worker alive
// until it has finished.
QCoro::Task<std::optional<QDateTime>> startTimeTask(std::shared_ptr<State> state) {
    co_return co_await state->worker.run(&api::socketServerStartTime, state->settings.socketPath);
}

// The reply's body is awaited and discarded; a failed request still throws to the caller.
QCoro::Task<void> sendTask(std::shared_ptr<State> state, QString method, QString path,
                           std::optional<QByteArray> body) {
    co_await bodyOf(std::move(state), std::move(method), std::move(path), std::move(body));
}

QCoro::Task<QList<RuleInfo>> rulesTask(std::shared_ptr<State> state) {
    // Both requests start now (tasks run eagerly) and share the worker.
    QCoro::Task<QByteArray> rulesRequest = bodyOf(state, kGet, QStringLiteral("/rules"));
    QCoro::Task<QByteArray> providersRequest = bodyOf(state, kGet, QStringLiteral("/providers/rules"));
    QByteArray rulesBody;
    // Held back until the second request has been awaited as well, so that this task does not end
    // while that one is still under way.
    std::exception_ptr rulesError;
    try {
        rulesBody = co_await std::move(rulesRequest);
    } catch (...) {
        rulesError = std::current_exception();
    }
    std::optional<QByteArray> providersBody;
    try {
        providersBody = co_await std::move(providersRequest);
    } catch (const std::exception&) {
        // The rules stand without their sizes.
    }
    if (rulesError)
        std::rethrow_exception(rulesError);

    // The rules are decoded first, and an error here leaves the task before the providers are
    // looked at.
    QList<RuleInfo> rules = co_await api::detail::decodeOnWorker<QList<RuleInfo>>(
        state, QStringLiteral("GET /rules"), std::move(rulesBody), &rulesOf);
    if (providersBody) {
        QList<RuleProviderInfo> providers;
        bool decodedProviders = true;
        try {
            providers = co_await api::detail::decodeOnWorker<QList<RuleProviderInfo>>(
                state, QStringLiteral("GET /providers/rules"), std::move(*providersBody), &ruleProviders);
        } catch (const json::JsonDecodeError&) {
            // Only a provider list that does not decode is passed over; other exceptions from the
            // worker still reach the caller. The rules then keep the counts they were decoded
            // with.
            decodedProviders = false;
        }
        if (decodedProviders)
            applyRuleCounts(rules, providers);
    }
    co_return rules;
}

// Tries both replies together, then the proxies alone. The first failure may come from either
// reply; an error of the second attempt goes on to localProxiesTask, which logs it.
QList<ProxyNode> readLocalProxies(const QByteArray& proxies, const QByteArray& providers) {
    try {
        return localProxies(proxies, providers);
    } catch (const json::JsonDecodeError&) {
        // An unreadable provider list must not hide the nodes.
        return localProxies(proxies);
    }
}

QCoro::Task<QList<ProxyNode>> localProxiesTask(std::shared_ptr<State> state) {
    QCoro::Task<QByteArray> proxiesRequest = bodyOf(state, kGet, QStringLiteral("/proxies"));
    QCoro::Task<QByteArray> providersRequest = bodyOf(state, kGet, QStringLiteral("/providers/proxies"));
    QByteArray body;
    // As in rulesTask, the error waits until both requests have been awaited.
    std::exception_ptr proxiesError;
    try {
        body = co_await std::move(proxiesRequest);
    } catch (...) {
        proxiesError = std::current_exception();
    }
    // Without the provider lists only "provider-name" tells the nodes apart.
    QByteArray providersBody;
    // A failure is dropped and the body stays empty; readLocalProxies is still called with the
    // empty bytes.
    try {
        providersBody = co_await std::move(providersRequest);
    } catch (const std::exception&) {
    }
    if (proxiesError)
        std::rethrow_exception(proxiesError);
    try {
        // Two bodies go into one result, which the decoder type of decodeOnWorker does not take,
        // so the worker is called directly and the catch below does the logging.
        co_return co_await state->worker.run(&readLocalProxies, body, providersBody);
    } catch (const json::JsonDecodeError& error) {
        state->logDecodeFailure(QStringLiteral("GET /proxies"), error);
        // Rethrown after logging, so the caller gets the decoding error itself and not an empty
        // list.
        throw;
    }
}

} // namespace

// The client is used only during this call; the task takes its shared state by value, as in the
// functions below.
QCoro::Task<std::optional<QDateTime>> getServerStartTime(const api::ClashAPIClient& client) {
    return startTimeTask(client.state());
}

QCoro::Task<QList<RuleInfo>> getRules(const api::ClashAPIClient& client) {
    return rulesTask(client.state());
}

QCoro::Task<QList<ProxyNode>> getLocalProxies(const api::ClashAPIClient& client) {
    return localProxiesTask(client.state());
}

QCoro::Task<QList<RuleProviderInfo>> getRuleProviders(const api::ClashAPIClient& client) {
    return decoded(client.state(), QStringLiteral("/providers/rules"), &ruleProviders);
}

// The name is encoded before it joins the path: "a/b" becomes "/providers/proxies/a%2Fb" and stays
// one segment.
QCoro::Task<void> updateProxyProvider(const api::ClashAPIClient& client, QString providerName) {
    return sendTask(client.state(), QStringLiteral("PUT"),
                    QStringLiteral("/providers/proxies/") + segment(providerName), std::nullopt);
}

QCoro::Task<void> updateRuleProvider(const api::ClashAPIClient& client, QString providerName) {
    return sendTask(client.state(), QStringLiteral("PUT"),
                    QStringLiteral("/providers/rules/") + segment(providerName), std::nullopt);
}

LogStream streamLogs(const api::ClashAPIClient& client, ClashLogLevel level) {
    const api::ClientSettings& settings = client.settings();
    // The fields are given by position, so their order must match StreamOptions. The limit on
    // waiting events and the log come from the client's settings, while parseLogLine turns the
    // received lines into entries.
    api::StreamOptions options{settings.endpoint(),
                               QStringLiteral("/logs?level=") + rawValue(level),
                               std::chrono::milliseconds(1000),
                               QStringLiteral("Log stream"),
                               settings.maxWaitingEvents,
                               settings.log};
    return LogStream::open(std::move(options), &parseLogLine);
}

} // namespace tarnwick::dashboard
