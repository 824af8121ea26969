// The key equivalents the menus show act while a menu is open, in the rich and the plain menu,
// whichever menu of the tree has the keys; the menus close first, as after a click.
#include "FakeController.h"
#include "MenuHooks.h"

#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/MenuKeyEquivalents.h"
#include "menubar/shell/PlainMenuRenderer.h"
#include "menubar/shell/RichMenuRenderer.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

using test::FakeController;

class MenuKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp.redirectAppFolders();
        i18n::setLanguage("en");
        hooks.windows.quit = [this] { done.append("quit"); };
        hooks.windows.openNativeDashboard = [this] { done.append("native dashboard"); };
        hooks.windows.openControlCenter = [this] { done.append("settings"); };
        hooks.windows.checkUpdate = [this] { done.append("check update"); };
        hooks.openUrl = [this](const QUrl& url, std::function<void()>) {
            done.append("open " + url.toString());
        };
        hooks.setClipboardText = [this](const QString& text) { done.append("copy " + text.left(12)); };
        hooks.webDashboardURL = [] { return std::optional<QUrl>(QUrl("http://127.0.0.1:9090/ui/")); };
        hooks.openWebDashboard = [this](const QUrl& url) { done.append("open " + url.toString()); };
        hooks.proxyPort = [] { return 7890; };
        builder = std::make_unique<MenuBarContentBuilder>(
            &controller, &bus, [] { return AppSettings{}; }, hooks, clock);
    }

    // A mode change rebuilds the menu after a pause on the clock: let it end with the test.
    void TearDown() override {
        clock.advance(std::chrono::seconds(10));
        QApplication::processEvents();
    }

    // Types `keys` as a keyboard does: each modifier goes down on its own first (a menu may act on
    // a bare Alt press), then the key, then the modifiers come up again.
    static void type(QMenu* menu, QKeyCombination keys) {
        struct Modifier {
            Qt::KeyboardModifier flag;
            Qt::Key key;
        };
        static const Modifier kModifiers[] = {{Qt::ControlModifier, Qt::Key_Control},
                                              {Qt::AltModifier, Qt::Key_Alt},
                                              {Qt::ShiftModifier, Qt::Key_Shift},
                                              {Qt::MetaModifier, Qt::Key_Meta}};
        Qt::KeyboardModifiers held;
        for (const Modifier& m : kModifiers) {
            if (!(keys.keyboardModifiers() & m.flag))
                continue;
            if (!menu->isVisible())
                return;
            QKeyEvent press(QEvent::KeyPress, m.key, held);
            QApplication::sendEvent(menu, &press);
            held |= m.flag;
        }
        if (menu->isVisible())
            QTest::keyClick(menu, keys.key(), keys.keyboardModifiers());
        for (auto it = std::crbegin(kModifiers); it != std::crend(kModifiers); ++it) {
            if (!(held & it->flag))
                continue;
            held &= ~it->flag;
            QKeyEvent release(QEvent::KeyRelease, it->key, held);
            QApplication::sendEvent(menu, &release);
        }
    }

    // What pressing `keys` in `menu` (open, as is its root) did.
    QStringList press(QMenu* root, QMenu* menu, QKeyCombination keys) {
        root->popup(QPoint(0, 0));
        if (menu != root)
            menu->popup(QPoint(root->width(), 0));
        QApplication::processEvents();
        // Opening refreshes the mode and the groups; only what the key does counts.
        done.clear();
        controller.calls.clear();
        type(menu, keys);
        QApplication::processEvents();
        EXPECT_FALSE(root->isVisible());
        EXPECT_FALSE(menu->isVisible());
        root->hide();
        menu->hide();
        return done + controller.calls;
    }

    test::TempDir temp;
    FakeController controller;
    bus::NotificationBus bus;
    async::ManualClock clock;
    MenuActionHooks hooks = test::idleMenuHooks();
    QStringList done;
    std::unique_ptr<MenuBarContentBuilder> builder;
};

struct KeyCase {
    QKeyCombination keys;
    QString result;
};

const KeyCase kKeys[] = {
    {Qt::ControlModifier | Qt::Key_S, "setSystemProxy 1"},
    {Qt::ControlModifier | Qt::Key_E, "setEnhancedMode 1"},
    {Qt::AltModifier | Qt::Key_G, "setProxyMode global"},
    {Qt::AltModifier | Qt::Key_D, "setProxyMode direct"},
    {Qt::ControlModifier | Qt::Key_M, "native dashboard"},
    {Qt::ControlModifier | Qt::Key_D, "open http://127.0.0.1:9090/ui/"},
    {Qt::ControlModifier | Qt::Key_K, "check update"},
    {Qt::ControlModifier | Qt::Key_Comma, "settings"},
    {Qt::ControlModifier | Qt::Key_C, "copy export https"},
    {Qt::ControlModifier | Qt::AltModifier | Qt::Key_C, "copy export https"},
    {Qt::ControlModifier | Qt::Key_Q, "quit"},
};

TEST_F(MenuKeysTest, EveryShownKeyActsWithTheRichMenuOpen) {
    std::unique_ptr<QMenu> rich(RichMenuRenderer::render(builder->buildMenu(), builder.get()));
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(QKeySequence(c.keys).toString().toStdString());
        // The key's action exists and is the one the menu shows it on.
        ASSERT_NE(MenuKeyEquivalents::actionFor(rich.get(), QKeySequence(c.keys)), nullptr);
        EXPECT_EQ(press(rich.get(), rich.get(), c.keys), QStringList{c.result});
    }
}

TEST_F(MenuKeysTest, EveryShownKeyActsWithThePlainMenuOpen) {
    std::unique_ptr<QMenu> plain(PlainMenuRenderer::render(builder->buildMenu(), builder.get()));
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(QKeySequence(c.keys).toString().toStdString());
        EXPECT_EQ(press(plain.get(), plain.get(), c.keys), QStringList{c.result});
    }
}

TEST_F(MenuKeysTest, KeysActFromAnOpenSubmenuAndDisabledItemsStayQuiet) {
    std::unique_ptr<QMenu> rich(RichMenuRenderer::render(builder->buildMenu(), builder.get()));
    QAction* mode = rich->findChild<QAction*>("proxyMode");
    ASSERT_TRUE(mode && mode->menu());
    EXPECT_EQ(press(rich.get(), mode->menu(), Qt::ControlModifier | Qt::Key_Q), QStringList{"quit"});
    EXPECT_EQ(press(rich.get(), mode->menu(), Qt::AltModifier | Qt::Key_R), QStringList{"setProxyMode rule"});

    // No subscriptions: "update all" (Ctrl+U) is disabled, and its key does nothing; nor does a
    // key no item shows. The menu stays open for both.
    for (const QKeyCombination keys : {Qt::ControlModifier | Qt::Key_U, Qt::ControlModifier | Qt::Key_J}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        EXPECT_EQ(MenuKeyEquivalents::actionFor(rich.get(), QKeySequence(keys)), nullptr);
        rich->popup(QPoint(0, 0));
        QApplication::processEvents();
        controller.calls.clear();
        type(rich.get(), keys);
        QApplication::processEvents();
        EXPECT_TRUE(rich->isVisible());
        rich->hide();
    }
    EXPECT_TRUE(controller.calls.isEmpty());
}

// A group's submenu, made and filled as it opens, has the keys too, in both menus.
TEST_F(MenuKeysTest, KeysActFromAnOpenGroupSubmenu) {
    controller.setGroups({test::makeGroup("Proxy", {"hk", "jp"}, "hk")});
    std::unique_ptr<QMenu> rich(RichMenuRenderer::render(builder->buildMenu(), builder.get()));
    std::unique_ptr<QMenu> plain(PlainMenuRenderer::render(builder->buildMenu(), builder.get()));
    QMenu* richGroup = RichMenuRenderer::of(rich.get())->groupSubmenu("Proxy");
    QMenu* plainGroup = PlainMenuRenderer::of(plain.get())->groupSubmenu("Proxy");
    ASSERT_TRUE(richGroup && plainGroup);
    for (const auto& [root, group] : {std::pair{rich.get(), richGroup}, std::pair{plain.get(), plainGroup}}) {
        SCOPED_TRACE(root->objectName().toStdString());
        EXPECT_EQ(press(root, group, Qt::ControlModifier | Qt::Key_Q), QStringList{"quit"});
        EXPECT_FALSE(group->actions().isEmpty());
    }
}

// Every key with Alt that either menu shows, wherever it is shown, acts with its menu open, typed
// as a keyboard types it: Alt goes down before the letter.
TEST_F(MenuKeysTest, EveryAltKeyTheMenusShowActsWhenAltGoesDownFirst) {
    const QUuid id = QUuid::createUuid();
    controller.subscriptionList = {profiles::SubscriptionInfo{id, "S", "https://x", 0, {}, "s.yaml", {}}};
    controller.configs = {{"home.yaml", "home", "home.yaml", profiles::ProfileSource::local()}};
    controller.selectProfile(QString("home.yaml"));
    std::unique_ptr<QMenu> rich(RichMenuRenderer::render(builder->buildMenu(), builder.get()));
    std::unique_ptr<QMenu> plain(PlainMenuRenderer::render(builder->buildMenu(), builder.get()));
    for (QMenu* root : {rich.get(), plain.get()}) {
        // Each Alt key with the menu that shows it.
        QList<std::pair<QMenu*, QAction*>> shown;
        QList<QMenu*> menus{root};
        for (qsizetype i = 0; i < menus.size(); ++i) {
            for (QAction* action : menus[i]->actions()) {
                if (action->menu())
                    menus.append(action->menu());
                else if (action->shortcut().count() == 1 &&
                         action->shortcut()[0].keyboardModifiers().testFlag(Qt::AltModifier))
                    shown.append({menus[i], action});
            }
        }
        QStringList names;
        for (const auto& [menu, action] : shown)
            names.append(action->shortcut().toString());
        names.sort();
        EXPECT_EQ(names, (QStringList{"Alt+D", "Alt+G", "Alt+R", "Ctrl+Alt+C"}))
            << root->objectName().toStdString();
        for (const auto& [menu, action] : shown) {
            SCOPED_TRACE(root->objectName().toStdString() + " " +
                         action->shortcut().toString().toStdString());
            QSignalSpy triggered(action, &QAction::triggered);
            const QStringList result = press(root, menu, action->shortcut()[0]);
            EXPECT_EQ(triggered.count(), 1);
            EXPECT_EQ(result.size(), 1) << result.join(", ").toStdString();
        }
    }
}

// With a profile chosen and a subscription stored, the profile submenu's keys act too, from the
// open root menu and from the submenu itself, in both menus.
TEST_F(MenuKeysTest, TheProfileSubmenusKeysActWithAProfileAndASubscription) {
    const QUuid id = QUuid::createUuid();
    controller.subscriptionList = {profiles::SubscriptionInfo{id, "S", "https://x", 0, {}, "s.yaml", {}}};
    controller.configs = {{"home.yaml", "home", "home.yaml", profiles::ProfileSource::local()}};
    controller.selectProfile(QString("home.yaml"));
    const QString profileUrl =
        QUrl::fromLocalFile(*controller.state().profile().configuration.selectedConfigPath()).toString();
    const KeyCase keys[] = {
        {Qt::ControlModifier | Qt::Key_O, "open " + profileUrl},
        {Qt::ControlModifier | Qt::Key_R, "reloadCoreConfig"},
        {Qt::ControlModifier | Qt::Key_U, "updateSubscription " + id.toString(QUuid::WithoutBraces)},
    };
    std::unique_ptr<QMenu> rich(RichMenuRenderer::render(builder->buildMenu(), builder.get()));
    std::unique_ptr<QMenu> plain(PlainMenuRenderer::render(builder->buildMenu(), builder.get()));
    for (QMenu* root : {rich.get(), plain.get()}) {
        QAction* config = root->findChild<QAction*>("config");
        ASSERT_TRUE(config && config->menu());
        for (QMenu* open : {root, config->menu()}) {
            for (const KeyCase& c : keys) {
                SCOPED_TRACE(root->objectName().toStdString() + " " + open->objectName().toStdString() + " " +
                             QKeySequence(c.keys).toString().toStdString());
                EXPECT_EQ(press(root, open, c.keys), QStringList{c.result});
            }
        }
    }
}

} // namespace
} // namespace tarnwick::shell
