/*
 * Runs the dashboard's mirror of the tray app's state against a private message bus, with one
 * connection for each side. Profile lists and core status come in through applyConfigsUpdate,
 * directly or over the bus; mode changes go out through a core client and are then reported to the
 * tray side. That client is an in-process fake that can refuse or hold a change, or a real one
 * talking to a fakecore process. The stored proxies preferences, the shared settings file and the
 * route map theme are checked here too. Bus traffic and process answers need the event loop, so
 * those cases wait with a time limit.
 */
#include "dashboard/shell/state/TrayMirror.h"
#include "common/bus/DashboardNotifications.h"
#include "dashboard/routemap/RouteMapTheme.h"
#include "dashboard/shell/state/ApiCoreClients.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/state/ProxiesPreferences.h"
#include "tests/dashboard/shell/state/FakeCoreClient.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace std::chrono_literals;

namespace {

// The order of the members matters, as they are destroyed from the last to the first: the bridge
// goes before the bus connection and clock it was given, and the private bus outlives both
// connections.
struct TrayMirrorTest : ::testing::Test {
    test::PrivateBus privateBus;
    test::TempDir dir;
    // Stands still until a test advances it, so delays pass without real waiting.
    async::ManualClock clock;
    std::unique_ptr<bus::DistributedNotifications> dashboardBus;
    std::unique_ptr<bus::DistributedNotifications> trayBus;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<AdvanceSettingsStore> advance;
    std::unique_ptr<DashboardBridge> bridge;
    // Names of the notifications the tray connection has received since SetUp, its own posts
    // included.
    QStringList trayHeard;

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test meets the pointers
        // that are still null here.
        if (!privateBus.isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        dashboardBus = std::make_unique<bus::DistributedNotifications>(privateBus.connect("dashboard"));
        trayBus = std::make_unique<bus::DistributedNotifications>(privateBus.connect("tray"));
        QObject::connect(
            trayBus.get(), &bus::DistributedNotifications::received,
            [this](const QString& name, const std::optional<QVariantMap>&) { trayHeard << name; });
        preferences = std::make_unique<QSettings>(dir.path() + "/prefs.ini", QSettings::IniFormat);
        advance = std::make_unique<AdvanceSettingsStore>(dir.path(), [](const QString&) {});
        bridge = std::make_unique<DashboardBridge>(*dashboardBus, clock);
    }
    // The mirror is given references to fixture members, so it must be gone before they are; tests
    // hold it in a local variable.
    std::unique_ptr<TrayMirror> make() { return std::make_unique<TrayMirror>(*bridge, *dashboardBus, clock); }
    // Each call makes a new object over the same settings, which is how a test sees what a
    // restarted program would read.
    std::unique_ptr<ProxiesPreferences> makePreferences() {
        return std::make_unique<ProxiesPreferences>(*preferences, *advance);
    }
};

// Joins both names of an item into one text, so a whole list can be compared at once.
QStringList fileNames(const QList<ConfigItem>& items) {
    QStringList out;
    for (const ConfigItem& item : items)
        out << item.displayName + "|" + item.fileName;
    return out;
}

} // namespace

TEST_F(TrayMirrorTest, KeptPreferencesReadWithTheirFallbacks) {
    {
        auto kept = makePreferences();
        EXPECT_EQ(kept->columnMode(), 1);
        EXPECT_FALSE(kept->showHiddenGroups());
        EXPECT_FALSE(kept->showFinalNode());
        EXPECT_FALSE(kept->showNodePreview());
        EXPECT_EQ(kept->nodePreviewStyle(), NodePreviewStyle::automatic);
        auto mirror = make();
        EXPECT_EQ(mirror->proxyMode(), ProxyMode::rule);
        // No profile is shown before the tray app has sent its list.
        EXPECT_TRUE(mirror->configItems().isEmpty());
        EXPECT_TRUE(mirror->selectedConfig().isEmpty());
        EXPECT_FALSE(mirror->hasConfigList());
        EXPECT_EQ(PageFilters().routeMapTimeRange, RouteMapTimeRange::live);
    }
    struct Case {
        QVariant columns;
        int expected;
    };
    // Counts below 1 fall back to one column; 2 and 3 are taken as stored.
    for (const Case& c : {Case{0, 1}, Case{-1, 1}, Case{2, 2}, Case{3, 3}}) {
        preferences->setValue("proxies.columnMode", c.columns);
        EXPECT_EQ(makePreferences()->columnMode(), c.expected) << c.columns.toInt();
    }
    // The stored style is matched with its case: "Dot" is unknown and reads as automatic, "dot" is
    // accepted.
    preferences->setValue("proxies.nodePreviewStyle", "Dot");
    EXPECT_EQ(makePreferences()->nodePreviewStyle(), NodePreviewStyle::automatic);
    preferences->setValue("proxies.nodePreviewStyle", "dot");
    preferences->setValue("proxies.showHiddenGroups", true);
    auto kept = makePreferences();
    EXPECT_EQ(kept->nodePreviewStyle(), NodePreviewStyle::dot);
    EXPECT_TRUE(kept->showHiddenGroups());
    kept->setNodePreviewStyle(NodePreviewStyle::bar);
    kept->setColumnMode(2);
    // QSettings objects on the same file within one process share their values, so this one sees
    // the new ones without a sync.
    QSettings reread(dir.path() + "/prefs.ini", QSettings::IniFormat);
    EXPECT_EQ(reread.value("proxies.nodePreviewStyle").toString(), "bar");
    EXPECT_EQ(reread.value("proxies.columnMode").toInt(), 2);
}

TEST_F(TrayMirrorTest, EveryAssignmentOfCloseConnectionsRewritesTheSharedFileKeepingTheRest) {
    AdvanceSettings stored = advance->load();
    stored.closeConnectionsOnSwitch = true;
    stored.kernelLogLevel = QStringLiteral("debug");
    advance->save(stored);
    auto kept = makePreferences();
    EXPECT_TRUE(kept->closeConnectionsOnSwitch());
    // With the file gone, assigning the value it already has must create it again. A setter that
    // skipped unchanged values would leave no file.
    QFile::remove(advance->filePath());
    kept->setCloseConnectionsOnSwitch(true);
    ASSERT_TRUE(QFile::exists(advance->filePath()));
    kept->setCloseConnectionsOnSwitch(false);
    // Emptying the cache makes the next load read the file and not the copy in memory.
    advance->setCache(std::nullopt);
    const AdvanceSettings after = advance->load();
    EXPECT_FALSE(after.closeConnectionsOnSwitch);
    // The file was removed after this level was saved, so the rewrite must have carried it over
    // from memory.
    EXPECT_EQ(after.kernelLogLevel, "debug");
}

// The "configs" entry comes in two shapes: a list of texts, or a list of maps with typed fields.
// Each update works on what the earlier ones left in the same mirror, so the order of the steps
// matters.
TEST_F(TrayMirrorTest, TheTrayAppsListIsReadByType) {
    auto mirror = make();
    mirror->applyConfigsUpdate(
        QVariantMap{{"configs", QStringList{"a.yaml", "Work::w.yml", "a::b::c", "::x.yaml"}}});
    // A text is split at its first "::" into shown name and file name, so "a::b::c" gives "a" and
    // "b::c". Without a name in front, the whole text is the file name and its stem is shown:
    // "a.yaml" gives "a", and "::x.yaml" gives "::x".
    EXPECT_EQ(fileNames(mirror->configItems()),
              (QStringList{"a|a.yaml", "Work|w.yml", "a|b::c", "::x|::x.yaml"}));

    // An empty list keeps the items but the rest applies.
    mirror->applyConfigsUpdate(QVariantMap{{"configs", QVariantList{}},
                                           {"selectedConfig", "w.yml"},
                                           {"systemProxyEnabled", true},
                                           {"enhancedModeEnabled", false},
                                           {"appLaunchTime", 1700000000}});
    EXPECT_EQ(mirror->configItems().size(), 4);
    EXPECT_EQ(mirror->selectedConfig(), "w.yml");
    EXPECT_TRUE(mirror->systemProxyEnabled());
    ASSERT_TRUE(mirror->appLaunchTime());
    // The launch time travels as seconds since the epoch.
    EXPECT_EQ(mirror->appLaunchTime()->toSecsSinceEpoch(), 1700000000);

    // Wrong types count as absent; an empty selection changes nothing.
    mirror->applyConfigsUpdate(QVariantMap{{"selectedConfig", ""}, {"systemProxyEnabled", "false"}});
    EXPECT_EQ(mirror->selectedConfig(), "w.yml");
    EXPECT_TRUE(mirror->systemProxyEnabled());

    // Numbers of several types on purpose. Whole ones are read whatever their integer type; 2.5 is
    // no byte count and leaves trafficTotal empty, and a lastUpdated of 0 means no date.
    const QVariantMap subscription{
        {"displayName", "Sub"},     {"fileName", "sub.yaml"}, {"isSubscription", true},
        {"subscriptionId", "ABC"},  {"updateInterval", 3600}, {"lastUpdated", 0},
        {"trafficUsed", qint64(5)}, {"trafficTotal", 2.5},    {"trafficExpire", qulonglong(7)}};
    mirror->applyConfigsUpdate(QVariantMap{
        {"configs",
         QVariantList{subscription,
                      QVariantMap{{"displayName", "Local"}, {"fileName", "l.yaml"}, {"lastUpdated", 12.5}},
                      QVariantMap{{"displayName", 3}, {"fileName", "bad.yaml"}}, QVariantMap{}}}});
    // Two of four entries are left: the one whose displayName is a number and the empty map are
    // dropped without harming the others. Fatal, because the items are indexed next.
    ASSERT_EQ(mirror->configItems().size(), 2);
    const ConfigItem& sub = mirror->configItems()[0];
    EXPECT_TRUE(sub.isSubscription);
    EXPECT_EQ(sub.subscriptionId, "ABC");
    EXPECT_EQ(sub.updateInterval, 3600.0);
    EXPECT_FALSE(sub.lastUpdated);
    EXPECT_EQ(sub.trafficUsed, 5);
    EXPECT_FALSE(sub.trafficTotal);
    EXPECT_EQ(sub.trafficExpire, 7);
    const ConfigItem& local = mirror->configItems()[1];
    EXPECT_FALSE(local.isSubscription);
    ASSERT_TRUE(local.lastUpdated);
    // Fractions of a second are kept: 12.5 s becomes 12500 ms.
    EXPECT_EQ(local.lastUpdated->toMSecsSinceEpoch(), 12500);

    // A list whose entries all fail empties it.
    mirror->applyConfigsUpdate(QVariantMap{{"configs", QVariantList{QVariantMap{{"fileName", "x"}}}}});
    // Unlike the empty list above, which left the four items alone, this list has an entry, so it
    // replaces the old items even though nothing in it could be read.
    EXPECT_TRUE(mirror->configItems().isEmpty());
}

// The core's state as the tray app shows it: known values only, the reason on one line and cut
// when absurdly long, a change announced once.
TEST_F(TrayMirrorTest, TheTrayAppsCoreStatusIsReadFromItsList) {
    auto mirror = make();
    QSignalSpy changed(mirror.get(), &TrayMirror::trayCoreStatusChanged);
    EXPECT_FALSE(mirror->trayCoreStatus());
    using Status = TrayMirror::TrayCoreStatus;
    // The cases run in order on one mirror. Where the update is ignored, the expected state is the
    // one left by the case before, so reordering them changes the results.
    struct Case {
        QVariantMap info;
        std::optional<Status> expected;
    };
    // Far over the limit of 300 characters: 299 are kept and the ellipsis is the last.
    const QString longReason(1000, QChar('x'));
    const Case cases[] = {
        {{{"kernelStatus", "error"}, {"kernelStatusMessage", "Core stopped\n unexpectedly (exit status 9)"}},
         Status{"error", "Core stopped unexpectedly (exit status 9)"}},
        {{{"kernelStatus", "connected"}, {"kernelStatusMessage", "ignored"}}, Status{"connected", ""}},
        {{{"kernelStatus", "disconnected"}}, Status{"disconnected", ""}},
        {{{"kernelStatus", "connecting"}}, Status{"connecting", ""}},
        // Unknown values and wrong types leave the last state.
        {{{"kernelStatus", "exploded"}}, Status{"connecting", ""}},
        {{{"kernelStatus", 3}}, Status{"connecting", ""}},
        {{{"kernelStatus", "error"}, {"kernelStatusMessage", 7}}, Status{"error", ""}},
        {{{"kernelStatus", "error"}, {"kernelStatusMessage", longReason}},
         Status{"error", QString(299, QChar('x')) + QChar(0x2026)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info.value("kernelStatus").toString().toStdString());
        mirror->applyConfigsUpdate(c.info);
        EXPECT_EQ(mirror->trayCoreStatus(), c.expected);
    }
    // Eight updates, of which the unknown value and the numeric status change nothing, leave six.
    // An error whose message has the wrong type still counts, with an empty reason.
    EXPECT_EQ(changed.count(), 6);
    // The same state again is no change.
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "error"}, {"kernelStatusMessage", longReason}});
    EXPECT_EQ(changed.count(), 6);
    mirror->forgetTrayCoreStatus();
    EXPECT_FALSE(mirror->trayCoreStatus());
    // Forgetting a known state is announced like any other change.
    EXPECT_EQ(changed.count(), 7);
}

TEST_F(TrayMirrorTest, TheListArrivesOverTheBusAndIsAskedForHalfASecondAfterStart) {
    auto mirror = make();
    QSignalSpy changed(mirror.get(), &TrayMirror::configItemsChanged);
    trayBus->post(bus::dashboard::event::configsDidUpdate,
                  QVariantMap{{"configs", QStringList{"x.yaml"}}, {"lastUpdated", 0}});
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(fileNames(mirror->configItems()), QStringList{"x|x.yaml"});
    // Together these steps reach the 500 ms at which the mirror sends its request; the manual
    // clock does not move by itself.
    clock.advance(499ms);
    clock.advance(1ms);
    // The tray side also hears its own post, possibly after the dashboard did.
    QSignalSpy heard(trayBus.get(), &bus::DistributedNotifications::received);
    // The request crosses the bus, so it is awaited for at most 40 times 250 ms, ten seconds. The
    // list is looked at before each wait because the request may already be in it.
    for (int i = 0; i < 40 && trayHeard.filter(".dashboard.").isEmpty(); ++i)
        heard.wait(250);
    // Exactly one request, though a list had already arrived.
    EXPECT_EQ(trayHeard.filter(".dashboard."), QStringList{bus::dashboard::command::requestConfigs});
}

TEST_F(TrayMirrorTest, ModeChangesShowAtOnceAndReturnWhenRefused) {
    async::ManualClock coreClock;
    test::FakeCore core(coreClock);
    test::FakeClientFactory factory(core);
    std::shared_ptr<CoreControlClient> client = factory.makeControlClient();
    auto mirror = make();
    // No client: the old mode stays.
    mirror->setProxyMode(ProxyMode::global);
    // Without a client nothing can be sent, so the new mode must not stay on show.
    EXPECT_EQ(mirror->proxyMode(), ProxyMode::rule);
    EXPECT_FALSE(mirror->isUpdatingMode());

    mirror->setClientSource([client] { return client; });
    mirror->setProxyMode(ProxyMode::rule);
    // Choosing the mode already shown sends nothing to the core.
    EXPECT_TRUE(core.patches.isEmpty());
    mirror->setProxyMode(ProxyMode::global);
    EXPECT_EQ(core.patches, QStringList{"global"});
    EXPECT_EQ(mirror->proxyMode(), ProxyMode::global);
    // The fake core answers within the call, so the change is already over when setProxyMode
    // returns.
    EXPECT_FALSE(mirror->isUpdatingMode());
    core.refusePatch = true;
    QList<ActionFailure> failures;
    QObject::connect(mirror.get(), &TrayMirror::actionFailed,
                     [&failures](const ActionFailure& failure) { failures.append(failure); });
    mirror->setProxyMode(ProxyMode::direct);
    // The mode goes back to the one before the refused change, global, and not to the initial
    // rule.
    EXPECT_EQ(mirror->proxyMode(), ProxyMode::global);
    EXPECT_FALSE(mirror->isUpdatingMode());
    // The refusal is said, once.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().actionKey, kChangeModeAction);
    EXPECT_EQ(failures.first().reason, "refused");

    // The core's mode text is matched with its case: "Rule" is unknown and leaves global in place,
    // while "direct" below is taken.
    core.mode = "Rule";
    test::runTask(mirror->loadCurrentMode(client));
    EXPECT_EQ(mirror->proxyMode(), ProxyMode::global);
    core.mode = "direct";
    test::runTask(mirror->loadCurrentMode(client));
    EXPECT_EQ(mirror->proxyMode(), ProxyMode::direct);
}

// Once the core took a mode set here, the tray app is told which one, so it shows it at once.
TEST_F(TrayMirrorTest, TheTrayAppIsToldTheModeTheCoreTook) {
    async::ManualClock coreClock;
    test::FakeCore core(coreClock);
    test::FakeClientFactory factory(core);
    std::shared_ptr<CoreControlClient> client = factory.makeControlClient();
    // Holds the payload of each mode message, so both its content and the number sent can be
    // checked.
    QList<std::optional<QVariantMap>> syncs;
    QObject::connect(trayBus.get(), &bus::DistributedNotifications::received,
                     [&](const QString& name, const std::optional<QVariantMap>& info) {
                         if (name == bus::dashboard::command::syncProxyMode)
                             syncs.append(info);
                     });
    auto mirror = make();
    mirror->setClientSource([client] { return client; });
    mirror->setProxyMode(ProxyMode::direct);
    QSignalSpy heard(trayBus.get(), &bus::DistributedNotifications::received);
    // Delivery over the bus is asynchronous; the loop ends at the first message or after ten
    // seconds.
    for (int i = 0; i < 40 && syncs.isEmpty(); ++i)
        heard.wait(250);
    ASSERT_EQ(syncs.size(), 1);
    EXPECT_EQ(syncs[0], std::optional<QVariantMap>(QVariantMap{{"mode", "direct"}}));
}

// A read that finishes while a change is pending brings a mode from before it. Taking that answer
// would make the display jump back, so the mirror has to drop it.
TEST_F(TrayMirrorTest, AReadOverlappingAChangeLeavesTheChangesResult) {
    async::ManualClock coreClock;
    test::FakeCore core(coreClock);
    test::FakeClientFactory factory(core);
    std::shared_ptr<CoreControlClient> client = factory.makeControlClient();
    auto mirror = make();
    mirror->setClientSource([client] { return client; });
    // Keeps the change unanswered, so that the read below falls in the middle of it.
    core.holdPatches = true;
    mirror->setProxyMode(ProxyMode::global);
    // The core still answers with the mode it ran before the change.
    test::runTask(mirror->loadCurrentMode(client));
    EXPECT_EQ(mirror->proxyMode(), ProxyMode::global);
    core.releasePatches();
    EXPECT_FALSE(mirror->isUpdatingMode());
    EXPECT_EQ(mirror->proxyMode(), ProxyMode::global);
    core.mode = "direct";
    // With no change pending, reads count again. This call hands back nothing to wait on here, so
    // the mode is polled while the event loop runs.
    mirror->reloadMode();
    EXPECT_TRUE(QTest::qWaitFor([&] { return mirror->proxyMode() == ProxyMode::direct; }, 5000));
}

TEST_F(TrayMirrorTest, WithFakecoreOnePatchGoesOutAndARefusalShowsTheOldMode) {
    for (bool refused : {false, true}) {
        // A new directory and process for each round, so the requests counted below belong to that
        // round alone.
        test::TempDir coreDir;
        fakecore::FakeCoreProcess fake(coreDir.path());
        fakecore::FakeCoreOptions options;
        if (refused)
            options.environment.insert("FAKECORE_STATUS", "/configs=400");
        fake.start(options);
        ApiClientFactory factory(fake.socketPath());
        std::shared_ptr<CoreControlClient> client = factory.makeControlClient();
        auto mirror = make();
        mirror->setClientSource([client] { return client; });
        // Created before the change starts. wait() returns only for a signal sent after it is
        // called, so one sent when the change began does not end the wait early.
        QSignalSpy done(mirror.get(), &TrayMirror::isUpdatingModeChanged);
        mirror->setProxyMode(ProxyMode::global);
        EXPECT_EQ(mirror->proxyMode(), ProxyMode::global);
        EXPECT_TRUE(mirror->isUpdatingMode());
        // A call while one is pending is ignored, even for a third mode.
        mirror->setProxyMode(ProxyMode::direct);
        ASSERT_TRUE(done.wait(10000));
        EXPECT_FALSE(mirror->isUpdatingMode());
        // An accepted change keeps global; a refused one returns to rule, the mode a new mirror
        // starts with.
        EXPECT_EQ(mirror->proxyMode(), refused ? ProxyMode::rule : ProxyMode::global) << refused;
        int patches = 0;
        // The process records other requests as well, so only PATCH is counted. A single one shows
        // that the ignored call for direct sent nothing.
        for (const QJsonObject& request : fake.requests()) {
            if (request.value("method").toString() == "PATCH") {
                ++patches;
                EXPECT_EQ(request.value("target").toString(), "/configs");
                EXPECT_EQ(QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object(),
                          (QJsonObject{{"mode", "global"}}));
            }
        }
        EXPECT_EQ(patches, 1);
    }
}

TEST_F(TrayMirrorTest, RouteMapChoicesAreKept) {
    routemap::RouteMapThemeManager themes(*preferences);
    themes.setCurrentTheme(themes.builtinThemes()[3]);
    // A second manager over the same settings finds the choice, so it was stored and not just held
    // by the first. The theme at index 3 is the one with the id "neon".
    EXPECT_EQ(routemap::RouteMapThemeManager(*preferences).currentTheme().id, "neon");
    EXPECT_EQ(rawValue(RouteMapTimeRange::thisMonth), "month");
    EXPECT_EQ(allRouteMapTimeRanges().size(), 4);
}
