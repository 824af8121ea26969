// Renders the rich menu, a group submenu and the status item offscreen and checks that each
// shows something; the pictures are written when asked for (tests/support/Screenshots.h).
#include "FakeController.h"
#include "MenuHooks.h"

#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/MenuItemBaseView.h"
#include "menubar/shell/RichMenuRenderer.h"
#include "menubar/shell/StatusItemView.h"
#include "menubar/shell/SymbolIcons.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick::shell {
namespace {

using test::makeGroup;

// Checks that something was drawn into the image, and saves it when pictures are asked for.
void save(const QImage& image, const QString& name) {
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    bool drawn = false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height() && !drawn; ++y) {
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = image.pixel(x, y) != first;
    }
    EXPECT_TRUE(drawn) << name.toStdString();
    EXPECT_TRUE(test::saveScreenshot(image, name)) << name.toStdString();
}

// Where a row's label starts in the menu's image: the first inked column, from 24 on, that
// follows four blank ones (an icon, if any, ends before); -1 when none does.
int labelStart(const QImage& image, const QRect& row) {
    const QRgb background = image.pixel(row.right() - 2, row.center().y());
    const auto inked = [&](int x) {
        for (int y = row.top() + 3; y < row.bottom() - 2; ++y) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qGray(p) - qGray(background)) > 80)
                return true;
        }
        return false;
    };
    for (int x = row.left() + 24; x < row.left() + 80; ++x) {
        if (inked(x) && !inked(x - 1) && !inked(x - 2) && !inked(x - 3) && !inked(x - 4))
            return x - row.left();
    }
    return -1;
}

// Painted rows with an icon, painted group rows without one and the style's own items: every
// label starts at one indent.
TEST(RichMenu, EveryLabelStartsAtOneIndent) {
    test::TempDir temp;
    temp.redirectAppFolders();
    i18n::setLanguage("en");
    test::FakeController controller;
    controller.setGroups({makeGroup("Proxy", {"HK 01", "JP 02"}, QString("JP 02"))});
    bus::NotificationBus bus;
    async::ManualClock clock;
    MenuBarContentBuilder builder(
        &controller, &bus, [] { return AppSettings{}; }, test::idleMenuHooks(), clock);
    std::unique_ptr<QMenu> menu(RichMenuRenderer::render(builder.buildMenu(), &builder));
    menu->popup(QPoint(0, 0));
    QApplication::processEvents();
    // No row highlighted (the pointer may rest over one).
    for (QWidget* row : menu->findChildren<MenuItemBaseView*>())
        static_cast<MenuItemBaseView*>(row)->setHighlighted(false);
    menu->setActiveAction(nullptr);
    const QImage image = menu->grab().toImage();
    QStringList starts;
    QList<int> indents;
    for (const char* id :
         {"proxyStatus", "proxyMode", "group.Proxy", "copyProxyCommand", "nativeDashboard", "quit"}) {
        QAction* action = menu->findChild<QAction*>(id);
        ASSERT_NE(action, nullptr) << id;
        const int start = labelStart(image, menu->actionGeometry(action));
        starts.append(QString("%1 %2").arg(id).arg(start));
        indents.append(start);
    }
    menu->hide();
    // Within a pixel: glyphs start a pixel apart in their boxes.
    const auto [low, high] = std::minmax_element(indents.cbegin(), indents.cend());
    EXPECT_GE(*low, 0) << starts.join(", ").toStdString();
    EXPECT_LE(*high - *low, 1) << starts.join(", ").toStdString();
}

TEST(Screenshots, RichMenuAndStatusItem) {
    test::TempDir temp;
    temp.redirectAppFolders();
    i18n::setLanguage("en");
    test::FakeController controller;
    controller.publishSystemProxy(true);
    controller.setTraffic(1536, 20480);
    controller.live.set(&controller::LiveFigures::memory, controller::MemoryInfo{157286400, 0});
    controller.live.set(&controller::LiveFigures::uploadTotal, 734003200);
    controller.live.set(&controller::LiveFigures::downloadTotal, 5368709120);
    controller.live.set(&controller::LiveFigures::connectionCount, 42);
    for (int i = 0; i < 60; ++i)
        controller.live.appendTrafficSample(300 + (i * 37) % 900, 2000 + (i * 53) % 18000);
    controller.setTrafficList({api::ProviderSubscriptionInfo{3LL << 30, 5LL << 30, 100LL << 30,
                                                             QDateTime::currentSecsSinceEpoch() + 20 * 86400,
                                                             15, QString("Example Airport")}});
    controller.configs = {{"home.yaml", "home", "home.yaml", profiles::ProfileSource::local()}};
    controller.selectProfile(QString("home.yaml"));
    controller.setGroups(
        {makeGroup("Proxy", {"HK 01", "JP 02", "US 03", "SG 04"}, QString("JP 02"),
                   QHash<QString, qint64>{{"HK 01", 86}, {"JP 02", 412}, {"US 03", 950}, {"SG 04", 0}}),
         makeGroup("Streaming", {"Proxy", "DIRECT"}, QString("Proxy"))});
    bus::NotificationBus bus;
    async::ManualClock clock;
    MenuBarContentBuilder builder(
        &controller, &bus, [] { return AppSettings{}; }, test::idleMenuHooks(), clock);
    std::unique_ptr<QMenu> menu(RichMenuRenderer::render(builder.buildMenu(), &builder));
    menu->popup(QPoint(0, 0));
    QApplication::processEvents();
    save(menu->grab().toImage(), "rich-menu.png");

    QMenu* group = RichMenuRenderer::of(menu.get())->groupSubmenu("Proxy");
    group->popup(QPoint(menu->width(), 0));
    QApplication::processEvents();
    save(group->grab().toImage(), "rich-menu-group.png");
    group->hide();
    menu->hide();

    struct Mode {
        const char* file;
        bool speed;
        bool icon;
    };
    for (const Mode& mode :
         {Mode{"status-item-icon-and-speed.png", true, true}, Mode{"status-item-icon-only.png", false, true},
          Mode{"status-item-speed-only.png", true, false}}) {
        StatusItemView view(menuBarIconImage(2.0), 22, 2.0);
        view.configureDisplay(mode.speed, mode.icon);
        view.updateSpeed(1536, 20480);
        // On a panel-like background, so the black template shows.
        QImage shown(view.image().size(), QImage::Format_ARGB32);
        shown.fill(QColor(0xdd, 0xdd, 0xdd));
        QPainter(&shown).drawImage(0, 0, view.image());
        save(shown, mode.file);
    }

    // What a tray's slot shows: StatusNotifierItem squares, and trayer's 22-pixel-wide slot in a
    // 34-pixel panel; enlarged four times, pixel for pixel.
    for (const QSize slot : {QSize(22, 22), QSize(32, 32), QSize(22, 32)}) {
        for (const bool icon : {true, false}) {
            const StatusSlotContent content{menuBarIconImage(4.0), icon, true, 1536, 20480};
            QImage shown(slot, QImage::Format_ARGB32);
            shown.fill(QColor(0xdd, 0xdd, 0xdd));
            QPainter(&shown).drawImage(0, 0, composeStatusSlot(content, slot));
            save(shown.scaled(slot * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                 QStringLiteral("status-slot-%1-%2x%3-4x.png")
                     .arg(icon ? "icon-and-speed" : "speed-only")
                     .arg(slot.width())
                     .arg(slot.height()));
        }
    }
}

} // namespace
} // namespace tarnwick::shell
