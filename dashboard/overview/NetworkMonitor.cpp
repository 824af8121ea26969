/*
 * Keeps the current network's name, the local and proxy addresses and three delays, and signals
 * changed when they are updated. Path updates from the source feed the name directly; a refresh
 * first looks up both addresses, then measures the delays. The coroutines hold a guarded pointer
 * and test it after their waits, since the monitor can be destroyed meanwhile. The local address
 * is also kept in the settings cache, so a new monitor can show the last one before any look-up.
 */
#include "dashboard/overview/NetworkMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <unistd.h>

namespace tarnwick::dashboard::overview {

using platform::InterfaceType;
using platform::NetworkPath;

// Wi-Fi is tested first, so a path offering both Wi-Fi and Ethernet counts as Wi-Fi. An
// unavailable SSID gives the plain name "Wi-Fi"; with neither type, the path's status picks
// "Network" or "-".
NetworkIdentity classifyNetworkPath(const NetworkPath& path, platform::WiFiNameSource& ssid) {
    const auto uses = [&path](InterfaceType type) {
        for (const auto& item : path.availableInterfaces)
            if (item.type == type)
                return true;
        return false;
    };
    if (uses(InterfaceType::wifi))
        return {NetworkType::wifi, ssid.currentSsid().value_or(QStringLiteral("Wi-Fi"))};
    if (uses(InterfaceType::wiredEthernet))
        return {NetworkType::ethernet, QStringLiteral("Ethernet")};
    return {NetworkType::unknown,
            path.status == platform::PathStatus::satisfied ? QStringLiteral("Network") : QStringLiteral("-")};
}

NetworkMonitor::NetworkMonitor(platform::NetworkPathSource& paths, platform::WiFiNameSource& wifi,
                               NetworkProbes& probes, QSettings& cache, QObject* parent)
    : QObject(parent)
    , paths_(paths)
    , wifi_(wifi)
    , probes_(probes)
    , cache_(cache) {
    loadCachedLocalIP();
}

void NetworkMonitor::startMonitoring() {
    if (isMonitoring_)
        return;
    isMonitoring_ = true;
    // Connected before start, so an update sent during start is not lost. The guard above prevents
    // a second connection, which would handle each update twice.
    connect(&paths_, &platform::NetworkPathSource::pathUpdated, this, &NetworkMonitor::handlePathUpdate);
    paths_.start();
    if (!hasRefreshed_) {
        hasRefreshed_ = true;
        refresh();
    }
}

void NetworkMonitor::refresh() {
    // A call during a running refresh is dropped, not queued. The flag is cleared at the end of
    // refreshTask, so each probe has to finish, with or without a value, before another refresh
    // can begin.
    if (isRefreshing_)
        return;
    isRefreshing_ = true;
    refreshTask(QPointer<NetworkMonitor>(this));
}

void NetworkMonitor::handlePathUpdate(const NetworkPath& path) {
    lastPath_ = path;
    setIdentity(classifyNetworkPath(path, wifi_));
}

void NetworkMonitor::setIdentity(NetworkIdentity identity) {
    // Repeated path updates with the same outcome send no signal.
    if (identity == identity_)
        return;
    identity_ = std::move(identity);
    Q_EMIT changed();
}

QCoro::Task<void> NetworkMonitor::refreshTask(QPointer<NetworkMonitor> self) {
    // Classifies the last path again, because the SSID is read at that moment and may differ
    // without a new path update.
    if (self->lastPath_)
        self->setIdentity(classifyNetworkPath(*self->lastPath_, self->wifi_));

    // Both look-ups at once; each publishes as soon as it has an answer.
    auto local = fetchLocal(self);
    auto proxy = fetchProxy(self);
    co_await std::move(local);
    co_await std::move(proxy);
    if (!self)
        co_return;

    NetworkProbes& probes = self->probes_;
    // All three are started before the first is awaited, so they can overlap: delays of 120, 15
    // and 30 ms need about 120 ms, not 165.
    auto internet = probes.measureInternetDelay();
    auto router = probes.measureRouterDelay();
    auto dns = probes.measureDNSDelay();
    const std::optional<int> internetDelay = co_await std::move(internet);
    const std::optional<int> routerDelay = co_await std::move(router);
    const std::optional<int> dnsDelay = co_await std::move(dns);
    if (!self)
        co_return;
    // A missing delay replaces the earlier value, unlike a missing address, which leaves the old
    // one in place.
    self->internetDelay_ = internetDelay;
    self->routerDelay_ = routerDelay;
    self->dnsDelay_ = dnsDelay;
    // Cleared before the signals, so that a listener can start the next refresh from its handler.
    self->isRefreshing_ = false;
    Q_EMIT self->changed();
    Q_EMIT self->refreshFinished();
}

QCoro::Task<void> NetworkMonitor::fetchLocal(QPointer<NetworkMonitor> self) {
    auto asking = self->probes_.fetchLocalIP();
    const std::optional<PublicAddress> address = co_await std::move(asking);
    if (self && address)
        self->publishLocal(*address);
}

QCoro::Task<void> NetworkMonitor::fetchProxy(QPointer<NetworkMonitor> self) {
    auto asking = self->probes_.fetchProxyIP();
    const std::optional<PublicAddress> address = co_await std::move(asking);
    if (self && address)
        self->publishProxy(*address);
}

void NetworkMonitor::publishLocal(const PublicAddress& address) {
    localIP_ = address.ip;
    localCountry_ = address.countryCode;
    localCity_ = address.city;
    saveLocalIPCache(address);
    Q_EMIT changed();
    Q_EMIT localAddressChanged();
}

void NetworkMonitor::publishProxy(const PublicAddress& address) {
    proxyIP_ = address.ip;
    proxyCountry_ = address.countryCode;
    proxyCity_ = address.city;
    Q_EMIT changed();
}

// Runs in the constructor, before anyone can be connected, and so sends no signal. Without a
// stored address, the country and city are not read either.
void NetworkMonitor::loadCachedLocalIP() {
    const QString ip = cache_.value(QLatin1String(kCacheIPKey)).toString();
    if (ip.isEmpty())
        return;
    localIP_ = ip;
    localCountry_ = cache_.value(QLatin1String(kCacheCountryKey)).toString();
    localCity_ = cache_.value(QLatin1String(kCacheCityKey)).toString();
}

void NetworkMonitor::saveLocalIPCache(const PublicAddress& address) {
    cache_.setValue(QLatin1String(kCacheIPKey), address.ip);
    cache_.setValue(QLatin1String(kCacheCountryKey), address.countryCode);
    cache_.setValue(QLatin1String(kCacheCityKey), address.city);
    // Writes the file out first, so that it exists when its permissions are set.
    cache_.sync();
    // The address and city are personal: only this user may read the file.
    const QString file = cache_.fileName();
    // Setting permissions follows links, so a linked file or folder is left alone. The folder is
    // narrowed only if this user owns it, and keeps the execute bit, without which its files could
    // not be opened.
    if (QFileInfo(file).isFile() && !QFileInfo(file).isSymLink()) {
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString folder = QFileInfo(file).absolutePath();
        if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink() &&
            QFileInfo(folder).ownerId() == ::getuid())
            QFile::setPermissions(folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

} // namespace tarnwick::dashboard::overview

#include "moc_NetworkMonitor.cpp"
