// The tray's own endpoint operations.

#include "menubar/api/TrayOperations.h"

#include "common/coreapi/ClashAPIClientState.h"
#include "common/coreapi/SampleReplies.h"
#include "common/json/JsonWriter.h"
#include "menubar/foundation/Logger.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::api {

namespace {

void logToTrayLog(bool failed, const QString& line) {
    if (failed)
        logWarning(QStringLiteral("API"), line);
    else
        logInfo(QStringLiteral("API"), line);
}

ApiRequest get(const ClashAPIClient& client, QString path) {
    return client.state()->makeRequest(QStringLiteral("GET"), std::move(path));
}

QCoro::Task<void> awaitCall(QCoro::Task<bool> call) {
    co_await std::move(call);
}

void noteDialers(KeptObjects& kept, const ProxiesResponse& proxies) {
    kept.get<detail::DialersNote>()->note(proxies);
}

// The query is part of the path: no query items.
QCoro::Task<void> putConfigs(const ClashAPIClient& client, QByteArray body) {
    const ApiRequest request = client.state()->makeRequest(
        QStringLiteral("PUT"), QStringLiteral("/configs?force=true"), std::move(body));
    QCoro::Task<bool> call = detail::fetch(client.state(), request, &detail::ignoreBody);
    return awaitCall(std::move(call));
}

} // namespace

ClientSettings trayClientSettings(QString socketPath, QString secret, std::chrono::milliseconds ioTimeout) {
    ClientSettings settings;
    settings.socketPath = std::move(socketPath);
    settings.secret = std::move(secret);
    settings.ioTimeout = ioTimeout;
    settings.log = &logToTrayLog;
    settings.logQuery = false;
    settings.logInEnglish = false;
    settings.maxWaitingEvents = kMaxBufferedSamples;
    settings.replaceStreams = true;
    settings.proxiesRead = &noteDialers;
    return settings;
}

ProxyDialersRead detail::DialersNote::note(ProxyDialers read) {
    auto dialers = std::make_shared<const ProxyDialers>(std::move(read));
    const std::lock_guard lock(mutex_);
    last_ = ProxyDialersRead{last_.read + 1, std::move(dialers)};
    return last_;
}

ProxyDialersRead detail::DialersNote::latest() const {
    const std::lock_guard lock(mutex_);
    return last_;
}

QCoro::Task<TrafficResponse> getTraffic(const ClashAPIClient& client) {
    return detail::fetch(client.state(), get(client, QStringLiteral("/traffic")), &pickTrafficSample);
}

QCoro::Task<ProxyDialersRead> getProxyDialers(const ClashAPIClient& client) {
    // Read entry by entry on the worker: only the small sets are kept, and the megabytes of records
    // a heavy profile's list decodes into are never all held at once (read every minute, they
    // would keep the heap that much larger).
    return detail::fetch<ProxyDialersRead>(
        client.state(), get(client, QStringLiteral("/proxies")),
        [note = client.state()->kept<detail::DialersNote>()](const QByteArray& body) {
            return note->note(ProxyDialers::fromJson(body));
        });
}

QCoro::Task<ProxyList> getProxies(const ClashAPIClient& client) {
    // Made on the worker, where the decoded table is also dropped.
    return detail::fetch<ProxyList>(
        client.state(), get(client, QStringLiteral("/proxies")),
        [note = client.state()->kept<detail::DialersNote>()](const QByteArray& body) {
            const ProxiesResponse decoded = ProxiesResponse::fromJson(body);
            note->note(decoded);
            return ProxyList::of(decoded);
        });
}

ProxyDialersRead lastProxyDialers(const ClashAPIClient& client) {
    return client.state()->kept<detail::DialersNote>()->latest();
}

QCoro::Task<void> reloadConfig(const ClashAPIClient& client, QString configPath) {
    return putConfigs(client, json::canonicalJson(QJsonObject{{QStringLiteral("path"), configPath}}));
}

QCoro::Task<void> reloadRunningConfig(const ClashAPIClient& client) {
    return putConfigs(client, QJsonDocument(QJsonObject{{QStringLiteral("path"), QString()},
                                                        {QStringLiteral("payload"), QString()}})
                                  .toJson(QJsonDocument::Compact));
}

QCoro::Task<void> flushFakeIPCache(const ClashAPIClient& client) {
    const ApiRequest request =
        client.state()->makeRequest(QStringLiteral("POST"), QStringLiteral("/cache/fakeip/flush"));
    QCoro::Task<bool> call = detail::fetch(client.state(), request, &detail::ignoreBody);
    return awaitCall(std::move(call));
}

} // namespace tarnwick::api
