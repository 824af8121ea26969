#pragma once
// The dashboard's one source of facts about the machine's own network: the kind and name of the
// interface carrying the path, the public address seen directly (cached in the preferences) and
// through the core's proxy, and three delays. Started by the pages that show it; refreshed once at
// the first start and on request. Main thread only; the composition root makes one.

#include "dashboard/overview/NetworkProbes.h"
#include "platform/network/NetworkPathSource.h"
#include "platform/network/WiFiNameSource.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QSettings;

namespace tarnwick::dashboard::overview {

enum class NetworkType { wifi, ethernet, unknown };

struct NetworkIdentity {
    NetworkType type = NetworkType::unknown;
    QString name = QStringLiteral("-");
    bool operator==(const NetworkIdentity&) const = default;
};

// Wi-Fi (named by `ssid`, else "Wi-Fi") before wired ("Ethernet"); otherwise "Network" for a
// satisfied path and "-" for any other.
NetworkIdentity classifyNetworkPath(const platform::NetworkPath& path, platform::WiFiNameSource& ssid);

class NetworkMonitor : public QObject {
    Q_OBJECT
public:
    // Reads the cached direct address from `cache`; nothing else happens until startMonitoring.
    NetworkMonitor(platform::NetworkPathSource& paths, platform::WiFiNameSource& wifi, NetworkProbes& probes,
                   QSettings& cache, QObject* parent = nullptr);

    // Idempotent: the first call starts the path source and a refresh.
    void startMonitoring();
    // Starts a refresh unless one runs (the call is then dropped).
    void refresh();

    NetworkType networkType() const { return identity_.type; }
    const QString& networkName() const { return identity_.name; }
    const QString& localIP() const { return localIP_; }
    // Empty until known; the route map reads these two.
    const QString& localCountry() const { return localCountry_; }
    const QString& localCity() const { return localCity_; }
    const QString& proxyIP() const { return proxyIP_; }
    const QString& proxyCountry() const { return proxyCountry_; }
    const QString& proxyCity() const { return proxyCity_; }
    std::optional<int> internetDelay() const { return internetDelay_; }
    std::optional<int> routerDelay() const { return routerDelay_; }
    std::optional<int> dnsDelay() const { return dnsDelay_; }

    bool isMonitoring() const { return isMonitoring_; }
    bool isRefreshing() const { return isRefreshing_; }

    static constexpr const char* kCacheIPKey = "networkMonitor.localIP";
    static constexpr const char* kCacheCountryKey = "networkMonitor.localCountry";
    static constexpr const char* kCacheCityKey = "networkMonitor.localCity";

Q_SIGNALS:
    // Any published value changed.
    void changed();
    // The direct address, its country code or city changed.
    void localAddressChanged();
    void refreshFinished();

private:
    void handlePathUpdate(const platform::NetworkPath& path);
    void setIdentity(NetworkIdentity identity);
    void loadCachedLocalIP();
    void saveLocalIPCache(const PublicAddress& address);
    void publishLocal(const PublicAddress& address);
    void publishProxy(const PublicAddress& address);

    static QCoro::Task<void> refreshTask(QPointer<NetworkMonitor> self);
    static QCoro::Task<void> fetchLocal(QPointer<NetworkMonitor> self);
    static QCoro::Task<void> fetchProxy(QPointer<NetworkMonitor> self);

    platform::NetworkPathSource& paths_;
    platform::WiFiNameSource& wifi_;
    NetworkProbes& probes_;
    QSettings& cache_;

    NetworkIdentity identity_;
    QString localIP_ = QStringLiteral("-");
    QString localCountry_;
    QString localCity_;
    QString proxyIP_ = QStringLiteral("-");
    QString proxyCountry_;
    QString proxyCity_;
    std::optional<int> internetDelay_;
    std::optional<int> routerDelay_;
    std::optional<int> dnsDelay_;

    std::optional<platform::NetworkPath> lastPath_;
    bool isMonitoring_ = false;
    bool hasRefreshed_ = false;
    bool isRefreshing_ = false;
};

} // namespace tarnwick::dashboard::overview
