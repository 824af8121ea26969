/*
 * Adapts the dashboard's API clients to the interfaces the state works with. Each control
 * operation starts one request, waits for it and passes on the part of the reply the state needs;
 * a failure leaves through the awaited task as an exception, since nothing here catches it. The
 * factory builds a new client on each call, all for the same socket path. Traffic goes by a
 * separate client, which hands out streams that are read one sample at a time.
 */
#include "dashboard/shell/state/ApiCoreClients.h"

#include "dashboard/api/DashboardOperations.h"

#include <QJsonObject>

namespace tarnwick::dashboard {

namespace {

// Each operation holds the client for as long as its request runs.
class ApiControlClient : public CoreControlClient {
public:
    explicit ApiControlClient(api::ClientSettings settings)
        : client_(std::make_shared<api::ClashAPIClient>(std::move(settings))) {}

    QCoro::Task<QString> version() override {
        // The copy lives in the coroutine's frame, so the API client stays alive even if this
        // object is destroyed while the request is under way. Reading `client_` after the wait
        // instead would touch a member that may be gone. The other operations follow the same
        // pattern.
        std::shared_ptr<api::ClashAPIClient> client = client_;
        auto asking = client->getVersion();
        const api::VersionResponse reply = co_await std::move(asking);
        co_return reply.version;
    }
    QCoro::Task<api::ConnectionStats> connectionStats() override {
        std::shared_ptr<api::ClashAPIClient> client = client_;
        auto asking = client->getConnectionStats();
        const api::ConnectionStats stats = co_await std::move(asking);
        co_return stats;
    }
    QCoro::Task<MemoryInfo> memory() override {
        std::shared_ptr<api::ClashAPIClient> client = client_;
        auto asking = client->getMemory();
        const MemoryInfo reply = co_await std::move(asking);
        co_return reply;
    }
    QCoro::Task<QList<GroupIconSource>> proxyGroups() override {
        std::shared_ptr<api::ClashAPIClient> client = client_;
        auto asking = client->getProxyGroups();
        const QList<ProxyGroup> groups = co_await std::move(asking);
        QList<GroupIconSource> sources;
        // Each group gets an entry, in the order of the reply, whether or not it has an icon.
        for (const ProxyGroup& group : groups)
            sources.append({group.name, group.icon});
        co_return sources;
    }
    QCoro::Task<std::optional<QString>> configMode() override {
        std::shared_ptr<api::ClashAPIClient> client = client_;
        auto asking = client->getConfigs();
        const ClashConfig config = co_await std::move(asking);
        co_return config.mode;
    }
    QCoro::Task<void> patchMode(QString mode) override {
        std::shared_ptr<api::ClashAPIClient> client = client_;
        // The body holds the mode alone. The text is sent as given: no check against known modes
        // happens here.
        const QJsonObject values{{QStringLiteral("mode"), mode}};
        auto sending = client->patchConfigs(values);
        co_await std::move(sending);
    }
    QCoro::Task<std::optional<QDateTime>> startTime() override {
        std::shared_ptr<api::ClashAPIClient> client = client_;
        // The function takes the client by reference and so keeps no share of it; the local
        // `client` has to last until the wait is over.
        auto asking = getServerStartTime(*client);
        co_return co_await std::move(asking);
    }
    // Pages get the same client these operations use, not a second one, and their share can keep
    // it alive after this object has gone.
    std::shared_ptr<api::ClashAPIClient> pageClient() const override { return client_; }

private:
    std::shared_ptr<api::ClashAPIClient> client_;
};

class ApiTrafficStream : public CoreTrafficStream {
public:
    explicit ApiTrafficStream(api::TrafficStream stream)
        : stream_(std::move(stream)) {}
    QCoro::Task<std::optional<TrafficSample>> next() override {
        auto reading = stream_.next();
        // An empty result is the end of the stream and is passed on as none. The totals are handed
        // over without a default put in their place.
        const std::optional<TrafficInfo> info = co_await std::move(reading);
        if (!info)
            co_return std::nullopt;
        co_return TrafficSample{info->up, info->down, info->upTotal, info->downTotal};
    }
    void cancel() override { stream_.cancel(); }

private:
    api::TrafficStream stream_;
};

class ApiTrafficClient : public CoreTrafficClient {
public:
    explicit ApiTrafficClient(const QString& socket)
        : client_(clientSettings(socket)) {}
    std::unique_ptr<CoreTrafficStream> trafficStream() override {
        // Each call asks the client for a stream of its own, and the returned object owns it.
        return std::make_unique<ApiTrafficStream>(client_.trafficStream());
    }

private:
    api::ClashSSEClient client_;
};

} // namespace

std::shared_ptr<CoreControlClient> ApiClientFactory::makeControlClient() {
    return std::make_shared<ApiControlClient>(clientSettings(socketPath_));
}

std::shared_ptr<CoreControlClient> ApiClientFactory::makeMonitorClient() {
    // The list it counts while the connections page is closed comes every few seconds: at fifty
    // thousand connections, a kept buffer and parser index for it would hold about 100 MB for
    // good, beside the page's own when it opens. Its worker keeps the threads' default bounds.
    api::ClientSettings settings = clientSettings(socketPath_);
    // The one setting in which this client differs from that of makeControlClient.
    settings.prepareWorker = nullptr;
    return std::make_shared<ApiControlClient>(std::move(settings));
}

std::shared_ptr<CoreTrafficClient> ApiClientFactory::makeTrafficClient() {
    return std::make_shared<ApiTrafficClient>(socketPath_);
}

} // namespace tarnwick::dashboard
