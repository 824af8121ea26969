/*
 * Adapts the tray app's control-API client and traffic feed to the interfaces the dashboard state
 * works with. The factory makes both kinds of client for one socket path. A control call starts
 * one request, awaits it and copies the fields the dashboard needs into the interface's own types;
 * a traffic stream does the same for each sample. Nothing here catches, so an exception from an
 * awaited call reaches whoever awaits the adapter.
 */
#include "dashboard/app/TrayApiCoreClient.h"

#include "menubar/api/ClashAPIClient.h"
#include "menubar/api/ClashSSEClient.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::dashboard {

namespace {

// Each method is a coroutine that may still be waiting when this object is gone. It therefore
// copies client_ into its own frame before the first suspension, which keeps the API client alive
// until the answer is in, and uses only locals after co_await. A new method must do the same.
class ControlClient : public CoreControlClient {
public:
    explicit ControlClient(const QString& socket)
        : client_(std::make_shared<api::ClashAPIClient>(socket, QString())) {}

    QCoro::Task<QString> version() override {
        auto client = client_;
        auto asking = client->getVersion();
        const api::VersionResponse reply = co_await std::move(asking);
        co_return reply.version;
    }
    QCoro::Task<qint64> connectionCount() override {
        auto client = client_;
        auto asking = client->getConnectionStats();
        const api::ConnectionStats stats = co_await std::move(asking);
        co_return stats.count;
    }
    QCoro::Task<MemoryInfo> memory() override {
        auto client = client_;
        auto asking = client->getMemory();
        const api::MemoryResponse reply = co_await std::move(asking);
        co_return MemoryInfo{reply.inuse, reply.oslimit};
    }
    QCoro::Task<QList<GroupIconSource>> proxyGroups() override {
        auto client = client_;
        auto asking = client->getProxyGroups();
        const QList<api::ProxyGroup> groups = co_await std::move(asking);
        QList<GroupIconSource> sources;
        for (const api::ProxyGroup& group : groups)
            sources.append({group.name, group.icon});
        co_return sources;
    }
    QCoro::Task<std::optional<QString>> configMode() override {
        auto client = client_;
        auto asking = client->getConfigs();
        const api::ClashConfig config = co_await std::move(asking);
        co_return config.mode;
    }
    // The mode is taken by value so that the coroutine owns it; a reference could dangle once the
    // caller moves on. For "rule" the body is {"mode":"rule"}.
    QCoro::Task<void> patchMode(QString mode) override {
        auto client = client_;
        const QByteArray body = QJsonDocument(QJsonObject{{"mode", mode}}).toJson(QJsonDocument::Compact);
        auto sending = client->request(QStringLiteral("PATCH"), QStringLiteral("/configs"), body);
        co_await std::move(sending);
    }

private:
    std::shared_ptr<api::ClashAPIClient> client_;
};

class Stream : public CoreTrafficStream {
public:
    explicit Stream(api::TrafficStream stream)
        : stream_(std::move(stream)) {}
    QCoro::Task<std::optional<TrafficSample>> next() override {
        auto reading = stream_.next();
        const std::optional<api::TrafficInfo> info = co_await std::move(reading);
        // Passed on as no value rather than as a sample of zeros, so the caller can tell it from
        // an idle moment with up and down both 0.
        if (!info)
            co_return std::nullopt;
        co_return TrafficSample{info->up, info->down, info->upTotal, info->downTotal};
    }
    void cancel() override { stream_.cancel(); }

private:
    api::TrafficStream stream_;
};

class TrafficClient : public CoreTrafficClient {
public:
    explicit TrafficClient(const QString& socket)
        : client_(socket, QString()) {}
    // Each call asks the one client for another feed and moves it into a Stream that the caller
    // owns.
    std::unique_ptr<CoreTrafficStream> trafficStream() override {
        return std::make_unique<Stream>(client_.trafficStream());
    }

private:
    api::ClashSSEClient client_;
};

} // namespace

// Nothing is cached: each call makes a new client, shared only by those who copy the returned
// pointer.
std::shared_ptr<CoreControlClient> TrayApiClientFactory::makeControlClient() {
    return std::make_shared<ControlClient>(socketPath_);
}

std::shared_ptr<CoreTrafficClient> TrayApiClientFactory::makeTrafficClient() {
    return std::make_shared<TrafficClient>(socketPath_);
}

} // namespace tarnwick::dashboard
