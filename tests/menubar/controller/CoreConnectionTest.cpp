// Starting, connecting, restarting and stopping against a scripted core (or none): outcomes,
// status texts, log lines and announcements, without a real core process.
#include "common/coreapi/ClashAPIError.h"
#include "common/i18n/Localization.h"
#include "common/paths/AppPaths.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/AlertTexts.h"
#include "menubar/core/KernelError.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::controller;
using namespace std::chrono_literals;
using tarnwick::test::ChangeCount;
using tarnwick::test::ControllerHarness;
using tarnwick::test::CoreStandIn;
using tarnwick::test::LogCapture;
using tarnwick::test::runTask;
using tarnwick::test::runWithClock;
using tarnwick::test::TempDir;
using tarnwick::test::waitUntil;

namespace {

using BusWatch = tarnwick::test::OwnBusPosts;

class CoreConnection : public ::testing::Test {
protected:
    // The controller exists before the test body runs. A test that changes the stored selection,
    // the socket check or the validator therefore makes a second controller afterwards and works
    // with that one.
    CoreConnection() { controller = h.makeController(); }

    // ASSERT_TRUE returns from this helper only: if listening fails the test is marked as failed,
    // but its body still runs on.
    void listen() { ASSERT_TRUE(core.listen()); }

    async::ManualClock clock;
    ControllerHarness h{&clock};
    CoreStandIn core{paths::coreSocketPath()};
    std::unique_ptr<ClashController> controller;
};

TEST_F(CoreConnection, ASuccessfulCheckTakesOverTheCoresSettingsAndAnnouncesTheStart) {
    listen();
    core.setReply("GET", "/version", {200, R"({"meta":true,"version":"v1.19.2"})"});
    // The capital letter is the point here: "global" in lower case is taken as the global mode,
    // "Global" is not. The settings are no condition for connecting, as tests that script only
    // "/version" end up connected too.
    core.setReply("GET", "/configs", {200, R"({"mode":"Global","log-level":"debug"})"});
    BusWatch watch;
    // Counting begins before the connection does, so the step to connecting is counted as well as
    // the result.
    ChangeCount statuses(controller->state(), &CoreRunState::connectionStatus);
    runWithClock(controller->coreSupervisor().connectToCore(), clock);
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_EQ(statuses.count(), 2); // connecting, then connected
    EXPECT_TRUE(controller->state().core().kernelEnabled);
    EXPECT_EQ(controller->state().core().version, QString("v1.19.2"));
    EXPECT_EQ(controller->state().core().kernelLogLevel, "debug");
    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::rule); // an unknown spelling counts as rule
    EXPECT_EQ(h.statistics.calls, QStringList({"startTrafficStatistics", "startGeoLocation"}));
    // The announcement may arrive after the task has ended, so it is waited for instead of being
    // read at once.
    ASSERT_TRUE(waitUntil([&] { return watch.count(notification::kernelDidStart) == 1; }, 5s));
}

TEST_F(CoreConnection, WithoutAStatisticsDatabaseNoLocationLookupsStart) {
    listen();
    core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
    h.statistics.databaseOpen = false;
    runWithClock(controller->coreSupervisor().connectToCore(), clock);
    // The whole list is compared, so a startGeoLocation call would fail the test: the location
    // service depends on the open database, the traffic statistics do not.
    EXPECT_EQ(h.statistics.calls, QStringList{"startTrafficStatistics"});
}

// The core's start does not wait for the statistics service, whose start waits out another
// program's lock on its file: the location service follows the statistics in the background.
TEST_F(CoreConnection, AStatisticsStartThatWaitsDoesNotHoldTheCoresStart) {
    listen();
    core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
    // The statistics start stays pending until releaseStart(), which separates what the connection
    // waits for from what follows in the background.
    h.statistics.holdStart = true;
    runWithClock(controller->coreSupervisor().connectToCore(), clock);
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    // The connection is already reported while only the first call has been made; the location
    // service has to wait for the statistics start to finish.
    EXPECT_EQ(h.statistics.calls, QStringList{"startTrafficStatistics"});
    h.statistics.releaseStart();
    // The second call comes from background work that no task here awaits, so the test polls for
    // it.
    ASSERT_TRUE(waitUntil([&] { return h.statistics.calls.size() == 2; }, 5s));
    EXPECT_EQ(h.statistics.calls, QStringList({"startTrafficStatistics", "startGeoLocation"}));
}

TEST_F(CoreConnection, ACoreAnsweringWithAnHttpErrorShowsItsDescription) {
    listen();
    core.setReply("GET", "/version", {502, R"({"message":"bad gateway"})"});
    LogCapture log;
    runWithClock(controller->coreSupervisor().connectToCore(), clock);
    // An HTTP error is not final at first: "/version" is asked three times before the error is
    // shown. The log below still gets one line for the whole attempt, not one for each try.
    EXPECT_EQ(core.count("GET", "/version"), 3);
    // The text is built from the status code and the "message" field of the body, so the user
    // reads "bad gateway" and not the raw JSON.
    EXPECT_EQ(controller->state().core().connectionStatus,
              api::ConnectionStatus::error(api::ClashAPIError::httpError(502, {}, "bad gateway").text()));
    EXPECT_EQ(log.matching("<ERROR> [Kernel] Connection failed: httpError(502").size(), 1);
}

TEST_F(CoreConnection, AVersionReplyWithoutVersionIsADisconnectionThatKeepsTheCoreOn) {
    listen();
    core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
    runWithClock(controller->coreSupervisor().connectToCore(), clock);
    ASSERT_TRUE(controller->state().core().kernelEnabled);
    // The reply is a valid 200 but lacks the one field that a connection needs.
    core.setReply("GET", "/version", {200, R"({"meta":true})"});
    runWithClock(controller->coreSupervisor().connectToCore(), clock);
    // One request from the first connection plus three from the second: a reply without a version
    // is retried just as an HTTP error is.
    EXPECT_EQ(core.count("GET", "/version"), 4);
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::disconnected());
    // The core did answer, so it still counts as running although the status says disconnected.
    // Compare the test without a socket, where the flag goes off.
    EXPECT_TRUE(controller->state().core().kernelEnabled);
}

// The check after a wake or a network change reads "/version" by the same rule as a connection.
TEST_F(CoreConnection, ACheckOfTheConnectionFollowsTheAnswerAsAConnectionDoes) {
    // One round of the table: the reply that the check gets after a good connection, and the
    // status and enabled flag expected from it. With listening false the socket file is removed,
    // and the reply is not reached.
    struct Case {
        const char* name;
        bool listening;
        CoreStandIn::Reply version;
        api::ConnectionStatus status;
        bool enabled;
    };
    const Case cases[] = {
        {"answers", true, {200, R"({"version":"v2"})"}, api::ConnectionStatus::connected(), true},
        {"HTTP error keeps the core on",
         true,
         {500, {}},
         api::ConnectionStatus::error(api::ClashAPIError::httpError(500).text()),
         true},
        {"no socket", false, {200, {}}, api::ConnectionStatus::disconnected(), false},
    };
    listen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round connects afresh with "v1", so an error left by the round before cannot pass
        // for this round's result.
        core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
        runWithClock(controller->coreSupervisor().connectToCore(), clock);
        ASSERT_TRUE(controller->state().core().kernelEnabled);
        if (!c.listening)
            QFile::remove(core.socketPath()); // last: the socket does not come back
        core.setReply("GET", "/version", c.version);
        // Only the check runs between the good connection and the expectations, so a changed
        // status or flag is its doing.
        runWithClock(controller->coreSupervisor().verifyConnection(), clock);
        EXPECT_EQ(controller->state().core().connectionStatus, c.status);
        EXPECT_EQ(controller->state().core().kernelEnabled, c.enabled);
        // Just the first case gets here. Its "v2" differs from the "v1" of the connection, which
        // shows that the check also takes over the version and not merely the status.
        if (c.enabled && isConnected(c.status)) {
            EXPECT_EQ(controller->state().core().version, QString("v2"));
        }
    }
}

// listen() is left out on purpose, so there is no socket to find.
TEST_F(CoreConnection, ASocketThatNeverAppearsIsGivenUpAsDisconnected) {
    LogCapture log;
    runWithClock(controller->coreSupervisor().connectToCore(), clock);
    // Running out of time for the socket is only a warning; the attempt goes on to fail with an
    // error line of its own, so both lines are expected once.
    EXPECT_EQ(log.matching("<WARN> [Kernel] Socket not created after 5s").size(), 1);
    const QStringList failed = log.matching("<ERROR> [Kernel] Connection failed: ");
    ASSERT_EQ(failed.size(), 1);
    // Either kind of error will do. The test fixes that the failure is logged once, not which of
    // the two it is.
    EXPECT_TRUE(failed.first().contains("socketError") || failed.first().contains("connectionFailed"));
    // With nobody answering, the status is plain disconnected and the core counts as off, whereas
    // an HTTP error shows its text and leaves the core on.
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::disconnected());
    EXPECT_FALSE(controller->state().core().kernelEnabled);
}

TEST_F(CoreConnection, AMissingCoreIsReportedAndTheShellIsTold) {
    // The spy sees every post on the bus, not one chosen name, so the count of one below also
    // rules out a start being announced.
    QSignalSpy posted(&h.bus, &bus::NotificationBus::posted);
    LogCapture log;
    runWithClock(controller->coreSupervisor().startCore(), clock);
    EXPECT_EQ(controller->state().core().connectionStatus,
              api::ConnectionStatus::error(i18n::localized("kernel.not_installed")));
    EXPECT_FALSE(controller->state().core().kernelEnabled);
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.first().at(0).toString(), notification::kernelNotInstalled);
    EXPECT_EQ(log.matching("<WARN> [Kernel] Mihomo not installed, path: " + h.folder.corePath()).size(), 1);
}

TEST_F(CoreConnection, ARecordedCoreThatAnswersIsAdoptedAndOverlappingStartsJoin) {
    h.installFakeCore(); // only its presence matters: nothing is launched
    listen();
    core.setReply("GET", "/version", {200, R"({"version":"v1.19.2"})"});
    // Holding the reply keeps the first start in the middle of its probe, so the second call is
    // certain to overlap it.
    core.hold("GET", "/version");
    // The stand-in runs in this process: record it as the core so the orphan clean-up keeps it.
    TempDir::writeFile(paths::pidFilePath(), QByteArray::number(::getpid()));
    BusWatch watch;
    LogCapture log;
    // A QCoro task runs at once up to its first suspension, so the first start is already under
    // way when the second is called, before either is awaited.
    QCoro::Task<void> first = controller->coreSupervisor().startCore();
    QCoro::Task<void> second = controller->coreSupervisor().startCore();
    ASSERT_TRUE(waitUntil([&] { return core.count("GET", "/version") == 1; }));
    core.releaseHeld();
    // Both tasks have to finish. The second makes no probe of its own but ends with the first,
    // which the single "/version" request below confirms.
    runWithClock(std::move(first), clock);
    runWithClock(std::move(second), clock);
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_TRUE(controller->state().core().kernelEnabled);
    EXPECT_EQ(controller->state().core().version, QString("v1.19.2"));
    EXPECT_EQ(log.matching("<DEBUG> [Kernel] Starting kernel").size(), 1);
    EXPECT_EQ(log.matching("<DEBUG> [Kernel] Kernel start already in progress, waiting").size(), 1);
    EXPECT_EQ(log.matching("<DEBUG> [Kernel] Found existing kernel: v1.19.2").size(), 1);
    EXPECT_EQ(log.matching("<INFO> [Kernel] Connected to existing kernel").size(), 1);
    EXPECT_EQ(core.count("GET", "/version"), 1);
    // Pending events are delivered first; without this a count of zero could just mean that a post
    // had not arrived yet.
    QCoreApplication::processEvents();
    // Adopting a core that already runs is not a start, so unlike connectToCore() it announces
    // none.
    EXPECT_EQ(watch.count(notification::kernelDidStart), 0);
    // The adopted core's traffic is recorded as a launched one's.
    EXPECT_EQ(h.statistics.calls, QStringList({"startTrafficStatistics", "startGeoLocation"}));
}

TEST_F(CoreConnection, ACoreServedByAnotherUserIsNotAdopted) {
    listen();
    // The reply would be good enough to adopt the core, so the socket check alone can be the
    // reason for refusing it.
    core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
    h.socketTrust = [](const QString&) {
        return api::CoreSocketCheck{false, "the socket is served by uid 1234"};
    };
    // Made after the socket check was replaced, so that this controller works with the refusing
    // one.
    auto guarded = h.makeController();
    LogCapture log;
    EXPECT_FALSE(runTask(guarded->coreSupervisor().connectToExistingCore()));
    // The check comes before any request: a core that fails it is not even asked for its version.
    EXPECT_EQ(core.count("GET", "/version"), 0);
    EXPECT_EQ(guarded->state().core().connectionStatus, api::ConnectionStatus::disconnected());
    EXPECT_EQ(
        log.matching("<WARN> [Kernel] Existing kernel not adopted: the socket is served by uid 1234").size(),
        1);
}

TEST_F(CoreConnection, RestartsAskedForDuringARestartShareOneMoreRestart) {
    listen();
    core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
    // The first restart needs a connected core, so that there is something to stop.
    runWithClock(controller->coreSupervisor().connectToCore(), clock);
    BusWatch watch;
    LogCapture log;
    QCoro::Task<void> first = controller->coreSupervisor().restartCore(RestartValidation::skip);
    // The flag is set before the first suspension, so a caller sees it as soon as restartCore()
    // returns its task.
    EXPECT_TRUE(controller->isRestartingKernel());
    // These two arrive while the first is running. Each is logged as queued, and both are served
    // by the same later restart.
    QCoro::Task<void> second = controller->coreSupervisor().restartCore(RestartValidation::skip);
    QCoro::Task<void> third = controller->coreSupervisor().restartCore(RestartValidation::skip);
    EXPECT_EQ(log.matching("<DEBUG> [Kernel] Kernel restart already in progress, queued").size(), 2);
    runWithClock(std::move(first), clock);
    runWithClock(std::move(second), clock);
    runWithClock(std::move(third), clock);
    EXPECT_FALSE(controller->isRestartingKernel());
    // The queued requests ran once more after the first, not lost and not twice.
    ASSERT_TRUE(waitUntil([&] { return watch.count(notification::kernelWillStop) == 2; }, 5s));
    EXPECT_EQ(log.matching("<DEBUG> [Kernel] Restarting again for a change made during the restart").size(),
              1);
    // No core is installed: the relaunch fails after the old core was stopped, so the core is off.
    EXPECT_EQ(controller->state().core().connectionStatus.kind(), api::ConnectionStatus::Kind::error);
    // The message names the path where the core was looked for, so the error is that of the
    // relaunch and not one from stopping or connecting.
    EXPECT_EQ(controller->state().core().connectionStatus.message(),
              core::KernelError::mihomoNotFound(h.folder.corePath()).text());
    EXPECT_FALSE(controller->state().core().kernelEnabled);
}

TEST_F(CoreConnection, ARestartThatCannotWriteTheConfigurationTouchesNothing) {
    // The selection names a profile that is never written, so preparing the configuration fails.
    h.storeSelection("missing.yaml");
    auto selected = h.makeController();
    BusWatch watch;
    runTask(selected->coreSupervisor().restartCore(RestartValidation::validate));
    EXPECT_EQ(selected->state().core().connectionStatus,
              api::ConnectionStatus::error(QStringLiteral("The profile could not be prepared for the core")));
    EXPECT_FALSE(selected->isRestartingKernel());
    QCoreApplication::processEvents();
    // The configuration is prepared before the old core is told to stop. In the other order a
    // missing profile would cost the user a running core.
    EXPECT_EQ(watch.count(notification::kernelWillStop), 0);
}

TEST_F(CoreConnection, ARestartWithARefusedConfigurationKeepsTheOldCore) {
    listen();
    core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
    // The profile has to exist, otherwise the restart would end at preparing it and never reach
    // the validator.
    h.writeProfile("p.yaml", "mixed-port: 0\n");
    h.storeSelection("p.yaml");
    // A text in the optional is a refusal, and it is passed on unchanged to the log line and the
    // alert.
    h.validation = [](const QString&) {
        return std::optional<QString>("rules[0] [BAD] error: format invalid");
    };
    auto selected = h.makeController();
    // Connected beforehand, so that the connected status at the end means the old core was kept.
    runWithClock(selected->coreSupervisor().connectToCore(), clock);
    LogCapture log;
    runTask(selected->coreSupervisor().restartCore(RestartValidation::validate));
    EXPECT_EQ(
        log.matching(
               "<ERROR> [Config] Config restart validation failed: rules[0] [BAD] error: format invalid")
            .size(),
        1);
    ASSERT_EQ(h.shell.alerts.size(), 1);
    // The alert shows the profile as "p", without its extension, and carries the full path of the
    // file beside it.
    EXPECT_EQ(h.shell.alerts.first(), configErrorAlert("rules[0] [BAD] error: format invalid",
                                                       RefusedProfile{"p", h.folder.profilePath("p.yaml")}));
    EXPECT_EQ(selected->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_FALSE(selected->isRestartingKernel());
}

TEST_F(CoreConnection, AStopResetsTheLiveStateAndStopsTheStatistics) {
    listen();
    core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
    core.setReply("GET", "/connections",
                  {200, R"({"downloadTotal":5,"uploadTotal":6,"connections":[{"id":"a"}]})"});
    runWithClock(controller->coreSupervisor().connectToCore(), clock);
    // Fills the figures with values other than zero (1 connection, 5 down, 6 up); otherwise the
    // zeros expected after the stop would prove nothing.
    runTask(controller->liveData().refreshConnections());
    ASSERT_EQ(controller->state().live().connectionCount, 1);
    controller->liveData().startMonitoringTask();
    // Drops the start calls made while connecting, so the list holds only what the stop does.
    h.statistics.calls.clear();
    BusWatch watch;
    runTask(controller->coreSupervisor().stopCore());
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::disconnected());
    EXPECT_FALSE(controller->state().core().kernelEnabled);
    EXPECT_EQ(controller->state().live().traffic, std::nullopt);
    EXPECT_EQ(controller->state().live().memory, std::nullopt);
    EXPECT_EQ(controller->state().live().connectionCount, 0);
    EXPECT_EQ(controller->state().live().downloadTotal, 0);
    EXPECT_EQ(controller->state().live().uploadTotal, 0);
    EXPECT_FALSE(controller->liveData().isMonitoringTaskActive());
    // The services stop in the reverse of their starting order: the location service, which was
    // started after the statistics, goes first.
    EXPECT_EQ(h.statistics.calls, QStringList({"stopGeoLocation", "stopTrafficStatistics"}));
    EXPECT_TRUE(waitUntil([&] { return watch.count(notification::kernelWillStop) == 1; }, 5s));
}

// Three providers with usage figures, in alphabetical order. The profiles in the tests below name
// them in another order or not at all, so the order of the reply can be told from that of the
// profile.
QByteArray providersJson() {
    return R"({"providers":{
        "alpha":{"name":"alpha","type":"Proxy","vehicleType":"HTTP",
                 "subscriptionInfo":{"Upload":1,"Download":2,"Total":10,"Expire":0}},
        "beta":{"name":"beta","type":"Proxy","vehicleType":"HTTP",
                "subscriptionInfo":{"Upload":3,"Download":4,"Total":10,"Expire":0}},
        "gamma":{"name":"gamma","type":"Proxy","vehicleType":"HTTP",
                 "subscriptionInfo":{"Upload":5,"Download":6,"Total":10,"Expire":0}}}})";
}

TEST_F(CoreConnection, ProviderUsageFollowsTheProfilesProviderOrder) {
    listen();
    core.setReply("GET", "/providers/proxies", {200, providersJson()});
    // gamma stands before alpha, against the order of the reply, and beta is missing.
    h.writeProfile("p.yaml", "proxy-providers:\n"
                             "  gamma: {type: http, url: 'http://a.example/g', path: ./g.yaml}\n"
                             "  alpha: {type: http, url: 'http://a.example/a', path: ./a.yaml}\n");
    h.storeSelection("p.yaml");
    auto selected = h.makeController();
    // The order comes from the profile as last read, so the sync has to run before the refresh.
    ASSERT_TRUE(runTask(selected->profileSync().syncSelectedProfile(true)));
    runTask(selected->proxyRouting().refreshSubscriptionTrafficInfo());
    QStringList order;
    for (const api::ProviderSubscriptionInfo& info : selected->state().proxies().subscriptionTrafficInfoList)
        order.append(info.providerName.value_or(QString()));
    // gamma and alpha follow the profile; beta, which the profile does not name, is kept and put
    // at the end instead of being dropped.
    EXPECT_EQ(order, QStringList({"gamma", "alpha", "beta"}));
}

// A profile without proxy providers gives the core none with figures: the provider reply, which
// lists every group with all its nodes, is not asked for; an unread profile still asks.
TEST_F(CoreConnection, AProfileWithoutProvidersHasNoUsageToAskFor) {
    listen();
    core.setReply("GET", "/providers/proxies", {200, providersJson()});
    h.writeProfile("plain.yaml", "proxies: []\nproxy-groups: []\n");
    h.storeSelection("plain.yaml");
    auto plain = h.makeController();
    ASSERT_TRUE(runTask(plain->profileSync().syncSelectedProfile(true)));
    runTask(plain->proxyRouting().refreshSubscriptionTrafficInfo());
    EXPECT_TRUE(plain->state().proxies().subscriptionTrafficInfoList.isEmpty());
    EXPECT_EQ(core.count("GET", "/providers/proxies"), 0);

    // Same selection but no sync, so this controller does not know yet that the profile has no
    // providers. It asks the core and keeps all three entries.
    auto unsynced = h.makeController();
    runTask(unsynced->proxyRouting().refreshSubscriptionTrafficInfo());
    EXPECT_EQ(core.count("GET", "/providers/proxies"), 1);
    EXPECT_EQ(unsynced->state().proxies().subscriptionTrafficInfoList.size(), 3);
}

TEST_F(CoreConnection, ASubscriptionProfileShowsItsStoredUsageWithoutAsking) {
    listen();
    profiles::SubscriptionInfo info;
    info.id = QUuid::createUuid();
    info.name = "Work";
    info.url = "https://sub.example/w";
    // The file name is derived from the id and is used again below as the selected name and as the
    // key of the profile's source. All three must agree for the selection to lead to this
    // subscription.
    info.profileFileName = profiles::SubscriptionInfo::profileFileNameFor(info.id);
    api::ProviderSubscriptionInfo usage;
    usage.Upload = 7;
    usage.Total = 100;
    info.trafficInfo = usage;
    // The store is filled before the controller is made, as is the configuration saved below.
    h.subscriptionStore.subscriptions().append(info);
    profiles::ClashConfiguration configuration = profiles::ClashConfiguration::defaults(h.folder);
    configuration.selectedConfigName = info.profileFileName;
    configuration.profileSources.insert(info.profileFileName, profiles::ProfileSource::subscription(info.id));
    h.configurationStore.save(configuration);
    auto selected = h.makeController();
    runTask(selected->proxyRouting().refreshSubscriptionTrafficInfo());
    EXPECT_EQ(selected->state().proxies().subscriptionTrafficInfoList,
              QList<api::ProviderSubscriptionInfo>{usage});
    // The stored usage is enough: the core is listening but is not asked.
    EXPECT_EQ(core.count("GET", "/providers/proxies"), 0);

    // The subscription stays in the store and only the selection goes, so the empty list shows
    // that usage belongs to the selected profile.
    h.storeSelection(std::nullopt);
    auto unselected = h.makeController();
    runTask(unselected->proxyRouting().refreshSubscriptionTrafficInfo());
    EXPECT_TRUE(unselected->state().proxies().subscriptionTrafficInfoList.isEmpty());
}

} // namespace
