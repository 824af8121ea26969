#include "menubar/stats/ProxyLocationService.h"

#include "menubar/services/Logger.h"
#include "menubar/stats/ProxyListReader.h"

#include <QPointer>

namespace tarnwick::stats {

namespace {

const QString kProxyLocationServiceCategory = QStringLiteral("ProxyLocation");

std::vector<ProxyEntry> loadOnWorker(QString workDirectory) {
    return loadConfiguredProxies(workDirectory);
}

} // namespace

ProxyLocationService::ProxyLocationService(profiles::DataFolder folder, QObject* parent)
    : QObject(parent)
    , folder_(std::move(folder)) {}

ProxyLocationService::~ProxyLocationService() = default;

QCoro::Task<void> ProxyLocationService::refreshServerLocations(std::shared_ptr<TrafficDatabase> database,
                                                               DnsResolver resolve) {
    const QPointer<ProxyLocationService> self(this);
    const QString workDirectory = folder_.workDirectory();
    const std::vector<ProxyEntry> entries = co_await worker_.run(&loadOnWorker, workDirectory);
    if (!self)
        co_return;

    std::vector<QString> servers;
    QSet<QString> seen;
    for (const ProxyEntry& e : entries) {
        if (!seen.contains(e.server)) {
            seen.insert(e.server);
            servers.push_back(e.server);
        }
    }
    if (servers.empty())
        co_return;
    logInfo(kProxyLocationServiceCategory,
            QStringLiteral("Refreshing server locations for %1 servers").arg(servers.size()));
    const std::int64_t now = unixSeconds();

    for (const QString& server : servers) {
        std::optional<ServerLocation> row;
        try {
            row = co_await database->fetchServerLocation(server.toStdString());
        } catch (const std::exception&) {
            row.reset();
        }
        // Placed, or answered today without a place: that answer stands for the day.
        if (row && ((row->latitude && row->longitude) || answeredWithoutPlace(*row, startOfLocalDay(now))))
            continue;
        std::optional<QString> address;
        if (isIPLiteral(server)) {
            address = server;
        } else if (resolve) {
            address = co_await resolve(server);
        }
        ServerLocation location;
        location.server = server.toStdString();
        if (address)
            location.resolvedIP = address->toStdString();
        location.updatedAt = now;
        try {
            co_await database->saveServerLocation(std::move(location));
        } catch (const std::exception&) {
            // Ignored: the next server goes on.
        }
    }
    for (const ProxyEntry& e : entries) {
        try {
            co_await database->setProxyServer(e.name.toStdString(), e.server.toStdString());
        } catch (const std::exception&) {
            // Ignored.
        }
    }
    logInfo(kProxyLocationServiceCategory, QStringLiteral("Server locations refresh completed"));
}

} // namespace tarnwick::stats

#include "moc_ProxyLocationService.cpp"
