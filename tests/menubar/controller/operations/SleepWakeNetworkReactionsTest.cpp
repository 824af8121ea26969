// Wake-up and network reactions, driven through the app's observers over fake sources: the
// connection check, the refresh of connections and caches, the DNS re-hijack, and the core's
// automatic stop while the network is gone with everything the user chose brought back after.
#include "tests/menubar/controller/operations/OperationsFixture.h"

#include "menubar/controller/operations/ObserverSystemEvents.h"
#include "menubar/desktop/NetworkChangeObserver.h"
#include "menubar/desktop/SleepWakeObserver.h"
#include "platform/network/NetworkPathSource.h"
#include "platform/sleep/SleepWakeSource.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QJsonDocument>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

// Starting it does nothing, so no system service is involved; a wake happens when a test emits the
// signal itself.
class ManualSleepWake final : public platform::SleepWakeSource {
public:
    void start() override {}
};

class ManualPath final : public platform::NetworkPathSource {
public:
    void start() override {}
    // Interfaces are listed for a satisfied path and left out otherwise. The type stays wired
    // whatever the name, so between "eth0" and "wlan0" the name alone makes the difference the
    // observer has to notice.
    void report(platform::PathStatus status, const QString& interfaceName = "eth0") {
        platform::NetworkPath path;
        path.status = status;
        if (status == platform::PathStatus::satisfied)
            path.availableInterfaces = {{interfaceName, platform::InterfaceType::wiredEthernet}};
        Q_EMIT pathUpdated(path);
    }
};

// Tests emit on a fake source; the signal passes through the real observer and the system events
// object to the reactions, which act on the fixture's fake core, helper and desktop. The handlers
// run as coroutines, so tests wait for a log line, an event or a clock sleeper before they check
// results.
class Reactions : public OperationsTest {
protected:
    Reactions() {
        TempDir::writeFile(folder.runtimeConfigPath(), "mixed-port: 7894\n");
        // Registered the way the controller registers its reactions.
        controller::SleepWakeNetworkReactions* reactions = &ops->reactions;
        // The callbacks hold a plain pointer into the inherited operations object, which must stay
        // alive as long as the observers can still call them.
        systemEvents.setOnWake([reactions] { return reactions->handleWake(); });
        systemEvents.startWakeObserver();
        // The three network callbacks are set before the observer starts and before the baseline
        // path is reported, so no report can arrive without its handler.
        systemEvents.setOnNetworkChange([reactions] { return reactions->handleNetworkChange(); });
        systemEvents.setOnNetworkDisconnected([reactions] { return reactions->handleNetworkDisconnected(); });
        systemEvents.setOnNetworkRestored([reactions] { return reactions->handleNetworkRestored(); });
        systemEvents.startNetworkObserver();
        pathSource.report(platform::PathStatus::satisfied); // the first path only sets the baseline
    }

    // A core that answers on the configuration's socket, and a client for it.
    void runCore(QMap<QString, QString> environment = {}) {
        fakecore::FakeCoreOptions options;
        options.configText = "mixed-port: 0\n";
        options.environment = environment;
        core.start(options);
        coreRequestsBefore = core.requests().size(); // the launcher's own check
        // The configuration and the client below must name the same socket, or the check after a
        // wake and the requests that follow would not speak to the same core.
        givenConfiguration([&](profiles::ClashConfiguration& c) { c.socketPath = core.socketPath(); });
        fakeCore.client =
            std::make_shared<api::ClashAPIClient>(api::trayClientSettings(core.socketPath(), QString()));
    }
    // Method and target of each request since the core came up, in order of arrival, with the
    // launcher's own check cut off the front.
    QStringList coreTargets() const {
        QStringList out;
        for (const QJsonObject& r : core.requests().mid(coreRequestsBefore))
            out.append(r.value("method").toString() + " " + r.value("target").toString());
        return out;
    }
    QByteArray settingsFile() const { return TempDir::readFile(appSettings.filePath()); }

    void wake() { Q_EMIT sleepSource.didWake(); }

    ManualSleepWake sleepSource;
    ManualPath pathSource;
    // Declaration order counts here: the observers are built on the two sources above, and the
    // system events object on both observers. Members are destroyed in reverse, so each goes
    // before what it was built on.
    SleepWakeObserver sleepWake{sleepSource, [](auto, const auto&, const auto&) {}};
    NetworkChangeObserver network{pathSource, clock, [](auto, const auto&, const auto&) {}};
    controller::ObserverSystemEvents systemEvents{sleepWake, network};
    fakecore::FakeCoreProcess core{tmp.filePath("core")};
    qsizetype coreRequestsBefore = 0;
};

TEST_F(Reactions, AWakeWhileWaitingForTheNetworkOnlyLogs) {
    fakeCore.waiting = true;
    wake();
    ASSERT_TRUE(waitUntil(
        [&] { return log.contains("<DEBUG> [App] Skipping wake handling, waiting for network restore"); }));
    EXPECT_TRUE(log.contains("<DEBUG> [App] System wake"));
    // No sleeper on the clock means that the pause before a wake's refresh was not even begun.
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(helperRequests().isEmpty());
}

TEST_F(Reactions, AWakeWithACoreThatAnswersRefreshesConnectionsCachesAndTheProxy) {
    runCore();
    given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    // Both flags are set so that the helper counts as in use before its status is refreshed as
    // well as after.
    fakeHelper.inUse = fakeHelper.afterRefresh = true;
    wake();
    // The pause has to be registered before the clock moves. Advancing too early would not count
    // towards it, and the 1999 + 1 ms below would no longer end it.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(1999ms);
    EXPECT_TRUE(helperRequests().isEmpty()); // still pausing
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return log.contains("<DEBUG> [App] Network state refreshed"); }));
    // The order matters: the core must answer the version request first, then its connections are
    // dropped, and the fake-IP cache is flushed last.
    EXPECT_EQ(coreTargets(),
              QStringList({"GET /version", "DELETE /connections", "POST /cache/fakeip/flush"}));
    EXPECT_EQ(coreState().version, "v1.19.2");
    EXPECT_TRUE(coreState().kernelEnabled);
    EXPECT_EQ(helperRequests("setSystemProxy").size(), 1);
    EXPECT_EQ(helperRequests("setSystemProxy").first().value("port").toInt(), 7894);
    EXPECT_EQ(helperRequests("flushDNSCache").size(), 1);
}

TEST_F(Reactions, AWakeThatFindsTheSocketGoneReconnects) {
    given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
    given(&controller::CoreRunState::kernelEnabled, true);
    // No core listens on this path, so the check after the wake fails although the state still
    // says connected.
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.socketPath = tmp.filePath("gone.sock"); });
    fakeCore.client =
        std::make_shared<api::ClashAPIClient>(api::trayClientSettings(config().socketPath, QString()));
    // The reconnect must not succeed in the fake, so that the state checked below is the one the
    // lost connection left.
    fakeCore.connectAfterConnect = false;
    wake();
    ASSERT_TRUE(advanceUntil(clock, [&] { return count("connectToKernel") == 1; }));
    EXPECT_FALSE(coreState().kernelEnabled);
    // The first status published is the loss itself, so the interface shows the core as gone
    // before any outcome of the reconnect.
    EXPECT_EQ(fakeCore.statusHistory.first(), "disconnected");
    EXPECT_TRUE(log.contains("<WARN> [Kernel] Connection lost after wake"));
    EXPECT_FALSE(log.contains("<DEBUG> [App] Network state refreshed"));
}

TEST_F(Reactions, AWakeWhileNotConnectedWithACoreThatAnswersNowConnects) {
    runCore();
    wake();
    ASSERT_TRUE(advanceUntil(clock, [&] { return log.contains("<DEBUG> [App] Network state refreshed"); }));
    EXPECT_EQ(coreState().connectionStatus, api::ConnectionStatus::connected());
    // The answered check is enough to mark the core as connected; the full connect sequence is not
    // run for it.
    EXPECT_EQ(count("connectToKernel"), 0);
    EXPECT_TRUE(helperRequests().isEmpty()); // proxy off, no helper in use
}

TEST_F(Reactions, ANetworkChangeWhileNotConnectedDoesNothingAtAll) {
    // Differs from the baseline's "eth0", so this is a real interface change and not a repeat that
    // would be ignored anyway.
    pathSource.report(platform::PathStatus::satisfied, "wlan0");
    // Runs out the observer's debounce; before that, the missing log line and events would prove
    // nothing.
    ASSERT_TRUE(advanceUntil(clock, [&] { return clock.sleeperCount() == 0; }));
    EXPECT_TRUE(log.matching("Network interface changed").isEmpty());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(Reactions, ANetworkChangeReappliesTheDnsHijackOfAManagedEnhancedMode) {
    runCore();
    AppSettings saved;
    // Both flags are needed for the re-hijack; the next test leaves out the managed one and
    // expects no DNS request.
    saved.enhancedMode.managed = saved.enhancedMode.enabled = true;
    appSettings.save(saved);
    fakeHelper.inUse = true;
    given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
    pathSource.report(platform::PathStatus::satisfied, "wlan0");
    ASSERT_TRUE(advanceUntil(clock, [&] { return log.contains("<DEBUG> [App] Network state refreshed"); }));
    EXPECT_TRUE(log.contains("<DEBUG> [Network] Network interface changed"));
    // Command and address of every helper request in order. A request without an address yields an
    // empty string, hence the blank at the end of the flush entries.
    QStringList dns;
    for (const QJsonObject& r : helperRequests())
        dns.append(r.value("command").toString() + " " + r.value("dns").toString());
    EXPECT_EQ(dns, QStringList({"setSystemDNS 198.18.0.1", "setSystemDNS 223.6.6.6", "flushDNSCache ",
                                "flushDNSCache "}));
    EXPECT_TRUE(
        log.contains("<DEBUG> [DNS] DNS hijack reapplied: DNS hijacked to 223.6.6.6, 1 services updated"));
}

TEST_F(Reactions, ANetworkChangeWithAnUnmanagedEnhancedModeSendsNoDns) {
    runCore();
    AppSettings saved;
    saved.enhancedMode.enabled = true;
    appSettings.save(saved);
    fakeHelper.inUse = true;
    given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
    pathSource.report(platform::PathStatus::satisfied, "wlan0");
    // The refresh is logged after any re-hijack would have been sent, so waiting for it makes the
    // empty DNS list below meaningful.
    ASSERT_TRUE(advanceUntil(clock, [&] { return log.contains("<DEBUG> [App] Network state refreshed"); }));
    EXPECT_TRUE(helperRequests("setSystemDNS").isEmpty());
}

TEST_F(Reactions, AFailedConnectionDropSkipsTheCacheFlush) {
    // Makes the fake core answer the connections request with status 500 while its other targets
    // work as usual.
    runCore({{"FAKECORE_STATUS", "/connections=500"}});
    given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
    // Called directly, without a wake or a path change, so there is no pause or debounce to run
    // out and no version request among the targets.
    runTask(ops->reactions.refreshNetworkState());
    EXPECT_EQ(coreTargets(), QStringList({"DELETE /connections"}));
    EXPECT_EQ(
        log.matching("<WARN> [App] Network state refresh failed: Internal Server Error (HTTP 500)").size(),
        1);
}

TEST_F(Reactions, ANetworkLossWithoutTheAutomaticStopChangesNothing) {
    fakeCore.running = true;
    pathSource.report(platform::PathStatus::unsatisfied);
    // Gives queued handlers a turn, so that a stop started by mistake would show in the checks
    // below.
    QCoreApplication::processEvents();
    ASSERT_TRUE(advanceUntil(clock, [&] { return clock.sleeperCount() == 0; }));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(fakeCore.waitsForNetwork());
}

// The network lost while a start is under way (no core process yet): the start is let end, then
// its core is stopped and waits for the network, as the setting says.
TEST_F(Reactions, ANetworkLossDuringAStartStopsItsCoreOnceItIsUp) {
    AppSettings saved;
    saved.autoStopKernelOnDisconnect = true;
    appSettings.save(saved);
    // A launch under way without a running core: the stop has nothing to act on yet and must wait
    // for the launch to end.
    fakeCore.launching = true;

    pathSource.report(platform::PathStatus::unsatisfied);
    ASSERT_TRUE(
        waitUntil([&] { return log.contains("<INFO> [Network] Network disconnected, stopping kernel"); }));
    // The mark is set before the core is stopped, so that a wake or a network return during the
    // launch already finds it.
    EXPECT_TRUE(fakeCore.waitsForNetwork());
    EXPECT_FALSE(events.join(',').contains("stopCoreProcess"));

    // Set before the launch ends, as the waiting handler goes on from there and has to find a core
    // to stop.
    fakeCore.running = true;
    fakeCore.endLaunch();
    ASSERT_TRUE(waitUntil([&] { return events.join(',').contains("stopCoreProcess"); }));
    EXPECT_FALSE(fakeCore.isCoreRunning());
    EXPECT_TRUE(fakeCore.waitsForNetwork());
    // The path change's debounce ends too, so that nothing waits on the clock past the test.
    ASSERT_TRUE(advanceUntil(clock, [&] { return clock.sleeperCount() == 0; }));
}

// The whole round trip: the network goes, the core is stopped with the proxy and the enhanced mode
// switched off for the time being; the network comes back, and after two seconds everything the
// user had chosen is back, while "app-settings.json" never changed.
TEST_F(Reactions, ANetworkLossStopsTheCoreAndItsReturnBringsBackWhatTheUserChose) {
    AppSettings saved;
    saved.autoStopKernelOnDisconnect = true;
    saved.systemProxyEnabled = true;
    saved.enhancedMode.managed = saved.enhancedMode.enabled = true;
    appSettings.save(saved);
    // Compared byte for byte after the loss and again after the return, so a saved "off" would
    // show even if the return put it right later.
    const QByteArray savedFile = settingsFile();
    fakeCore.running = true;
    given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
    given(&controller::CoreRunState::kernelEnabled, true);
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    given(&controller::EnhancedModeState::enhancedModeEnabled, true);
    // The enhanced mode settings held in memory start out equal to the saved ones. The automatic
    // stop turns off the copy in memory alone, which is how the file can stay the same.
    enhancedModeSettings = saved.enhancedMode;
    fakeHelper.inUse = fakeHelper.afterRefresh = true;
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = "p.yaml"; });
    writeProfile("p.yaml");
    // The desktop shows this app's proxy: only such a one is switched off unasked.
    TempDir::writeFile(folder.runtimeConfigPath(), "mixed-port: 7890\n");
    // The tool's notation puts strings in quotes and leaves numbers bare. Host and port must match
    // the loopback address and the 7890 written above, or the proxy would count as someone else's
    // and be left on.
    gsettings.setValue("org.gnome.system.proxy", "mode", "'manual'");
    gsettings.setValue("org.gnome.system.proxy.http", "host", "'127.0.0.1'");
    gsettings.setValue("org.gnome.system.proxy.http", "port", "7890");
    // The helper switches the desktop's proxy as the real one does: the read-back after each
    // change (on a worker, it may come before or after the checks below) finds what was set.
    onHelperRequest([this](const QJsonObject& request) {
        if (request.value("command").toString() == "setSystemProxy")
            gsettings.setValue("org.gnome.system.proxy", "mode",
                               request.value("enabled").toBool() ? "'manual'" : "'none'");
    });

    pathSource.report(platform::PathStatus::unsatisfied);
    // Two things are waited for, as the proxy's switch-off runs on its own and may end before or
    // after the menu update that closes the stop.
    ASSERT_TRUE(waitUntil([&] { return count("menu") == 1 && !proxyState().isUpdatingSystemProxy; }));
    EXPECT_TRUE(log.contains("<INFO> [Network] Network disconnected, stopping kernel"));
    EXPECT_TRUE(fakeCore.waitsForNetwork());
    // What was on is remembered here before it is switched off; the published state says "off"
    // from now on and could not tell the return what to bring back.
    EXPECT_TRUE(fakeCore.kept.systemProxyOn);
    EXPECT_TRUE(fakeCore.kept.enhancedModeOn);
    EXPECT_FALSE(proxyState().systemProxyEnabled);
    EXPECT_FALSE(enhancedState().enhancedModeEnabled);
    EXPECT_FALSE(enhancedModeSettings.enabled);
    EXPECT_EQ(coreState().connectionStatus, api::ConnectionStatus::disconnected());
    EXPECT_FALSE(coreState().kernelEnabled);
    // The whole list is compared: one stop and one menu update, and no refresh of the helper's
    // status or notice to the user in between.
    EXPECT_EQ(events,
              QStringList({"sync(force)",
                           "stopCoreProcess: Tarnwick needs administrator rights to turn enhanced mode off",
                           "menu"}));
    ASSERT_TRUE(waitUntil([&] { return helperRequests("setSystemDNS").size() == 1; }));
    EXPECT_EQ(helperRequests("setSystemDNS").first().value("enabled").toBool(), false);
    EXPECT_EQ(helperRequests("setSystemProxy").first().value("enabled").toBool(), false);
    EXPECT_EQ(settingsFile(), savedFile);

    // A wake meanwhile waits for the network.
    wake();
    ASSERT_TRUE(waitUntil(
        [&] { return log.contains("<DEBUG> [App] Skipping wake handling, waiting for network restore"); }));

    // Emptied so that the exact list checked after the restart holds the return's events alone.
    events.clear();
    pathSource.report(platform::PathStatus::satisfied);
    ASSERT_TRUE(waitUntil(
        [&] { return log.contains("<INFO> [Network] Network restored, restarting kernel in 2s"); }));
    EXPECT_FALSE(fakeCore.waitsForNetwork()); // taken before the pause
    // The clock has not moved since the restart was announced, so nothing may have been started
    // yet.
    EXPECT_TRUE(events.isEmpty());
    clock.advance(2000ms);
    ASSERT_TRUE(
        waitUntil([&] { return log.contains("<INFO> [Network] Kernel restarted after network restore"); }));
    EXPECT_EQ(events, QStringList({"sync(force)", "startKernel", "menu"}));
    EXPECT_TRUE(enhancedState().enhancedModeEnabled);
    EXPECT_TRUE(enhancedModeSettings.enabled);
    // The remembered choices are used up by the restart; left set, they could switch things on
    // again at a later return, against what the user chose meanwhile.
    EXPECT_FALSE(fakeCore.kept.systemProxyOn);
    EXPECT_FALSE(fakeCore.kept.enhancedModeOn);
    // The requests count from the start of the test: one switch-off at the loss plus one switch-on
    // at the return makes two of each kind.
    ASSERT_TRUE(waitUntil([&] {
        return helperRequests("setSystemProxy").size() == 2 && helperRequests("setSystemDNS").size() == 2 &&
               !proxyState().isUpdatingSystemProxy;
    }));
    EXPECT_TRUE(helperRequests("setSystemProxy").last().value("enabled").toBool());
    EXPECT_TRUE(helperRequests("setSystemDNS").last().value("enabled").toBool());
    EXPECT_TRUE(systemProxyHistory.contains(true));
    EXPECT_EQ(settingsFile(), savedFile);
}

// The return acts on the mark left by an automatic stop. That setting was not turned on here, so
// there is no mark, and a network that comes back starts nothing.
TEST_F(Reactions, ANetworkReturnWithoutAStopDoesNothing) {
    pathSource.report(platform::PathStatus::unsatisfied);
    pathSource.report(platform::PathStatus::satisfied);
    ASSERT_TRUE(advanceUntil(clock, [&] { return clock.sleeperCount() == 0; }));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(log.matching("Network restored").isEmpty());
}

TEST_F(Reactions, AFailedStopIsLoggedAndTheStateStillGoesDown) {
    AppSettings saved;
    saved.autoStopKernelOnDisconnect = true;
    appSettings.save(saved);
    fakeCore.running = true;
    fakeCore.stopFails = true;
    given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
    // The reaction is run directly and to its end, so the state can be read at once without a
    // debounce in between.
    runTask(ops->reactions.handleNetworkDisconnected());
    EXPECT_EQ(coreState().connectionStatus, api::ConnectionStatus::disconnected());
    // Matched up to the colon: the reason that follows comes from the fake's failure and is not
    // fixed here.
    EXPECT_EQ(log.matching("<WARN> [Network] Kernel stop after disconnect failed: ").size(), 1);
}

} // namespace
