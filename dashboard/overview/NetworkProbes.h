#pragma once
// The five measurements behind the network monitor: the direct and the proxied public address,
// and the delays to the internet, the local router and through the core's DNS resolver. None of
// them fails towards the caller: a failure is none.

#include "common/async/SerialWorker.h"
#include "common/geoip/GeoAnswer.h"
#include "dashboard/overview/NetworkProbeParsing.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace tarnwick::dashboard::overview {

class NetworkProbes {
public:
    virtual ~NetworkProbes() = default;
    virtual QCoro::Task<std::optional<PublicAddress>> fetchLocalIP() = 0;
    virtual QCoro::Task<std::optional<PublicAddress>> fetchProxyIP() = 0;
    virtual QCoro::Task<std::optional<int>> measureInternetDelay() = 0;
    virtual QCoro::Task<std::optional<int>> measureRouterDelay() = 0;
    virtual QCoro::Task<std::optional<int>> measureDNSDelay() = 0;
};

struct NetworkProbeSettings {
    // Base addresses: "/ip" (direct look-up), "/geoip" (proxy look-up), "/generate_204".
    QUrl ipLookupBase{QStringLiteral("https://api.ip.sb")};
    QUrl geoipBase{QStringLiteral("https://api.ip.sb")};
    QUrl connectivityBase{QStringLiteral("https://www.gstatic.com")};
    // The per-address service of the statistics ("<base>/geoip/<address>"): fills in the country
    // and city a direct answer lacks.
    QUrl addressLookupBase = geoip::defaultLookupBase();
    // Random labels of this domain are resolved through the core.
    QString dnsProbeDomain = QStringLiteral("example.com");
    QString pingPath = QStringLiteral("/usr/bin/ping");
    QString routeTablePath = QStringLiteral("/proc/net/route");
    QString coreSocketPath;
    std::chrono::milliseconds lookupTimeout{10000};
    std::chrono::milliseconds probeTimeout{5000};
    std::chrono::milliseconds pingLimit{5000};

    // The preferences' "networkMonitor.*" values, each replaced by its environment variable
    // (TARNWICK_IP_LOOKUP_URL, TARNWICK_GEOIP_URL, TARNWICK_CONNECTIVITY_URL,
    // TARNWICK_DNS_PROBE_DOMAIN, TARNWICK_PING_PATH) when set, and the tray app's "geoip.baseURL";
    // unusable values keep the defaults.
    static NetworkProbeSettings load(const QSettings& preferences, const QSettings& trayPreferences,
                                     QString coreSocketPath);
};

// Bounds of what the probes read from outside.
inline constexpr qint64 kLookupBodyLimit = 64 * 1024;
inline constexpr qsizetype kPingOutputLimit = 64 * 1024;
inline constexpr qsizetype kDnsReplyLimit = 4096;

// The DNS probe, blocking: one request over a new connection to the core's socket (whose server
// must be this user or root), its whole reply read within kDnsReplyLimit. None for a path too
// long, no core, a foreign server, a time-out or a reply that is not a complete 2xx.
std::optional<int> measureDnsDelayBlocking(QString socketPath, QString domain, int timeoutMs);
// The core's DNS query (common/coreapi) for "<label>.<domain>" in its bare form: Host and
// Connection only.
QByteArray dnsProbeRequest(const QString& label, const QString& domain);

class SystemNetworkProbes final : public NetworkProbes {
public:
    // The core's mixed port (GET /configs), none without a core or port.
    using MixedPortSource = std::function<QCoro::Task<std::optional<quint16>>()>;

    SystemNetworkProbes(NetworkProbeSettings settings, MixedPortSource mixedPort);
    ~SystemNetworkProbes() override;

    QCoro::Task<std::optional<PublicAddress>> fetchLocalIP() override;
    QCoro::Task<std::optional<PublicAddress>> fetchProxyIP() override;
    QCoro::Task<std::optional<int>> measureInternetDelay() override;
    QCoro::Task<std::optional<int>> measureRouterDelay() override;
    QCoro::Task<std::optional<int>> measureDNSDelay() override;

    const NetworkProbeSettings& settings() const { return settings_; }

private:
    QCoro::Task<std::optional<QByteArray>> get(QUrl url, std::optional<quint16> proxyPort);
    QCoro::Task<std::optional<int>> head(QUrl url);
    // Fills in the country and city of a public address from the per-address service.
    QCoro::Task<PublicAddress> completed(PublicAddress address);

    NetworkProbeSettings settings_;
    MixedPortSource mixedPort_;
    QNetworkAccessManager network_;
    std::unique_ptr<async::SerialWorker> dnsWorker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// base + path, keeping a path the base already has ("http://h/api" + "/ip" = "http://h/api/ip").
QUrl endpoint(const QUrl& base, const QString& path);

} // namespace tarnwick::dashboard::overview
