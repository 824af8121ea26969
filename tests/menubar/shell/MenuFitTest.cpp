// A heavy user's menus on a 1280×800 screen (the offscreen platform given that screen): the top
// menu with 100 groups and a group of 1,000 nodes each stay one column no taller than the
// screen's free area, every row is reached by the keyboard and by the wheel, and long names are
// elided with the whole name in the tooltip. Pictures "fit-*.png" when asked for.
#include "FakeController.h"
#include "MenuHooks.h"

#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/MenuFit.h"
#include "menubar/shell/MenuRowStyle.h"
#include "menubar/shell/PlainMenuRenderer.h"
#include "menubar/shell/ProxyGroupMenuItemView.h"
#include "menubar/shell/ProxyItemView.h"
#include "menubar/shell/RichMenuRenderer.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMain.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QTemporaryFile>
#include <QTest>
#include <QWheelEvent>
#include <QWidgetAction>
#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

using test::makeGroup;

void save(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(test::saveScreenshot(image, name)) << name.toStdString();
}

QStringList nodeNames(int count, int from = 0) {
    QStringList names;
    for (int i = from; i < from + count; ++i)
        names.append(QStringLiteral("🇭🇰 Hong Kong %1 · IPLC").arg(i, 4, 10, QLatin1Char('0')));
    return names;
}

const QString kLongNode =
    QStringLiteral("Very long node ") + QString(3000, QLatin1Char('x')) + QStringLiteral(" end");
const QString kLongGroup = QStringLiteral("A group whose name goes on and on well past its row's room");

struct Fixture {
    test::FakeController controller;
    bus::NotificationBus bus;
    async::ManualClock clock;
    std::unique_ptr<MenuBarContentBuilder> builder;

    Fixture() {
        i18n::setLanguage("en");
        QStringList big = nodeNames(999);
        big.insert(500, kLongNode);
        controller.addGroup(makeGroup("Big", big, big.first()));
        controller.addGroup(makeGroup(kLongGroup, nodeNames(20), nodeNames(1).first()));
        for (int g = 2; g < 100; ++g)
            controller.addGroup(
                makeGroup(QStringLiteral("Group %1").arg(g), nodeNames(500, g), nodeNames(1, g).first()));
        builder = std::make_unique<MenuBarContentBuilder>(
            &controller, &bus, [] { return AppSettings{}; }, test::idleMenuHooks(), clock);
    }
};

QRect available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The actions a user can land on: visible, no separators.
QList<QAction*> rows(const QMenu* menu) {
    QList<QAction*> out;
    for (QAction* a : menu->actions()) {
        if (a->isVisible() && !a->isSeparator())
            out.append(a);
    }
    return out;
}

void expectOneColumnOnScreen(const QMenu* menu) {
    EXPECT_TRUE(available().contains(menu->geometry())) << menu->geometry().x() << "," << menu->geometry().y()
                                                        << " " << menu->width() << "x" << menu->height();
    EXPECT_LE(menu->height(), available().height());
    const int left = menu->actionGeometry(menu->actions().first()).left();
    for (QAction* a : menu->actions())
        ASSERT_EQ(menu->actionGeometry(a).left(), left) << a->objectName().toStdString();
}

// Steps down with the keyboard from the top: each row in turn is the active one and lies inside
// the menu as it is drawn.
void expectEveryRowReachedByKeyboard(QMenu* menu) {
    const QList<QAction*> all = rows(menu);
    QSet<QAction*> reached;
    for (int i = 0; i < all.size() + 2; ++i) {
        QTest::keyClick(menu, Qt::Key_Down);
        QAction* active = menu->activeAction();
        ASSERT_NE(active, nullptr);
        reached.insert(active);
        // Qt scrolls rows of mixed heights (the traffic card is far taller than a group row) in
        // steps that can leave a few pixels of the active row under the menu's frame; the row
        // must still show nearly whole.
        const QRect row = menu->actionGeometry(active);
        const int shown = menu->rect().intersected(row).height();
        EXPECT_GE(shown * 5, row.height() * 4)
            << active->objectName().toStdString() << " at " << menu->actionGeometry(active).y() << "+"
            << menu->actionGeometry(active).height() << " in " << menu->height() << " step " << i;
        if (reached.size() == all.size())
            break;
    }
    for (QAction* a : all) {
        if (a->isEnabled()) {
            EXPECT_TRUE(reached.contains(a)) << a->objectName().toStdString();
        }
    }
}

// The wheel scrolls until the last row shows.
void expectLastRowReachedByWheel(QMenu* menu) {
    QAction* last = rows(menu).constLast();
    for (int i = 0; i < 2000 && !menu->rect().contains(menu->actionGeometry(last)); ++i) {
        QWheelEvent wheel(QPointF(menu->width() / 2.0, menu->height() / 2.0),
                          menu->mapToGlobal(QPointF(menu->width() / 2.0, menu->height() / 2.0)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(menu, &wheel);
    }
    EXPECT_TRUE(menu->rect().contains(menu->actionGeometry(last)));
}

// Where a scrolling menu shows a scroll arrow, the arrow has its strip to itself: no row is drawn
// into it, however the scrolling cut the row beside it. Looked at in the strips' left parts, away
// from the arrow in the middle: there the menu's background alone.
void expectArrowStripsOfTheirOwn(QMenu* menu, const QString& state) {
    SCOPED_TRACE(state.toStdString());
    QApplication::processEvents();
    const QImage image = menu->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QStyle* style = menu->style();
    const int frame = style->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu) +
                      style->pixelMetric(QStyle::PM_MenuVMargin, nullptr, menu);
    const int strip = style->pixelMetric(QStyle::PM_MenuScrollerHeight, nullptr, menu);
    const QList<QAction*> all = rows(menu);
    const bool up = menu->actionGeometry(all.first()).top() < frame;
    const bool down = menu->actionGeometry(all.last()).bottom() >= menu->height() - frame;
    EXPECT_TRUE(up || down) << "the menu scrolls";
    // Line by line: the menu's border may run along a strip's edge.
    const auto expectClear = [&](int top, const char* which) {
        int drawn = 0;
        for (int y = top; y < top + strip; ++y) {
            const QRgb background = image.pixel(frame + 2, y);
            for (int x = frame + 2; x < image.width() / 2 - 12; ++x)
                drawn += image.pixel(x, y) != background;
        }
        EXPECT_EQ(drawn, 0) << which << " strip at " << top << ", " << strip << " high";
    };
    if (up)
        expectClear(frame, "top");
    if (down)
        expectClear(menu->height() - frame - strip, "bottom");
    save(menu, QStringLiteral("fit-strips-%1.png").arg(state));
}

TEST(MenuFit, TopMenuOfAHundredGroupsIsOneScrollingColumnOnTheScreen) {
    test::TempDir temp;
    temp.redirectAppFolders();
    Fixture fixture;
    std::unique_ptr<QMenu> menu(
        RichMenuRenderer::render(fixture.builder->buildMenu(), fixture.builder.get()));
    menu->popup(QPoint(available().right() - 340, available().top()));
    QApplication::processEvents();
    expectOneColumnOnScreen(menu.get());
    EXPECT_GT(menu->sizeHint().height(), available().height()); // it does need to scroll
    save(menu.get(), "fit-top-menu.png");
    expectEveryRowReachedByKeyboard(menu.get());
    save(menu.get(), "fit-top-menu-end.png");
    menu->hide();

    menu->popup(QPoint(available().right() - 340, available().top()));
    QApplication::processEvents();
    expectLastRowReachedByWheel(menu.get());
    menu->hide();
}

TEST(MenuFit, AThousandNodeGroupScrollsAndElidesLongNames) {
    test::TempDir temp;
    temp.redirectAppFolders();
    Fixture fixture;
    std::unique_ptr<QMenu> menu(
        RichMenuRenderer::render(fixture.builder->buildMenu(), fixture.builder.get()));
    menu->popup(QPoint(available().right() - 340, available().top()));
    QApplication::processEvents();
    QMenu* group = RichMenuRenderer::of(menu.get())->groupSubmenu("Big");
    ASSERT_NE(group, nullptr);
    group->popup(QPoint(menu->x() - 400, available().top()));
    QApplication::processEvents();
    ASSERT_EQ(rows(group).size(), 1001); // the delay test and 1,000 nodes
    expectOneColumnOnScreen(group);
    // The 3,000-character name is elided: the menu stays narrow, the row keeps the whole name.
    EXPECT_LE(group->width(), kMaxNameWidth + RichMenuRenderer::kNodeMenuExtraWidth + 40);
    ProxyItemView* longRow = nullptr;
    for (auto* row : group->findChildren<ProxyItemView*>()) {
        if (row->proxyName() == kLongNode)
            longRow = row;
    }
    ASSERT_NE(longRow, nullptr);
    EXPECT_EQ(longRow->toolTip(), kLongNode);
    EXPECT_EQ(longRow->enclosingAction()->toolTip(), kLongNode);
    save(group, "fit-group-1000.png");
    expectEveryRowReachedByKeyboard(group);
    save(group, "fit-group-1000-end.png");
    group->hide();

    // The arrows' strips when the menu opens, at the end (End), and half-way by the wheel.
    group->popup(QPoint(menu->x() - 400, available().top()));
    expectArrowStripsOfTheirOwn(group, QStringLiteral("opened"));
    QTest::keyClick(group, Qt::Key_End);
    expectArrowStripsOfTheirOwn(group, QStringLiteral("end"));
    for (int notch = 0; notch < 7; ++notch) {
        QWheelEvent wheel(QPointF(group->width() / 2.0, group->height() / 2.0),
                          group->mapToGlobal(QPointF(group->width() / 2.0, group->height() / 2.0)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(group, &wheel);
        expectArrowStripsOfTheirOwn(group, QStringLiteral("wheel-%1").arg(notch));
    }
    group->hide();

    group->popup(QPoint(menu->x() - 400, available().top()));
    QApplication::processEvents();
    expectLastRowReachedByWheel(group);
    group->hide();
    menu->hide();

    // A long group name gives way in the middle and leaves its value room; whole in the tooltip.
    ProxyGroupMenuItemView row(kLongGroup, QStringLiteral("🇭🇰 Hong Kong 0001 · IPLC"));
    EXPECT_EQ(row.toolTip(), kLongGroup);
    EXPECT_LE(row.sizeHint().width(), MenuRowStyle::kMaxRowWidth);
    ProxyGroupMenuItemView shortRow(QStringLiteral("Proxy"), QStringLiteral("HK"));
    EXPECT_TRUE(shortRow.toolTip().isEmpty());
}

// A core's names with an override and line breaks: each drawn on one line, isolated, its
// controls visible, in the rich rows and in the plain menu's titles alike.
TEST(MenuFit, NamesWithControlsStayOnOneIsolatedLine) {
    const QString group = QString(QChar(0x202E)) + "Proxy";
    const QString node = QStringLiteral("sample-hk-01\n\rtwo");
    const QFontMetrics metrics(MenuRowStyle::menuFont());
    EXPECT_EQ(elidedName(group, metrics), names::shownName(group));
    EXPECT_EQ(PlainMenuRenderer::groupTitle(group, node),
              names::shownName(group) + QStringLiteral(": ") + names::shownName(node));
    EXPECT_FALSE(PlainMenuRenderer::nodeTitle(node, std::nullopt).contains('\n'));

    ProxyGroupMenuItemView row(group, node);
    row.resize(row.sizeHint());
    save(&row, "menu-hostile-names.png");
    ProxyItemView nodeRow(node, std::nullopt, true, [] {});
    nodeRow.resize(nodeRow.sizeHint());
    save(&nodeRow, "menu-hostile-node.png");
}

// The widths and elided names kept for later menus are what a fresh measure gives, whichever
// width is asked for first and however often.
TEST(MenuFit, KeptNameWidthsMatchAFreshMeasure) {
    const QFontMetrics metrics(MenuRowStyle::menuFont());
    const QString names[] = {
        QStringLiteral("Proxy"), kLongNode, kLongGroup, QString(QChar(0x202E)) + QStringLiteral("Proxy\nx"),
        QStringLiteral("🇭🇰 Hong Kong 0001 · IPLC"),
        // Emoji are measured apart from the text around them, once each.
        QStringLiteral("🇯🇵🇺🇸 Tokyo–LA 🇯🇵"), QStringLiteral("A🇭🇰B·香港 01 🇭🇰"),
        QStringLiteral("👨‍👩‍👧 family ☀️ sun ✈ 1️⃣"), QStringLiteral("🇭🇰"), QString()};
    NameWidths widths;
    for (int round = 0; round < 2; ++round) {
        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            for (const int cap : {120, kMaxNameWidth}) {
                EXPECT_EQ(widths.elided(name, cap), elidedName(name, metrics, cap));
                EXPECT_EQ(widths.isElided(name, cap), isElided(names::shownName(name), metrics, cap));
            }
            EXPECT_EQ(widths.width(name), metrics.horizontalAdvance(names::shownName(name)));
        }
    }
}

TEST(MenuFit, PlainMenusScrollAndElideToo) {
    test::TempDir temp;
    temp.redirectAppFolders();
    Fixture fixture;
    std::unique_ptr<QMenu> menu(
        PlainMenuRenderer::render(fixture.builder->buildMenu(), fixture.builder.get()));
    menu->popup(QPoint(available().right() - 340, available().top()));
    QApplication::processEvents();
    expectOneColumnOnScreen(menu.get());
    expectEveryRowReachedByKeyboard(menu.get());

    QMenu* group = PlainMenuRenderer::of(menu.get())->groupSubmenu("Big");
    ASSERT_NE(group, nullptr);
    group->popup(QPoint(menu->x() - 400, available().top()));
    QApplication::processEvents();
    expectOneColumnOnScreen(group);
    EXPECT_LE(group->width(), available().width() / 2);
    bool longFound = false;
    for (QAction* a : group->actions()) {
        if (a->toolTip() == kLongNode) {
            longFound = true;
            EXPECT_LT(a->text().size(), 200);
            EXPECT_TRUE(a->text().startsWith(QStringLiteral("Very long node")));
            EXPECT_TRUE(a->text().endsWith(QStringLiteral(" end")));
        }
    }
    EXPECT_TRUE(longFound);
    expectLastRowReachedByWheel(group);
    group->hide();
    menu->hide();
}

} // namespace
} // namespace tarnwick::shell

// Its own entry: the offscreen platform gets a 1280×800 screen before the application starts.
int main(int argc, char** argv) {
    QTemporaryFile screens;
    if (!screens.open())
        return 1;
    screens.write(R"({"screens":[{"name":"fit","x":0,"y":0,"width":1280,"height":800,)"
                  R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    screens.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    // Nothing a test runs may write into the user's real folders.
    QTemporaryDir home(tarnwick::test::shortTempRoot() + QStringLiteral("/tw-home-XXXXXX"));
    tarnwick::test::isolateFromUserFolders(home);
    QApplication app(argc, argv);
    return tarnwick::test::runAllTests(argc, argv);
}
