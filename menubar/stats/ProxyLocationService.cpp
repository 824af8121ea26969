#include "menubar/stats/ProxyLocationService.h"

#include "common/error/Error.h"
#include "menubar/foundation/Logger.h"
#include "menubar/stats/ProxyListReader.h"

#include <QPointer>

namespace tarnwick::stats {

namespace {

const QString kProxyLocationServiceCategory = QStringLiteral("ProxyLocation");

ConfiguredProxies loadOnWorker(QString workDirectory) {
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
    ConfiguredProxies configured = co_await worker_.run(&loadOnWorker, workDirectory);
    if (!self)
        co_return;
    const std::vector<ProxyEntry> entries = std::move(configured.entries);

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

    // One read for all servers, one write for their rows and one for the proxies' links: a
    // profile of 20,000 proxies made 60,000 statements and 40,000 commits one at a time.
    std::vector<std::string> keys;
    keys.reserve(servers.size());
    for (const QString& server : servers)
        keys.push_back(server.toStdString());
    std::vector<std::optional<ServerLocation>> stored;
    try {
        stored = co_await database->fetchServerLocations(keys);
    } catch (const std::exception& error) {
        // Counts as no rows: every server is looked up again, which costs time, not data.
        logWarning(kProxyLocationServiceCategory, QStringLiteral("Stored server locations not read: ") +
                                                      QString::fromStdString(categorisedLogText(error)));
        stored.clear();
    }
    stored.resize(keys.size());
    std::vector<ServerLocation> rows;
    // The names to resolve go to the resolver in one list, in the servers' order.
    std::vector<QString> names;
    std::vector<std::size_t> namedRows;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::optional<ServerLocation>& row = stored[i];
        // Placed, or answered today without a place: that answer stands for the day.
        if (row && ((row->latitude && row->longitude) || answeredWithoutPlace(*row, startOfLocalDay(now))))
            continue;
        ServerLocation location;
        location.server = std::move(keys[i]);
        location.updatedAt = now;
        if (isIPLiteral(servers[i])) {
            location.resolvedIP = location.server;
        } else if (resolve) {
            names.push_back(servers[i]);
            namedRows.push_back(rows.size());
        }
        rows.push_back(std::move(location));
    }
    if (!names.empty() && !configured.coreDns) {
        // The core refuses every query then: one failure and one warning per server, each start.
        logDebug(kProxyLocationServiceCategory,
                 QStringLiteral("%1 server names not resolved: DNS is off in the running configuration")
                     .arg(names.size()));
    } else if (!names.empty()) {
        const std::vector<std::optional<QString>> addresses = co_await resolve(std::move(names));
        for (std::size_t n = 0; n < namedRows.size() && n < addresses.size(); ++n) {
            if (addresses[n])
                rows[namedRows[n]].resolvedIP = addresses[n]->toStdString();
        }
    }
    try {
        co_await database->saveServerLocations(std::move(rows));
    } catch (const std::exception& error) {
        // Not for the user: the proxies are linked all the same, and the next refresh saves the
        // rows.
        logWarning(kProxyLocationServiceCategory, QStringLiteral("Server locations not saved: ") +
                                                      QString::fromStdString(categorisedLogText(error)));
    }
    ProxyServerList links;
    links.reserve(entries.size());
    for (const ProxyEntry& e : entries)
        links.emplace_back(e.name.toStdString(), e.server.toStdString());
    try {
        co_await database->setProxyServers(std::move(links));
    } catch (const std::exception& error) {
        // Not for the user: the map places these proxies once the next refresh links them.
        logWarning(kProxyLocationServiceCategory, QStringLiteral("Proxy servers not linked: ") +
                                                      QString::fromStdString(categorisedLogText(error)));
    }
    logInfo(kProxyLocationServiceCategory, QStringLiteral("Server locations refresh completed"));
}

} // namespace tarnwick::stats

#include "moc_ProxyLocationService.cpp"
