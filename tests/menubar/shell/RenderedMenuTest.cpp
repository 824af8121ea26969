// The model rendered as the rich menu and as the plain context menu: same entries, group
// submenus filled when they open, rows of the open menu following notifications, node clicks,
// and the group delay test row.
#include "FakeController.h"
#include "MenuHooks.h"

#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/MenuResourceView.h"
#include "menubar/shell/PlainMenuRenderer.h"
#include "menubar/shell/ProxyGroupMenuItemView.h"
#include "menubar/shell/ProxyItemView.h"
#include "menubar/shell/ProxyModeViews.h"
#include "menubar/shell/RichMenuRenderer.h"
#include "menubar/shell/SpeedTestItemView.h"
#include "menubar/shell/chart/TrafficChartCard.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>
#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

using test::FakeController;
using test::makeGroup;

// Gives one string per action, in menu order. Separators are reported by a fixed word instead of
// their object name, so a comparison also checks where the dividers stand.
QStringList actionNames(const QMenu* menu) {
    QStringList names;
    for (const QAction* action : menu->actions())
        names.append(action->isSeparator() ? QStringLiteral("separator") : action->objectName());
    return names;
}

// The ids expected in the plain menu. A separator's model id has to be the word "separator" too,
// or the comparison with actionNames would fail.
QStringList modelIds(const QList<MenuItem>& items) {
    QStringList ids;
    for (const MenuItem& item : items) {
        // The one entry that does not map to a single plain action: an id of "statistics" gives
        // "statistics.0", "statistics.1" and "statistics.2", in that order.
        if (item.kind == MenuRowKind::statistics)
            ids << item.id + ".0" << item.id + ".1" << item.id + ".2"; // three plain lines
        else
            ids.append(item.id);
    }
    return ids;
}

// Finds the widget hosted under an action's object name. Null can mean three things: no action of
// that id, an ordinary item that hosts no widget, or a widget of another type than Row. Tests that
// dereference the result at once rely on the id and the type both being right.
template <typename Row> Row* rowOf(const QMenu* menu, const QString& id) {
    for (QAction* action : menu->actions()) {
        if (auto* hosted = qobject_cast<QWidgetAction*>(action); hosted && action->objectName() == id)
            return qobject_cast<Row*>(hosted->defaultWidget());
    }
    return nullptr;
}

// Each test gets a fresh controller, bus and builder, with one model rendered twice. Members are
// destroyed in reverse order of declaration, so the menus go first, then the model and the
// builder, and only then the clock, bus and controller that the builder was given. Keep that order
// when adding members.
class RenderedMenuTest : public ::testing::Test {
protected:
    // The groups are set before buildMenu so that the model has rows for them. JP is listed in
    // both groups and chosen in neither, which lets tests tell an update meant for a node from one
    // meant for a group.
    void SetUp() override {
        temp.redirectAppFolders();
        i18n::setLanguage("en");
        controller.setGroups(
            {makeGroup("Proxy", {"HK", "JP", "A very long node name for the width"}, QString("HK")),
             makeGroup("Streaming", {"JP", "US"}, QString("US"))});
        builder = std::make_unique<MenuBarContentBuilder>(
            &controller, &bus, [] { return AppSettings{}; }, test::idleMenuHooks(), clock);
        model = builder->buildMenu();
        // render hands back a raw pointer and the unique_ptr takes ownership, here and for the
        // plain menu.
        rich.reset(RichMenuRenderer::render(model, builder.get()));
        plain.reset(PlainMenuRenderer::render(model, builder.get()));
    }

    // The message names a node and no group, so the rows of that node are meant to change wherever
    // it is listed.
    void postDelay(const QString& proxy, qint64 ms) {
        bus.post(notification::speedTestFinishForProxy,
                 {{notification::key::proxyName, proxy}, {notification::key::rawValue, ms}});
    }

    test::TempDir temp;
    FakeController controller;
    bus::NotificationBus bus;
    async::ManualClock clock;
    std::unique_ptr<MenuBarContentBuilder> builder;
    std::shared_ptr<MenuModel> model;
    std::unique_ptr<QMenu> rich;
    std::unique_ptr<QMenu> plain;
};

// The plain menu is compared with the full list first, then the list is folded in place to the
// rich form, where the statistics are a single hosted row.
TEST_F(RenderedMenuTest, BothMenusHoldTheModelsEntriesInOrder) {
    QStringList ids = modelIds(model->items());
    EXPECT_EQ(actionNames(plain.get()), ids);
    // The anchored pattern renames just the first of the three statistics ids. The other two are
    // then dropped, so the single "statistics" keeps its position in the order.
    ids.replaceInStrings(QRegularExpression("^statistics\\.0$"), "statistics");
    ids.removeAll("statistics.1");
    ids.removeAll("statistics.2");
    EXPECT_EQ(actionNames(rich.get()), ids);
}

// A group's submenu is made as its row is first highlighted: pointed at, or reached by the keys.
TEST_F(RenderedMenuTest, HighlightingAGroupRowOpensItsSubmenu) {
    QAction* row = nullptr;
    for (QAction* action : rich->actions()) {
        if (action->objectName() == "group.Proxy")
            row = action;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->menu(), nullptr) << "made only when it is needed";
    // The menu has to be on screen before a row is made active, since a submenu opens beside a
    // visible parent.
    rich->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rich.get()));
    rich->setActiveAction(row);
    // Checked with no waiting: the submenu must already be attached when setActiveAction returns.
    // Its appearance on screen may come later, which is why visibility is polled below.
    ASSERT_NE(row->menu(), nullptr);
    // The renderer and the row must share one submenu object, or updates made through the renderer
    // would miss the one shown.
    EXPECT_EQ(row->menu(), RichMenuRenderer::of(rich.get())->groupSubmenu("Proxy"));
    EXPECT_EQ(row->menu()->objectName(), "group.Proxy.menu");
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->menu()->isVisible(); }));
    // Five actions: the delay test row, a separator and the three nodes of the group.
    EXPECT_EQ(actionNames(row->menu()).size(), 5) << "filled as it opened";
    QTest::keyClick(row->menu(), Qt::Key_Escape);
    rich->hide();
}

// While a row's submenu is open the pointer's moves reach the menu only through that submenu, and
// the rows get no enter or leave events: the mode row is lit as the menu's active row, like the
// group rows, and never stays lit beside another.
TEST_F(RenderedMenuTest, TheModeRowIsLitExactlyWhileItIsTheActiveRow) {
    rich->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rich.get()));
    auto* mode = rowOf<ProxyModeMenuItemView>(rich.get(), "proxyMode");
    auto* group = rowOf<ProxyGroupMenuItemView>(rich.get(), "group.Proxy");
    ASSERT_NE(mode, nullptr);
    ASSERT_NE(group, nullptr);
    // The pointer enters the mode row, whose submenu opens.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), mode->mapToGlobal(QPointF(5, 5)));
    // The enter event is delivered by hand, so the test does not depend on where the real pointer
    // is. It puts the row in its hovered state before the active action starts to move.
    QCoreApplication::sendEvent(mode, &enter);
    rich->setActiveAction(mode->enclosingAction());
    EXPECT_TRUE(mode->isDrawnHighlighted());
    // On to a group row, then back, with no leave or enter event on the way.
    rich->setActiveAction(group->enclosingAction());
    // Nothing but the active action has changed here. A row that waited for a leave event to go
    // dark would still be lit and fail.
    EXPECT_FALSE(mode->isDrawnHighlighted());
    EXPECT_TRUE(group->isDrawnHighlighted());
    rich->setActiveAction(mode->enclosingAction());
    EXPECT_TRUE(mode->isDrawnHighlighted());
    EXPECT_FALSE(group->isDrawnHighlighted());
    rich->hide();
}

TEST_F(RenderedMenuTest, GroupSubmenusAreFilledWhenTheyFirstOpen) {
    auto* renderer = RichMenuRenderer::of(rich.get());
    ASSERT_NE(renderer, nullptr);
    // Asking the renderer for a submenu is enough to get one, without highlighting its row. It
    // comes back empty, so existing and being filled are separate steps.
    QMenu* submenu = renderer->groupSubmenu("Proxy");
    ASSERT_NE(submenu, nullptr);
    EXPECT_TRUE(submenu->actions().isEmpty());
    submenu->popup(QPoint(0, 0));
    // No events are processed between popup and this check, so filling has to happen within the
    // popup call itself.
    EXPECT_EQ(actionNames(submenu),
              (QStringList{"group.Proxy.delayTest", "separator", "group.Proxy.node.HK", "group.Proxy.node.JP",
                           "group.Proxy.node.A very long node name for the width"}));
    // The expected width is computed with the renderer's own measuring, because the width of text
    // varies with the font in use.
    EXPECT_EQ(submenu->minimumWidth(),
              RichMenuRenderer::maximumNodeNameWidth({"HK", "JP", "A very long node name for the width"}) +
                  95);
    submenu->hide();
    // Opening one group must not fill another.
    EXPECT_TRUE(renderer->groupSubmenu("Streaming")->actions().isEmpty());

    QMenu* plainSubmenu = PlainMenuRenderer::of(plain.get())->groupSubmenu("Proxy");
    EXPECT_TRUE(plainSubmenu->actions().isEmpty());
    // The plain submenu is filled by a direct call here, without being shown, and must end up with
    // the same entries as the rich one.
    PlainMenuRenderer::of(plain.get())->fillGroupSubmenu("Proxy");
    EXPECT_EQ(actionNames(plainSubmenu), actionNames(submenu));
    // Index 2 is the first node, after the delay test row and the separator: HK, the node chosen
    // in SetUp.
    EXPECT_TRUE(plainSubmenu->actions()[2]->isChecked());
}

TEST_F(RenderedMenuTest, OpenMenuRowsFollowNotifications) {
    auto* renderer = RichMenuRenderer::of(rich.get());
    // Node rows do not exist until a submenu is filled, so the groups are filled up front for
    // rowOf to find them. None of the menus is shown in this test.
    renderer->fillGroupSubmenu("Proxy");
    renderer->fillGroupSubmenu("Streaming");
    PlainMenuRenderer::of(plain.get())->fillGroupSubmenu("Streaming");
    auto* proxyJP = rowOf<ProxyItemView>(renderer->groupSubmenu("Proxy"), "group.Proxy.node.JP");
    auto* streamingJP = rowOf<ProxyItemView>(renderer->groupSubmenu("Streaming"), "group.Streaming.node.JP");
    auto* proxyHK = rowOf<ProxyItemView>(renderer->groupSubmenu("Proxy"), "group.Proxy.node.HK");
    ASSERT_TRUE(proxyJP && streamingJP && proxyHK);

    postDelay("JP", 420);
    // Read straight after the post, with no event loop in between: the rows must be updated before
    // post returns.
    EXPECT_EQ(proxyJP->delay(), 420);
    EXPECT_EQ(streamingJP->delay(), 420); // every group that lists it
    // A node without a result holds no value at all, which is different from a delay of 0.
    EXPECT_EQ(proxyHK->delay(), std::nullopt);
    QMenu* plainStreaming = PlainMenuRenderer::of(plain.get())->groupSubmenu("Streaming");
    // In Streaming, index 2 is JP, its first node.
    EXPECT_EQ(plainStreaming->actions()[2]->text(), PlainMenuRenderer::nodeTitle("JP", 420));

    // Unlike a delay, a selection belongs to one group. JP becomes chosen in Proxy and HK loses
    // its mark, while the JP row in Streaming stays as it was.
    bus.post(notification::proxyGroupSelectionChanged, {{notification::key::groupName, QString("Proxy")},
                                                        {notification::key::selectedNode, QString("JP")}});
    EXPECT_TRUE(proxyJP->isSelected());
    EXPECT_TRUE(proxyJP->enclosingAction()->isChecked());
    EXPECT_FALSE(proxyHK->isSelected());
    EXPECT_FALSE(streamingJP->isSelected()); // another group
    // The group's row in the main menu shows the chosen node as well, so it has to follow along
    // with the submenu.
    EXPECT_EQ(rowOf<ProxyGroupMenuItemView>(rich.get(), "group.Proxy")->value(), "JP");
    for (QAction* action : plain->actions()) {
        if (action->objectName() == "group.Proxy") {
            EXPECT_EQ(action->text(), PlainMenuRenderer::groupTitle("Proxy", "JP"));
        }
    }

    // The mode travels as a QVariant holding the enum value, not as text.
    bus.post(notification::proxyModeChanged,
             {{notification::key::mode, QVariant::fromValue(ProxyMode::direct)}});
    EXPECT_EQ(rowOf<ProxyModeMenuItemView>(rich.get(), "proxyMode")->currentMode(), ProxyMode::direct);
}

TEST_F(RenderedMenuTest, NodeClickSelectsAndClosesTheMenus) {
    auto* renderer = RichMenuRenderer::of(rich.get());
    rich->popup(QPoint(0, 0));
    QMenu* submenu = renderer->groupSubmenu("Proxy");
    // The submenu is popped up directly and not through its row; the click must still close both
    // menus.
    submenu->popup(QPoint(200, 0));
    auto* row = rowOf<ProxyItemView>(submenu, "group.Proxy.node.JP");
    ASSERT_NE(row, nullptr);
    // Two menus are about to hide, yet the count below must be one: the signal stands for the
    // whole menu closing, not for each part of it.
    QSignalSpy closed(builder.get(), &MenuBarContentBuilder::menuClosed);
    EXPECT_TRUE(builder->isMenuOpen());
    row->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.calls.contains("selectProxyNode Proxy JP"));
    EXPECT_FALSE(submenu->isVisible());
    EXPECT_FALSE(rich->isVisible());
    EXPECT_FALSE(builder->isMenuOpen());
    EXPECT_EQ(closed.count(), 1);
    // Opening asked the controller for the mode and the groups.
    EXPECT_TRUE(controller.calls.contains("syncProxyModeFromCore"));
    EXPECT_TRUE(controller.calls.contains("loadProxyGroups 0"));
}

TEST_F(RenderedMenuTest, HoveringAGroupRowOpensItsSubmenu) {
    rich->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rich.get()));
    QMenu* submenu = RichMenuRenderer::of(rich.get())->groupSubmenu("Proxy");
    QSignalSpy opened(submenu, &QMenu::aboutToShow);
    QAction* row = nullptr;
    for (QAction* action : rich->actions()) {
        if (action->objectName() == "group.Proxy")
            row = action;
    }
    ASSERT_NE(row, nullptr);
    const QPoint centre = rich->actionGeometry(row).center();
    // The pointer goes from the row's centre to 27 pixels right of it, at constant height, so it
    // stays within the row.
    for (int step = 0; step < 10; ++step) // the menu ignores the first few pixels of motion
        QTest::mouseMove(rich.get(), centre + QPoint(step * 3, 0));
    EXPECT_EQ(rich->activeAction(), row);
    // The signal may have come during the moves already. Waiting alone would then time out, so the
    // count is looked at first.
    ASSERT_TRUE(opened.count() > 0 || opened.wait(3000));
    EXPECT_FALSE(submenu->actions().isEmpty()); // filled as it opened
}

TEST_F(RenderedMenuTest, ReturnOnANodeRowSelectsIt) {
    rich->popup(QPoint(0, 0));
    QMenu* submenu = RichMenuRenderer::of(rich.get())->groupSubmenu("Proxy");
    submenu->popup(QPoint(200, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(submenu));
    QAction* node = nullptr;
    for (QAction* action : submenu->actions()) {
        if (action->objectName() == "group.Proxy.node.JP")
            node = action;
    }
    ASSERT_NE(node, nullptr);
    submenu->setActiveAction(node);
    QTest::keyClick(submenu, Qt::Key_Return);
    QCoreApplication::processEvents();
    // An exact count, so a key press that was handled twice, once by the menu and once by the row,
    // would fail.
    EXPECT_EQ(controller.calls.count("selectProxyNode Proxy JP"), 1);
    EXPECT_FALSE(rich->isVisible());
}

TEST_F(RenderedMenuTest, SubmenusDoNotEndTheOpenMenu) {
    rich->popup(QPoint(0, 0));
    QMenu* submenu = RichMenuRenderer::of(rich.get())->groupSubmenu("Proxy");
    submenu->popup(QPoint(200, 0));
    submenu->hide();
    // The builder's open state belongs to the top-level menu: hiding a submenu leaves it set, and
    // hiding the parent clears it.
    EXPECT_TRUE(builder->isMenuOpen());
    rich->hide();
    EXPECT_FALSE(builder->isMenuOpen());

    // The same builder tracks the plain menu, so the state must be set and cleared again there.
    plain->popup(QPoint(0, 0));
    EXPECT_TRUE(builder->isMenuOpen());
    plain->hide();
    EXPECT_FALSE(builder->isMenuOpen());
}

TEST_F(RenderedMenuTest, DelayTestRowShowsTestingThenPostsResults) {
    // The gate holds back the client's answer, which keeps the test in progress long enough to
    // check the row while it is testing.
    test::Gate gate;
    controller.client->gate = &gate;
    controller.client->delays = {{"HK", 88}, {"JP", 0}};
    // The client reports JP as chosen where SetUp chose HK, so the finished test has a selection
    // change to announce.
    controller.client->groups = {makeGroup("Proxy", {"HK", "JP"}, QString("JP"))};
    auto* renderer = RichMenuRenderer::of(rich.get());
    renderer->fillGroupSubmenu("Proxy");
    auto* row = rowOf<SpeedTestItemView>(renderer->groupSubmenu("Proxy"), "group.Proxy.delayTest");
    ASSERT_NE(row, nullptr);
    QSignalSpy posted(&bus, &bus::NotificationBus::posted);
    QSignalSpy finished(row, &SpeedTestItemView::testFinished);

    row->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(row->isTesting());
    EXPECT_EQ(row->text(), i18n::localized("testing"));
    EXPECT_FALSE(row->enclosingAction()->isEnabled());
    // Nothing may be posted before the client has answered.
    EXPECT_EQ(posted.count(), 0);

    Q_EMIT gate.opened();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
    EXPECT_EQ(row->text(), i18n::localized("delay_test"));
    EXPECT_TRUE(row->enclosingAction()->isEnabled());
    // The groups are fetched again after the delay test, and in that order, so the selection is
    // read once the test is over.
    EXPECT_EQ(
        controller.client->calls,
        (QStringList{"testGroupDelay Proxy http://www.gstatic.com/generate_204 5000", "getProxyGroups"}));
    // Two measured nodes and one changed selection give three posts, with the selection change
    // last.
    ASSERT_EQ(posted.count(), 3);
    EXPECT_EQ(posted[2][0].toString(), notification::proxyGroupSelectionChanged);
    // The 0 must reach the row as a result in its own right and not be dropped as if nothing had
    // been measured.
    EXPECT_EQ(rowOf<ProxyItemView>(renderer->groupSubmenu("Proxy"), "group.Proxy.node.JP")->delay(), 0);
    EXPECT_TRUE(rowOf<ProxyItemView>(renderer->groupSubmenu("Proxy"), "group.Proxy.node.JP")->isSelected());
}

TEST_F(RenderedMenuTest, FailedDelayTestPostsNothing) {
    controller.client->failTest = true;
    auto* renderer = RichMenuRenderer::of(rich.get());
    renderer->fillGroupSubmenu("Proxy");
    auto* row = rowOf<SpeedTestItemView>(renderer->groupSubmenu("Proxy"), "group.Proxy.delayTest");
    QSignalSpy posted(&bus, &bus::NotificationBus::posted);
    QSignalSpy finished(row, &SpeedTestItemView::testFinished);
    row->click();
    // testFinished marks the end of a test whatever its outcome, so it is awaited on failure too.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
    EXPECT_EQ(posted.count(), 0);
    EXPECT_FALSE(row->isTesting());
}

TEST_F(RenderedMenuTest, DelayTestWithTheClientGoneDoesNothing) {
    auto* renderer = RichMenuRenderer::of(rich.get());
    renderer->fillGroupSubmenu("Proxy");
    auto* row = rowOf<SpeedTestItemView>(renderer->groupSubmenu("Proxy"), "group.Proxy.delayTest");
    // The client goes after the row was made, so the row must cope with its absence at the moment
    // of the click.
    controller.client.reset(); // the controller replaced or dropped its client
    row->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(row->isTesting());
    EXPECT_EQ(row->text(), i18n::localized("delay_test"));
}

// The traffic card hosted in the open menu takes clicks and draws its figures in the text colour
// of an enabled widget; a click starts the dashboard and closes the menu.
TEST_F(RenderedMenuTest, TheTrafficCardInTheMenuIsEnabledAndAClickStartsTheDashboard) {
    QStringList done;
    MenuActionHooks hooks = test::idleMenuHooks();
    hooks.windows.openNativeDashboard = [&] { done.append("native dashboard"); };
    // A builder of its own is needed for the changed hooks. It is declared before the menu, so the
    // menu is destroyed first.
    MenuBarContentBuilder withHooks(
        &controller, &bus, [] { return AppSettings{}; }, hooks, clock);
    std::unique_ptr<QMenu> menu(RichMenuRenderer::render(withHooks.buildMenu(), &withHooks));
    menu->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    auto* row = rowOf<MenuResourceView>(menu.get(), "statistics");
    ASSERT_NE(row, nullptr);
    settings::TrafficChartCard* card = row->card();
    EXPECT_TRUE(card->isEnabled());
    // The one-argument lookup uses the palette's current colour group, which is the disabled one
    // for a disabled widget. Matching the active colour shows that the figures are not greyed out.
    EXPECT_EQ(card->palette().color(QPalette::WindowText),
              card->palette().color(QPalette::Active, QPalette::WindowText));
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    QCoreApplication::processEvents();
    EXPECT_EQ(done, QStringList{"native dashboard"});
    EXPECT_FALSE(menu->isVisible());
}

// Hosted rows (header, card, status, mode and group rows) reach the right edge of a menu that a
// long plain item makes wider than their own width.
TEST_F(RenderedMenuTest, HostedRowsFillTheMenusWidth) {
    rich->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    const QAction* plainItem = rich->findChild<QAction*>("copyProxyCommandExternal");
    ASSERT_NE(plainItem, nullptr);
    // The const_cast is there because actionGeometry takes a non-const pointer; the action is not
    // changed.
    const QRect plainRect = rich->actionGeometry(const_cast<QAction*>(plainItem));
    // A precondition of the test: if the menu were no wider than the rows' own width, the rows
    // would fill it without being stretched and the checks below would prove nothing.
    ASSERT_GT(plainRect.width(), 340) << "the menu is not wider than a row's own width";
    int hosted = 0;
    for (QAction* action : rich->actions()) {
        auto* widgetAction = qobject_cast<QWidgetAction*>(action);
        if (!widgetAction || !widgetAction->defaultWidget())
            continue;
        SCOPED_TRACE(action->objectName().toStdString());
        ++hosted;
        // Both rectangles are in the menu's coordinates, so their edges can be compared directly.
        const QRect row = widgetAction->defaultWidget()->geometry();
        EXPECT_LE(row.left(), plainRect.left());
        EXPECT_GE(row.right(), plainRect.right());
    }
    // Keeps the loop from passing just because it found no hosted rows, or too few.
    EXPECT_GE(hosted, 5);
}

// Profile entries are plain items, the chosen one marked with a check mark; no box on the others.
TEST_F(RenderedMenuTest, OnlyTheChosenProfileShowsACheckMark) {
    controller.configs = {{"home.yaml", "home", "home.yaml", profiles::ProfileSource::local()},
                          {"work.yaml", "work", "work.yaml", profiles::ProfileSource::local()}};
    controller.selectProfile(QString("work.yaml"));
    // The profiles are set after SetUp has built its model, so a new model and new menus are made
    // here.
    std::shared_ptr<MenuModel> withProfiles = builder->buildMenu();
    std::unique_ptr<QMenu> richMenu(RichMenuRenderer::render(withProfiles, builder.get()));
    std::unique_ptr<QMenu> plainMenu(PlainMenuRenderer::render(withProfiles, builder.get()));
    for (QMenu* menu : {richMenu.get(), plainMenu.get()}) {
        SCOPED_TRACE(menu->objectName().toStdString());
        for (const char* file : {"home.yaml", "work.yaml"}) {
            SCOPED_TRACE(file);
            const auto* entry = menu->findChild<QAction*>(QStringLiteral("config.item.") + file);
            ASSERT_NE(entry, nullptr);
            // A checkable item could draw an empty box when unchecked, so the mark has to be an
            // icon: home.yaml has none and work.yaml has one.
            EXPECT_FALSE(entry->isCheckable());
            EXPECT_EQ(!entry->icon().isNull(), QString(file) == "work.yaml");
        }
    }
}

// With no web dashboard in the core's folder the item cannot act, and hovering it says why; the
// files can come (the core fetches them) or go while the menu stays built: each opening follows.
TEST_F(RenderedMenuTest, TheWebDashboardItemWithoutItsFilesIsDisabledWithTheReason) {
    const QString folder = temp.filePath("data/work/ui/zashboard");
    const QString reason = i18n::localized("web_dashboard.failed.no_web_ui").arg(folder);
    MenuActionHooks hooks = test::idleMenuHooks();
    std::optional<QString> missing = folder;
    // The hook reads the variable by reference, so changing it later changes the answer for menus
    // that are already built.
    hooks.missingWebDashboard = [&missing] { return missing; };
    MenuBarContentBuilder withHooks(
        &controller, &bus, [] { return AppSettings{}; }, hooks, clock);
    std::shared_ptr<MenuModel> built = withHooks.buildMenu();
    std::unique_ptr<QMenu> richMenu(RichMenuRenderer::render(built, &withHooks));
    std::unique_ptr<QMenu> plainMenu(PlainMenuRenderer::render(built, &withHooks));
    // Goes through both changes on the same menus: the files arrive after the first pass and are
    // gone again in the third.
    for (const bool present : {false, true, false}) {
        SCOPED_TRACE(present ? "present" : "missing");
        if (present)
            missing.reset();
        else
            missing = folder;
        for (QMenu* menu : {richMenu.get(), plainMenu.get()}) {
            SCOPED_TRACE(menu->objectName().toStdString());
            // The signal is emitted directly, which runs the work done on opening without showing
            // a window. The matching aboutToHide at the end of the pass closes each opening before
            // the next menu's turn.
            Q_EMIT menu->aboutToShow();
            // A QMenu does not show its actions' tooltips by default, so the reason would stay
            // unseen without this property.
            EXPECT_TRUE(menu->toolTipsVisible());
            const auto* item = menu->findChild<QAction*>(QStringLiteral("dashboard"));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->text(), i18n::localized("footer.dashboard"));
            EXPECT_EQ(item->isEnabled(), present);
            // With no tooltip set, QAction falls back to its text. In the second pass this shows
            // that the reason from the first was cleared.
            if (present)
                EXPECT_EQ(item->toolTip(), item->text()); // Qt's own: no tip of ours
            else
                EXPECT_EQ(item->toolTip(), reason);
            Q_EMIT menu->aboutToHide();
        }
    }
}

} // namespace
} // namespace tarnwick::shell
