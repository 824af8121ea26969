// The tray glue: a menu rebuilt while one is open waits for it to close; the tray pixmap is
// repainted only when the image or the dimming changes; the assembled shell end to end.
#include "FakeController.h"
#include "MenuHooks.h"

#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "menubar/shell/TrayShell.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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
        controller.setGroups({makeGroup("Proxy", {"HK", "JP"}, QString("HK"))});
        shell = std::make_unique<TrayShell>(
            &controller, &bus, [this] { return settings; }, test::idleMenuHooks(), clock, nullptr);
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
    // The speeds in full in the tooltip; the slot has them compact.
    EXPECT_EQ(tray.systemTrayIcon().toolTip(),
              i18n::localized("status.tooltip.proxy_disabled") + "\n↑ 0KB/s   ↓ 0KB/s");
    EXPECT_FALSE(tray.trayPixmap().isNull());
    EXPECT_EQ(shell->statusItemView().width(), 74);
}

// The tray pixmap drawn on a panel of `panel` colour (a picture when asked for).
QImage onPanel(const QPixmap& pixmap, const QColor& panel, const QString& name) {
    QImage shown(pixmap.size(), QImage::Format_ARGB32);
    shown.fill(panel);
    QPainter(&shown).drawImage(0, 0, pixmap.toImage());
    EXPECT_TRUE(test::saveScreenshot(shown, name)) << name.toStdString();
    return shown;
}

// How far the most visible pixel stands out from the panel, in grey levels (0 to 255).
int contrastWith(const QImage& shown, const QColor& panel) {
    int best = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            best = std::max(best, std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb())));
    }
    return best;
}

// Panels are light or dark whatever the application's palette says (a stock panel, GNOME's dark
// top bar under a light style): the item must read on both, in the palette's colour, and follow
// a change of the colour scheme.
TEST_F(TrayShellTest, TheIconReadsOnALightAndOnADarkPanelAndFollowsTheColourScheme) {
    TrayIcon& tray = shell->trayIcon();
    // Undimmed: the system proxy is on.
    controller.publishSystemProxy(true);
    QCoreApplication::processEvents();
    ASSERT_DOUBLE_EQ(tray.appearance().opacity, 1.0);
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    const QPalette savedPalette = QGuiApplication::palette();
    const std::pair<const char*, QColor> schemes[] = {{"light-scheme", QColor(20, 20, 20)},
                                                      {"dark-scheme", QColor(235, 235, 235)}};
    const std::pair<const char*, QColor> panels[] = {{"light-panel", QColor(0xf2, 0xf2, 0xf2)},
                                                     {"dark-panel", QColor(0x1e, 0x1e, 0x1e)}};
    for (const auto& [scheme, text] : schemes) {
        SCOPED_TRACE(scheme);
        QPalette palette = savedPalette;
        palette.setColor(QPalette::WindowText, text);
        QGuiApplication::setPalette(palette);
        QCoreApplication::processEvents();
        EXPECT_EQ(tray.templateColor(), text);
        for (const auto& [panelName, panel] : panels) {
            SCOPED_TRACE(panelName);
            const QImage shown = onPanel(tray.trayPixmap(), panel,
                                         QStringLiteral("tray-icon-%1-on-%2.png").arg(scheme, panelName));
            EXPECT_GE(contrastWith(shown, panel), 150);
        }
    }
    QGuiApplication::setPalette(savedPalette);
    qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
}

// An XEmbed tray shows its panel behind the item: the panel's colour is read where the item drew
// nothing, and the speeds go light on a dark panel and dark on a light one, without a halo box
// round them, whatever the palette says.
TEST_F(TrayShellTest, SpeedsTakeTheirColourFromThePanelBehindThem) {
    TrayIcon& tray = shell->trayIcon();
    controller.publishSystemProxy(true);
    settings.statusBarDisplayMode = StatusBarDisplayMode::speedOnly;
    controller.setTraffic(306, 7884);
    QCoreApplication::processEvents();
    const QSize slot(22, 20);
    const struct {
        const char* name;
        QColor panel;
    } panels[] = {{"dark", QColor(31, 31, 31)}, {"light", QColor(0xf2, 0xf2, 0xf2)}};
    for (const auto& p : panels) {
        SCOPED_TRACE(p.name);
        tray.setPanelColor(std::nullopt);
        // What the screen shows in the slot's window: the panel, the item over it.
        QImage shown(slot, QImage::Format_RGB32);
        shown.fill(p.panel);
        QPainter(&shown).drawImage(0, 0, tray.paintedSlot(slot));
        const std::optional<QColor> seen = TrayIcon::panelColorBehind(shown, tray.paintedSlot(slot));
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, p.panel);

        tray.setPanelColor(seen);
        QImage now(slot, QImage::Format_ARGB32);
        now.fill(p.panel);
        QPainter(&now).drawImage(0, 0, tray.paintedSlot(slot));
        EXPECT_TRUE(test::saveScreenshot(now, QString("tray-speeds-") + p.name + "-panel.png"));
        // The strokes stand out from the panel, and nothing is drawn on the panel's side of it
        // (no light box on a dark panel, no dark rim on a light one).
        EXPECT_GE(contrastWith(now, p.panel), 180);
        const bool dark = p.panel.lightnessF() < 0.5;
        for (int y = 0; y < now.height(); ++y) {
            for (int x = 0; x < now.width(); ++x) {
                const int grey = qGray(now.pixel(x, y));
                EXPECT_TRUE(dark ? grey >= qGray(p.panel.rgb()) - 2 : grey <= qGray(p.panel.rgb()) + 2)
                    << x << "," << y;
            }
        }
    }
    // A see-through slot shows nothing of the panel: the palette's colour stays.
    QImage clear(slot, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_EQ(TrayIcon::panelColorBehind(clear, tray.paintedSlot(slot)), std::nullopt);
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

// trayer and other XEmbed trays keep the item's 22-pixel width and give it the panel's height;
// the whole slot is drawn, the icon at its top above the two speed lines.
TEST_F(TrayShellTest, AnXEmbedSlotTallerThanWideShowsTheIconAboveTheSpeeds) {
    TrayIcon& tray = shell->trayIcon();
    controller.setTraffic(1536, 20480);
    QCoreApplication::processEvents();
    const QImage slot = tray.paintedSlot(QSize(22, 32));
    ASSERT_EQ(slot.size(), QSize(22, 32));
    const auto inkedRow = [&](int y) {
        for (int x = 0; x < slot.width(); ++x) {
            if (qAlpha(slot.pixel(x, y)) > 40)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(inkedRow(2)) << "no icon at the top of the slot";
    EXPECT_TRUE(inkedRow(slot.height() - 4)) << "no speed line at the bottom of the slot";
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
