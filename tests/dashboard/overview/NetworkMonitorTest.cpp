/*
 * Checks how the monitor turns network paths and probe results into the figures it shows, with
 * hand-driven fakes for the Wi-Fi name, the path source and the probes. Starting the monitor
 * starts the path source and one refresh; the refresh gathers addresses and delays, while a path
 * update touches just the network's kind and name. The fake look-ups sleep on a manual clock, so a
 * test can stop in the middle of a refresh. The last test uses the real probes against a silent
 * local server and so needs the event loop and real time.
 */
#include "dashboard/overview/NetworkMonitor.h"

#include "common/async/Clock.h"
#include "tests/dashboard/overview/LookupServer.h"
#include "tests/support/TempDir.h"

#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard::overview;
using platform::InterfaceType;
using platform::NetworkPath;
using platform::PathStatus;

namespace {

using namespace std::chrono_literals;

class FixedWiFiName final : public platform::WiFiNameSource {
public:
    std::optional<QString> ssid;
    int asked = 0;
    std::optional<QString> currentSsid() override {
        ++asked;
        return ssid;
    }
};

// Starting is merely counted; a path reaches the monitor when the test calls deliver().
class ManualPaths final : public platform::NetworkPathSource {
public:
    int starts = 0;
    void start() override { ++starts; }
    void deliver(const NetworkPath& path) { Q_EMIT pathUpdated(path); }
};

// Answers after `delay` on the test's clock.
class FakeProbes final : public NetworkProbes {
public:
    explicit FakeProbes(async::ManualClock& clock)
        : clock_(clock) {}
    std::optional<PublicAddress> local;
    std::optional<PublicAddress> proxy;
    std::optional<int> internet, router, dns;
    // Holds back the two address look-ups alone; the three delay probes answer at once. With zero,
    // a whole refresh ends inside the call that starts it.
    std::chrono::milliseconds delay{0};
    int localCalls = 0;

    QCoro::Task<std::optional<PublicAddress>> fetchLocalIP() override {
        // Counted before the wait, so a refresh shows here as soon as it has begun.
        ++localCalls;
        co_await clock_.sleepFor(delay);
        co_return std::optional<PublicAddress>(local); // a copy: co_return moves from lvalues
    }
    QCoro::Task<std::optional<PublicAddress>> fetchProxyIP() override {
        co_await clock_.sleepFor(delay);
        co_return std::optional<PublicAddress>(proxy);
    }
    QCoro::Task<std::optional<int>> measureInternetDelay() override {
        co_return std::optional<int>(internet);
    }
    QCoro::Task<std::optional<int>> measureRouterDelay() override { co_return std::optional<int>(router); }
    QCoro::Task<std::optional<int>> measureDNSDelay() override { co_return std::optional<int>(dns); }

private:
    async::ManualClock& clock_;
};

// Interfaces keep the order given and are named if0, if1 and so on.
NetworkPath pathOf(std::initializer_list<InterfaceType> types, PathStatus status = PathStatus::satisfied) {
    NetworkPath path;
    path.status = status;
    int n = 0;
    for (InterfaceType type : types)
        path.availableInterfaces.append({QStringLiteral("if%1").arg(n++), type});
    return path;
}

TEST(NetworkClassification, WiFiBeforeWiredThenTheGenericNames) {
    FixedWiFiName wifi;
    wifi.ssid = QStringLiteral("Café 5G");
    EXPECT_EQ(classifyNetworkPath(pathOf({InterfaceType::wifi}), wifi),
              (NetworkIdentity{NetworkType::wifi, QStringLiteral("Café 5G")}));
    // The wired interface comes first in the list, yet Wi-Fi is chosen: the kind decides, not the
    // position.
    EXPECT_EQ(classifyNetworkPath(pathOf({InterfaceType::wiredEthernet, InterfaceType::wifi}), wifi).type,
              NetworkType::wifi);
    wifi.ssid.reset();
    EXPECT_EQ(classifyNetworkPath(pathOf({InterfaceType::wifi}), wifi).name, QStringLiteral("Wi-Fi"));
    EXPECT_EQ(classifyNetworkPath(pathOf({InterfaceType::wiredEthernet}), wifi),
              (NetworkIdentity{NetworkType::ethernet, QStringLiteral("Ethernet")}));
    EXPECT_EQ(classifyNetworkPath(pathOf({InterfaceType::other}), wifi),
              (NetworkIdentity{NetworkType::unknown, QStringLiteral("Network")}));
    EXPECT_EQ(classifyNetworkPath(pathOf({}, PathStatus::unsatisfied), wifi),
              (NetworkIdentity{NetworkType::unknown, QStringLiteral("-")}));
}

TEST(NetworkClassification, SsidBytesBecomeText) {
    EXPECT_EQ(platform::ssidText(QByteArray("Caf\xc3\xa9 5G")), QStringLiteral("Café 5G"));
    // A lone E9 byte is not valid UTF-8, so the bytes are read as Latin-1, where E9 is é.
    EXPECT_EQ(platform::ssidText(QByteArray("Caf\xe9")), QStringLiteral("Café"));
    EXPECT_EQ(platform::ssidText(QByteArray()), std::nullopt);
}

class Monitor : public ::testing::Test {
protected:
    // Members are built in the order declared below, which matters here: the directory before the
    // settings file inside it, the clock before the probes that refer to it.
    Monitor()
        : settings(dir.filePath("conf/dashboard.conf"), QSettings::IniFormat)
        , probes(clock) {}

    std::unique_ptr<NetworkMonitor> make() {
        return std::make_unique<NetworkMonitor>(paths, wifi, probes, settings);
    }

    test::TempDir dir;
    QSettings settings;
    async::ManualClock clock;
    ManualPaths paths;
    FixedWiFiName wifi;
    FakeProbes probes;
};

TEST_F(Monitor, ASecondStartNeitherRestartsThePathsNorRefreshesAgain) {
    auto monitor = make();
    EXPECT_EQ(probes.localCalls, 0);
    monitor->startMonitoring();
    monitor->startMonitoring();
    EXPECT_EQ(paths.starts, 1);
    // With a zero delay the first refresh is over by the second start. A count of one therefore
    // shows that the second start asked for nothing, not that a running refresh swallowed its
    // request.
    EXPECT_EQ(probes.localCalls, 1);
}

TEST_F(Monitor, ARefreshWhileOneRunsIsDroppedAndTheDelaysArriveTogether) {
    probes.delay = 1s;
    probes.internet = 12;
    probes.router = 3;
    probes.dns = 7;
    auto monitor = make();
    monitor->startMonitoring();
    EXPECT_TRUE(monitor->isRefreshing());
    monitor->refresh();
    EXPECT_EQ(probes.localCalls, 1);
    // The figure is held back although its probe needs no clock: delays are shown when the address
    // look-ups are done too.
    EXPECT_EQ(monitor->internetDelay(), std::nullopt);
    QSignalSpy finished(monitor.get(), &NetworkMonitor::refreshFinished);
    // Both look-ups end within this one second, so they run side by side; one after the other they
    // would need two.
    clock.advance(1s);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(monitor->isRefreshing());
    EXPECT_EQ(monitor->internetDelay(), 12);
    EXPECT_EQ(monitor->routerDelay(), 3);
    EXPECT_EQ(monitor->dnsDelay(), 7);

    // A failed probe replaces the earlier figure.
    probes.router.reset();
    monitor->refresh();
    clock.advance(1s);
    EXPECT_EQ(probes.localCalls, 2);
    EXPECT_EQ(monitor->routerDelay(), std::nullopt);
}

TEST_F(Monitor, TheDirectAddressIsPublishedCachedPrivatelyAndReadBack) {
    probes.local = PublicAddress{"203.0.113.7", "JP", "Tokyo"};
    probes.proxy = PublicAddress{"198.51.100.2", "US", ""};
    auto monitor = make();
    EXPECT_EQ(monitor->localIP(), "-");
    QSignalSpy local(monitor.get(), &NetworkMonitor::localAddressChanged);
    monitor->startMonitoring();
    EXPECT_EQ(local.size(), 1);
    EXPECT_EQ(monitor->localCity(), "Tokyo");
    EXPECT_EQ(monitor->proxyIP(), "198.51.100.2");
    EXPECT_EQ(settings.value("networkMonitor.localIP").toString(), "203.0.113.7");
    EXPECT_EQ(settings.value("networkMonitor.localCountry").toString(), "JP");
    EXPECT_EQ(settings.value("networkMonitor.localCity").toString(), "Tokyo");
    const auto modeBits = [](const QString& path) {
        // The mask drops the bits Qt reports for the current user and keeps those of owner, group
        // and others. Equality with owner bits alone then means that group and others have no
        // access.
        return QFileInfo(path).permissions() & QFileDevice::Permissions(0x7077);
    };
    EXPECT_EQ(modeBits(settings.fileName()), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(modeBits(dir.filePath("conf")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A new monitor shows the cached address at once and keeps it when the look-up fails.
    probes.local.reset();
    auto again = make();
    EXPECT_EQ(again->localIP(), "203.0.113.7");
    EXPECT_EQ(again->localCountry(), "JP");
    again->startMonitoring();
    EXPECT_EQ(again->localIP(), "203.0.113.7");
    // The proxy look-up still answers, and the failed direct one does not hold its result back.
    EXPECT_EQ(again->proxyIP(), "198.51.100.2");
}

TEST_F(Monitor, PathUpdatesChangeOnlyTheNetworksKindAndName) {
    probes.local = PublicAddress{"203.0.113.7", "", ""};
    probes.router = 4;
    auto monitor = make();
    monitor->startMonitoring();
    wifi.ssid = QStringLiteral("Café 5G");
    paths.deliver(pathOf({InterfaceType::wifi}));
    EXPECT_EQ(monitor->networkType(), NetworkType::wifi);
    EXPECT_EQ(monitor->networkName(), QStringLiteral("Café 5G"));
    // A different address is ready now, so a refresh set off by the path update would show in
    // localIP() as well as in localCalls.
    probes.local = PublicAddress{"192.0.2.1", "", ""};
    paths.deliver(pathOf({InterfaceType::wiredEthernet}));
    EXPECT_EQ(monitor->networkName(), "Ethernet");
    EXPECT_EQ(monitor->localIP(), "203.0.113.7");
    EXPECT_EQ(monitor->routerDelay(), 4);
    EXPECT_EQ(probes.localCalls, 1);
}

TEST(MonitorOverRealLookups, ASilentServerEndsTheRefreshAtTheTimeOutAndTheNextOneRuns) {
    test::TempDir dir;
    QSettings settings(dir.filePath("d.conf"), QSettings::IniFormat);
    test::LookupServer server;
    server.setSilent(true);
    NetworkProbeSettings probeSettings;
    probeSettings.ipLookupBase = probeSettings.geoipBase = probeSettings.connectivityBase =
        QUrl(server.base());
    probeSettings.lookupTimeout = probeSettings.probeTimeout = 300ms;
    // Neither path exists, so the router and DNS probes have nothing to ask, and the time-outs of
    // the web requests decide when the refresh ends.
    probeSettings.routeTablePath = dir.filePath("no-route");
    probeSettings.coreSocketPath = dir.filePath("no.sock");
    SystemNetworkProbes probes(probeSettings, {});
    ManualPaths paths;
    FixedWiFiName wifi;
    NetworkMonitor monitor(paths, wifi, probes, settings);
    QSignalSpy finished(&monitor, &NetworkMonitor::refreshFinished);
    monitor.startMonitoring();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(monitor.isRefreshing());
    EXPECT_EQ(monitor.localIP(), "-");
    // The count before the second refresh; a higher one afterwards proves that the time-out left
    // the monitor able to ask again.
    const qsizetype asked = server.requests().size();
    monitor.refresh();
    EXPECT_TRUE(monitor.isRefreshing());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_GT(server.requests().size(), asked);
}

} // namespace
