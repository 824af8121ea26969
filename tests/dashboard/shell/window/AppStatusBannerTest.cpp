// The strip above the pages: what it says for each state of the tray app and its core, and what
// its button does.
#include "dashboard/shell/window/AppStatusBanner.h"

#include "common/bus/DashboardNotifications.h"
#include "common/i18n/Localization.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

QString text(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

TEST(AppStatusBanner, ContentForEachState) {
    using Kind = BannerContent::Kind;
    struct Case {
        bool trayAppRunning;
        std::optional<QString> status;
        QString message;
        Kind kind;
        QString text;
        QString missingProfile = {};
        QString missingCorePath = {};
    };
    const QString reason = "Core stopped unexpectedly (exit status 9)";
    const Case cases[] = {
        // Without the tray app nothing can start the core: that comes first.
        {false, std::nullopt, "", Kind::trayAppNotRunning, text("dashboard.banner.tray_not_running")},
        {false, "error", reason, Kind::trayAppNotRunning, text("dashboard.banner.tray_not_running")},
        {true, std::nullopt, "", Kind::none, ""},
        {true, "connected", "", Kind::none, ""},
        {true, "connecting", "", Kind::none, ""},
        {true, "disconnected", "", Kind::coreStopped, text("dashboard.banner.core_stopped")},
        {true, "error", reason, Kind::coreStopped, text("dashboard.banner.core_stopped_because").arg(reason)},
        {true, "error", "", Kind::coreStopped, text("dashboard.banner.core_stopped")},
        // A core that runs the minimal configuration for a vanished profile is not all well; a
        // stopped one says first that it is stopped.
        {true, "connected", "", Kind::profileMissing,
         text("dashboard.banner.profile_missing").arg("gone.yaml"), "gone.yaml"},
        {true, "connecting", "", Kind::profileMissing,
         text("dashboard.banner.profile_missing").arg("gone.yaml"), "gone.yaml"},
        {true, "disconnected", "", Kind::coreStopped, text("dashboard.banner.core_stopped"), "gone.yaml"},
        // Where the missing core belongs is said at once, beside the tray app's reason.
        {true, "error", "Core not installed", Kind::coreStopped,
         text("dashboard.banner.core_stopped_because").arg("Core not installed") + "\n" +
             text("dashboard.banner.core_missing").arg("/d/core/mihomo"),
         "", "/d/core/mihomo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.value_or("-").toStdString() + (c.trayAppRunning ? " running" : " gone"));
        const BannerContent content =
            bannerContent(c.trayAppRunning, c.status, c.message, c.missingProfile, c.missingCorePath);
        EXPECT_EQ(content.kind, c.kind);
        EXPECT_EQ(content.text, c.text);
        EXPECT_EQ(content.buttonText.isEmpty(), c.kind == Kind::none || c.kind == Kind::profileMissing);
    }
}

struct BannerWidget : ::testing::Test {
    test::PrivateBus privateBus;
    test::TempDir dir;
    async::ManualClock clock;
    std::unique_ptr<bus::DistributedNotifications> dashboardBus;
    std::unique_ptr<bus::DistributedNotifications> trayBus;
    std::unique_ptr<DashboardBridge> bridge;
    std::unique_ptr<TrayMirror> mirror;
    QStringList trayHeard;
    int starts = 0;
    std::optional<QString> startError;

    void SetUp() override {
        if (!privateBus.isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        dashboardBus = std::make_unique<bus::DistributedNotifications>(privateBus.connect("dashboard"));
        trayBus = std::make_unique<bus::DistributedNotifications>(privateBus.connect("tray"));
        QObject::connect(
            trayBus.get(), &bus::DistributedNotifications::received,
            [this](const QString& name, const std::optional<QVariantMap>&) { trayHeard << name; });
        bridge = std::make_unique<DashboardBridge>(*dashboardBus, clock);
        mirror = std::make_unique<TrayMirror>(*bridge, *dashboardBus, clock);
    }

    // In a window, as the dashboard has it: the strip shows and hides itself in there.
    AppStatusBanner* make() {
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        auto* banner = new AppStatusBanner(*mirror, *bridge, [this] {
            ++starts;
            return startError;
        });
        layout->addWidget(banner);
        host->show();
        return banner;
    }
    std::unique_ptr<QWidget> host;
};

TEST_F(BannerWidget, HiddenWhileAllIsWellAndFollowsTheTrayAppsReport) {
    AppStatusBanner* banner = make();
    EXPECT_TRUE(!banner->isVisible());
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "error"}, {"kernelStatusMessage", "it crashed"}});
    EXPECT_FALSE(!banner->isVisible());
    EXPECT_EQ(banner->textLabel()->text(), text("dashboard.banner.core_stopped_because").arg("it crashed"));
    EXPECT_EQ(banner->button()->text(), text("dashboard.banner.start_core"));
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "connected"}});
    EXPECT_TRUE(!banner->isVisible());
}

TEST_F(BannerWidget, SaysTheMissingProfileUntilTheTrayAppNoLongerReportsIt) {
    AppStatusBanner* banner = make();
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "connected"}, {"missingProfile", "work.yaml"}});
    EXPECT_FALSE(!banner->isVisible());
    EXPECT_EQ(banner->textLabel()->text(), text("dashboard.banner.profile_missing").arg("work.yaml"));
    EXPECT_TRUE(banner->button()->isHidden());
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "connected"}});
    EXPECT_TRUE(!banner->isVisible());
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "error"}, {"kernelStatusMessage", "it crashed"}});
    EXPECT_FALSE(banner->button()->isHidden());
}

TEST_F(BannerWidget, SaysWhereTheMissingCoreBelongsBeforeAnyStart) {
    AppStatusBanner* banner = make();
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "error"},
                                           {"kernelStatusMessage", "Core not installed"},
                                           {"missingCorePath", "/home/u/.local/share/tarnwick/core/mihomo"}});
    EXPECT_FALSE(!banner->isVisible());
    EXPECT_TRUE(banner->textLabel()->text().contains("/home/u/.local/share/tarnwick/core/mihomo"));
    EXPECT_TRUE(banner->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(trayHeard.isEmpty());
}

TEST_F(BannerWidget, StartCoreAsksTheTrayAppOnceAndWaitsForTheNextState) {
    AppStatusBanner* banner = make();
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "disconnected"}});
    QTest::mouseClick(banner->button(), Qt::LeftButton);
    EXPECT_FALSE(banner->button()->isEnabled());
    EXPECT_EQ(banner->button()->text(), text("dashboard.banner.starting_core"));
    QTest::mouseClick(banner->button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !trayHeard.isEmpty(); }, 5000));
    EXPECT_EQ(trayHeard, QStringList{bus::dashboard::command::restartKernel});
    EXPECT_EQ(starts, 0);
    // The start failed again: a new state, a new chance.
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "connecting"}});
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "error"}, {"kernelStatusMessage", "no"}});
    EXPECT_TRUE(banner->button()->isEnabled());
    EXPECT_EQ(banner->button()->text(), text("dashboard.banner.start_core"));
}

// The core is not there: the start fails at once and the tray app's state stays what it was. The
// button says so as soon as the tray app says the start ended, not when a later state comes.
TEST_F(BannerWidget, StartCoreIsOfferedAgainOnceTheTrayAppSaysTheStartEnded) {
    AppStatusBanner* banner = make();
    const QVariantMap missing{{"configs", QStringList{"a.yaml"}},
                              {"kernelStatus", "error"},
                              {"kernelStatusMessage", "Core not installed"},
                              {"missingCorePath", "/d/core/mihomo"}};
    mirror->applyConfigsUpdate(missing);
    QTest::mouseClick(banner->button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !trayHeard.isEmpty(); }, 5000));
    namespace event = bus::dashboard::event;
    // Ends of other commands, and posts that are no end, leave the start awaited.
    trayBus->post(event::commandDidEnd, QVariantMap{{"command", "deleteConfig"}, {"success", false}});
    trayBus->post(event::commandDidEnd, QVariantMap{{"command", "restartKernel"}, {"success", "no"}});
    // The bus keeps one sender's order: once the list has come, so have the posts before it.
    QSignalSpy lists(mirror.get(), &TrayMirror::configItemsChanged);
    trayBus->post(event::configsDidUpdate, missing);
    ASSERT_TRUE(lists.wait(5000));
    EXPECT_FALSE(banner->button()->isEnabled());
    EXPECT_EQ(banner->button()->text(), text("dashboard.banner.starting_core"));

    trayBus->post(event::commandDidEnd, QVariantMap{{"command", "restartKernel"}, {"success", false}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->button()->isEnabled(); }, 5000));
    EXPECT_EQ(banner->button()->text(), text("dashboard.banner.start_core"));
    EXPECT_TRUE(banner->textLabel()->text().contains("/d/core/mihomo"));
}

TEST_F(BannerWidget, WithoutTheTrayAppItOffersToStartIt) {
    AppStatusBanner* banner = make();
    mirror->applyConfigsUpdate(QVariantMap{{"kernelStatus", "error"}, {"kernelStatusMessage", "old"}});
    banner->setTrayAppRunning(false);
    EXPECT_FALSE(!banner->isVisible());
    EXPECT_EQ(banner->textLabel()->text(), text("dashboard.banner.tray_not_running"));
    EXPECT_EQ(banner->button()->text(), text("dashboard.banner.start_tray"));

    // A start that cannot happen says why and can be tried again.
    startError = "Tarnwick was not found at /nowhere/Tarnwick.";
    QTest::mouseClick(banner->button(), Qt::LeftButton);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(banner->textLabel()->text().endsWith("\n" + *startError));
    EXPECT_TRUE(banner->button()->isEnabled());

    startError.reset();
    QTest::mouseClick(banner->button(), Qt::LeftButton);
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(banner->button()->isEnabled());
    EXPECT_EQ(banner->button()->text(), text("dashboard.banner.starting_tray"));
    // Up: the tray app's report decides again, nothing was posted to the core's owner meanwhile.
    mirror->forgetTrayCoreStatus();
    banner->setTrayAppRunning(true);
    EXPECT_TRUE(!banner->isVisible());
    EXPECT_TRUE(trayHeard.filter(".dashboard.").isEmpty());
}

} // namespace
