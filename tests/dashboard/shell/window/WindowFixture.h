/*
 * SetUp builds the parts from the bottom up: two bus connections, then stores and state, then the
 * toolbars that take references to them. makeWindow puts a window on top when a test asks for one.
 * What the dashboard side posts crosses the private daemon to the tray side's connection, whose
 * listener fills heard. Delivery is asynchronous, so a test calls settleBus before it reads heard.
 */
#pragma once
// One dashboard window over a private bus, a fake core and settings in a temporary folder; what
// the tray app hears is collected in order.

#include "common/bus/DistributedNotifications.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "dashboard/pages/DashboardToolbars.h"
#include "dashboard/routemap/RouteMapAudioManager.h"
#include "dashboard/routemap/RouteMapTheme.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/DashboardState.h"
#include "dashboard/shell/state/EventLog.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/shell/state/ProxiesPreferences.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "dashboard/shell/window/MainWindow.h"
#include "tests/dashboard/routemap/FakeMusicPlayer.h"
#include "tests/dashboard/shell/state/FakeCoreClient.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::test {

struct Heard {
    QString name;
    // Empty when the notification came without a map, which stays distinct from a map with no
    // entries.
    std::optional<QVariantMap> userInfo;
};

struct WindowFixture : ::testing::Test {
    // Members are destroyed in reverse order of declaration, so the window goes before the
    // toolbars, and the toolbars before the services they were given references to. Keep a new
    // member below whatever it refers to.
    PrivateBus privateBus;
    TempDir dir;
    async::ManualClock clock;
    FakeCore core{clock};
    FakeClientFactory clients{core};
    std::unique_ptr<bus::DistributedNotifications> dashboardBus;
    std::unique_ptr<bus::DistributedNotifications> trayBus;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<AdvanceSettingsStore> advance;
    std::unique_ptr<dashboard::DashboardBridge> bridge;
    std::unique_ptr<dashboard::EventManager> events;
    std::unique_ptr<dashboard::PrivacyManager> privacy;
    std::unique_ptr<dashboard::TrayMirror> mirror;
    std::unique_ptr<dashboard::PageFilters> filters;
    std::unique_ptr<dashboard::ProxiesPreferences> proxiesPreferences;
    std::unique_ptr<dashboard::DashboardState> state;
    // Shared with the fake player that SetUp moves into the audio manager, so a test can still
    // reach the player's state afterwards.
    std::shared_ptr<routemap::fakes::FakeMusicState> music =
        std::make_shared<routemap::fakes::FakeMusicState>();
    std::unique_ptr<routemap::RouteMapAudioManager> audio;
    std::unique_ptr<routemap::RouteMapThemeManager> themes;
    std::unique_ptr<dashboard::DashboardToolbars> toolbars;
    std::unique_ptr<dashboard::MainWindow> ownedWindow;
    QList<Heard> heard;
    QList<dashboard::ModalQuestion> asked;
    // Read at the moment a question is asked, so a test may change it after makeWindow; until then
    // each question gets false.
    bool answer = false;

    void SetUp() override {
        // A skip here keeps the test body from running, so no test sees the pointers below while
        // they are still null.
        if (!privateBus.isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        // Two separate connections make each post travel through the daemon instead of staying
        // inside one object.
        dashboardBus = std::make_unique<bus::DistributedNotifications>(privateBus.connect("dashboard"));
        trayBus = std::make_unique<bus::DistributedNotifications>(privateBus.connect("tray"));
        QObject::connect(trayBus.get(), &bus::DistributedNotifications::received,
                         [this](const QString& name, const std::optional<QVariantMap>& userInfo) {
                             // The marker of settleBus has to pass this filter too; a marker name
                             // without ".dashboard." would never reach heard and the wait would
                             // time out.
                             if (name.contains(".dashboard."))
                                 heard.append({name, userInfo});
                         });
        preferences = std::make_unique<QSettings>(dir.path() + "/prefs.ini", QSettings::IniFormat);
        advance = std::make_unique<AdvanceSettingsStore>(dir.path(), [](const QString&) {});
        bridge = std::make_unique<dashboard::DashboardBridge>(*dashboardBus, clock);
        events = std::make_unique<dashboard::EventManager>();
        privacy = std::make_unique<dashboard::PrivacyManager>([](int) { return 0; });
        mirror = std::make_unique<dashboard::TrayMirror>(*bridge, *dashboardBus, clock);
        filters = std::make_unique<dashboard::PageFilters>();
        proxiesPreferences = std::make_unique<dashboard::ProxiesPreferences>(*preferences, *advance);
        state = std::make_unique<dashboard::DashboardState>(clients, *events, *dashboardBus, clock);
        // Passes a plain pointer; the fixture stays the owner of the mirror.
        state->setTrayMirror(mirror.get());
        audio = std::make_unique<routemap::RouteMapAudioManager>(
            *preferences, std::make_unique<routemap::fakes::FakeMusicPlayer>(music), clock);
        themes = std::make_unique<routemap::RouteMapThemeManager>(*preferences);
        toolbars = std::make_unique<dashboard::DashboardToolbars>(dashboard::ToolbarServices{
            *filters, *mirror, *proxiesPreferences, *events, *privacy, *bridge, *audio, *themes});
    }

    // With the pages' own toolbar blocks.
    dashboard::MainWindow& makeWindow() {
        // A second call builds the new window before the old one is destroyed, and a reference
        // returned by the earlier call must not be used after that.
        ownedWindow = std::make_unique<dashboard::MainWindow>(
            dashboard::WindowServices{*state, *filters, *mirror, *bridge}, *toolbars);
        // Takes the place of a real dialog: the question is recorded and answered at once, so no
        // test waits for a user.
        ownedWindow->setQuestionAsker([this](const dashboard::ModalQuestion& question) {
            asked.append(question);
            return answer;
        });
        return *ownedWindow;
    }

    // Everything posted before this call has arrived once the marker has.
    void settleBus() {
        const QString marker = QStringLiteral("test.dashboard.marker");
        // Sent over the same connection as the dashboard's own posts, so it queues behind them and
        // its arrival shows that they are through.
        dashboardBus->post(marker);
        QSignalSpy spy(trayBus.get(), &bus::DistributedNotifications::received);
        // Waiting this way keeps the event loop running, which the delivery needs; it gives up
        // after 5000 ms.
        const bool seen = QTest::qWaitFor(
            [&] {
                for (const Heard& entry : heard)
                    if (entry.name == marker)
                        return true;
                return false;
            },
            5000);
        // On a timeout this returns from settleBus only: the failure is recorded, but the calling
        // test goes on unless it checks for it.
        ASSERT_TRUE(seen);
        // A marker left behind would end the next wait at once, before newer posts had arrived,
        // and would show up among the entries a test compares.
        heard.erase(
            std::remove_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.name == marker; }),
            heard.end());
    }
};

} // namespace tarnwick::test
