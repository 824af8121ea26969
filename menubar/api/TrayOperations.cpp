// The tray's own endpoint operations (the group assembly is in ProxyGroupOperations.cpp).

#include "menubar/api/TrayOperations.h"

#include "common/coreapi/ClashAPIClientState.h"
#include "common/json/JsonWriter.h"
#include "menubar/api/ReplyDecoders.h"
#include "menubar/foundation/Logger.h"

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

QCoro::Task<MemoryResponse> getMemory(const ClashAPIClient& client) {
    return detail::fetch(client.state(), get(client, QStringLiteral("/memory")), &pickMemorySample);
}

QCoro::Task<ClashConfig> getConfigs(const ClashAPIClient& client) {
    return detail::fetch(client.state(), get(client, QStringLiteral("/configs")), &ClashConfig::fromJson);
}

QCoro::Task<ProxiesResponse> getProxyNodes(const ClashAPIClient& client) {
    // The decoder holds the note, not the client's state: a decoder that held the state's last
    // reference would end the worker on its own thread.
    return detail::fetch<ProxiesResponse>(
        client.state(), get(client, QStringLiteral("/proxies")),
        [note = client.state()->kept<detail::DialersNote>()](const QByteArray& body) {
            ProxiesResponse proxies = ProxiesResponse::fromJson(body);
            note->note(proxies);
            return proxies;
        });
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

ProxyDialersRead lastProxyDialers(const ClashAPIClient& client) {
    return client.state()->kept<detail::DialersNote>()->latest();
}

QCoro::Task<QList<ProviderSubscriptionInfo>> getProxyProviders(const ClashAPIClient& client) {
    return detail::fetch(client.state(), get(client, QStringLiteral("/providers/proxies")),
                         &decodeProviderSubscriptions);
}

QCoro::Task<void> reloadConfig(const ClashAPIClient& client, QString configPath) {
    // The query is part of the path: no query items.
    const ApiRequest request =
        client.state()->makeRequest(QStringLiteral("PUT"), QStringLiteral("/configs?force=true"),
                                    json::canonicalJson(QJsonObject{{QStringLiteral("path"), configPath}}));
    QCoro::Task<bool> call = detail::fetch(client.state(), request, &detail::ignoreBody);
    return awaitCall(std::move(call));
}

} // namespace tarnwick::api
