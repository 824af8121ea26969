#pragma once
// Finds which server each configured proxy connects to and that server's address, and stores
// both in the statistics database. One refresh per start of the sampler; no state between them.

#include "menubar/profiles/DataFolder.h"
#include "menubar/stats/CoreDnsResolver.h"
#include "menubar/stats/TrafficDatabase.h"

#include <QObject>

#include <memory>

namespace tarnwick::stats {

class ProxyLocationService : public QObject {
    Q_OBJECT
public:
    explicit ProxyLocationService(profiles::DataFolder folder = {}, QObject* parent = nullptr);
    ~ProxyLocationService() override;

    // Lists the proxies of "work/config.yaml" and of the provider caches, saves a row per distinct
    // server (its address: the text itself for an IP literal, else `resolve`'s answer; servers
    // already located are left alone) and each proxy's server. Reports no failure.
    QCoro::Task<void> refreshServerLocations(std::shared_ptr<TrafficDatabase> database, DnsResolver resolve);

private:
    profiles::DataFolder folder_;
    async::SerialWorker worker_{QStringLiteral("ProxyLocation")};
};

} // namespace tarnwick::stats
