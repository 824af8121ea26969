#pragma once
// What the dashboard's state needs of the core's control API: a small interface that the
// dashboard's API client implements through ApiCoreClients.h, and tests with fakes.
// Every operation throws on failure (transport, status or reply); none retries.

#include "common/coreapi/ConnectionStats.h"
#include "dashboard/api/CoreStatus.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick::api {
class ClashAPIClient;
} // namespace tarnwick::api

namespace tarnwick::dashboard {

struct TrafficSample {
    qint64 up = 0;
    qint64 down = 0;
    // An older core sends no totals.
    std::optional<qint64> upTotal;
    std::optional<qint64> downTotal;
};

// A proxy group's icon address as the core's configuration names it.
struct GroupIconSource {
    QString name;
    std::optional<QString> icon;
};

// One control-API client: it performs one exchange at a time.
class CoreControlClient {
public:
    virtual ~CoreControlClient() = default;
    // GET /version: the version text (possibly empty).
    virtual QCoro::Task<QString> version() = 0;
    // GET /connections: how many there are, and the byte totals.
    virtual QCoro::Task<api::ConnectionStats> connectionStats() = 0;
    // GET /memory.
    virtual QCoro::Task<MemoryInfo> memory() = 0;
    // The proxy groups with their icon addresses.
    virtual QCoro::Task<QList<GroupIconSource>> proxyGroups() = 0;
    // GET /configs: its "mode", none when absent.
    virtual QCoro::Task<std::optional<QString>> configMode() = 0;
    // PATCH /configs with {"mode": mode}.
    virtual QCoro::Task<void> patchMode(QString mode) = 0;
    // When the core's process started; none when that cannot be read.
    virtual QCoro::Task<std::optional<QDateTime>> startTime() { co_return std::nullopt; }
    // The full client the pages call the core through; none for stand-ins.
    virtual std::shared_ptr<api::ClashAPIClient> pageClient() const { return nullptr; }
};

// One open "/traffic" stream; ends on cancel or when the core closes it.
class CoreTrafficStream {
public:
    virtual ~CoreTrafficStream() = default;
    // The next sample; none once the stream has ended. Never throws.
    virtual QCoro::Task<std::optional<TrafficSample>> next() = 0;
    // Any waiting next() gives none at once, before this returns (its reader may run on and end
    // inside this call).
    virtual void cancel() = 0;
};

class CoreTrafficClient {
public:
    virtual ~CoreTrafficClient() = default;
    virtual std::unique_ptr<CoreTrafficStream> trafficStream() = 0;
};

// Makes the clients for the core's socket, each time anew.
class CoreClientFactory {
public:
    virtual ~CoreClientFactory() = default;
    virtual std::shared_ptr<CoreControlClient> makeControlClient() = 0;
    // For the state's own counts every few seconds: a client that keeps no memory for the largest
    // replies between its reads.
    virtual std::shared_ptr<CoreControlClient> makeMonitorClient() { return makeControlClient(); }
    virtual std::shared_ptr<CoreTrafficClient> makeTrafficClient() = 0;
};

} // namespace tarnwick::dashboard
