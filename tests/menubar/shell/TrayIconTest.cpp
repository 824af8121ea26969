// The tray glue: a menu rebuilt while one is open waits for it to close; the tray pixmap is
// repainted only when the image or the dimming changes; the assembled shell end to end.
#include "FakeController.h"

#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "menubar/shell/TrayShell.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

using test::FakeController;
using test::makeGroup;
using namespace std::chrono_literals;

class TrayShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp.redirectAppFolders();
        i18n::setLanguage("en");
        settings.statusBarDisplayMode = StatusBarDisplayMode::iconAndSpeed;
        controller.groups = {makeGroup("Proxy", {"HK", "JP"}, QString("HK"))};
        shell = std::make_unique<TrayShell>(
            &controller, &bus, [this] { return settings; }, MenuActionHooks{}, clock, nullptr);
        shell->start();
        QCoreApplication::processEvents();
    }

    test::TempDir temp;
    FakeController controller;
    bus::NotificationBus bus;
    async::ManualClock clock;
    AppSettings settings;
    std::unique_ptr<TrayShell> shell;
};

TEST_F(TrayShellTest, StartShowsTheStateAndBothMenus) {
    TrayIcon& tray = shell->trayIcon();
    ASSERT_NE(tray.richMenu(), nullptr);
    ASSERT_NE(tray.contextMenu(), nullptr);
    EXPECT_EQ(tray.systemTrayIcon().contextMenu(), tray.contextMenu());
    EXPECT_EQ(tray.systemTrayIcon().toolTip(), i18n::localized("status.tooltip.proxy_disabled"));
    EXPECT_FALSE(tray.trayPixmap().isNull());
    EXPECT_EQ(shell->statusItemView().width(), 74);
}

TEST_F(TrayShellTest, SameSpeedsDoNotRepaintTheTray) {
    TrayIcon& tray = shell->trayIcon();
    controller.setTraffic(10, 20);
    QCoreApplication::processEvents();
    const int painted = tray.trayPixmapCount();
    for (int i = 0; i < 5; ++i) {
        controller.setTraffic(10, 20);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(tray.trayPixmapCount(), painted);
    controller.setTraffic(11, 20);
    QCoreApplication::processEvents();
    EXPECT_EQ(tray.trayPixmapCount(), painted + 1);

    // Dimming changes repaint; the same dimming does not.
    controller.publishSystemProxy(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(tray.trayPixmapCount(), painted + 2);
    EXPECT_DOUBLE_EQ(tray.appearance().opacity, 1.0);
    controller.setStatus(api::ConnectionStatus::connected());
    QCoreApplication::processEvents();
    EXPECT_EQ(tray.trayPixmapCount(), painted + 2);
}

TEST_F(TrayShellTest, MenuRebuiltWhileOpenIsInstalledAfterItCloses) {
    TrayIcon& tray = shell->trayIcon();
    QMenu* open = tray.richMenu();
    tray.popUpRichMenu(QPoint(10, 10));
    ASSERT_TRUE(open->isVisible());
    EXPECT_TRUE(shell->builder().isMenuOpen());

    // A toggle rebuilds at once, but the open menu stays.
    controller.publishSystemProxy(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(tray.richMenu(), open);

    // A mode change waits for the close as well.
    controller.setMode(ProxyMode::global);
    clock.advance(100ms);
    EXPECT_EQ(tray.richMenu(), open);

    open->hide();
    QCoreApplication::processEvents();
    EXPECT_NE(tray.richMenu(), open);
    EXPECT_NE(tray.model()->find("group.Proxy"), nullptr);
    EXPECT_EQ(tray.model()->proxyMode(), ProxyMode::global);
    EXPECT_EQ(tray.model()->find("proxyStatus")->value, i18n::localized("proxy_status.system_proxy"));
}

TEST_F(TrayShellTest, ContextMenuShownOverDBusIsNotReplacedWhileOpen) {
    // A desktop tray shows the exported menu itself: Qt announces it, the widget stays hidden.
    TrayIcon& tray = shell->trayIcon();
    QMenu* open = tray.contextMenu();
    Q_EMIT open->aboutToShow();
    ASSERT_FALSE(open->isVisible());
    controller.publishSystemProxy(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(tray.contextMenu(), open);
    Q_EMIT open->aboutToHide();
    QCoreApplication::processEvents();
    EXPECT_NE(tray.contextMenu(), open);
    EXPECT_EQ(tray.systemTrayIcon().contextMenu(), tray.contextMenu());
}

TEST_F(TrayShellTest, ActionsThatRebuildInstallANewMenu) {
    TrayIcon& tray = shell->trayIcon();
    const auto before = tray.model();
    shell->builder().perform(MenuItem{.action = MenuAction::toggleSystemProxy});
    clock.advance(100ms);
    EXPECT_NE(tray.model(), before);
    EXPECT_TRUE(tray.model()->find("proxyStatus.systemProxy")->checked);
}

} // namespace
} // namespace tarnwick::shell
