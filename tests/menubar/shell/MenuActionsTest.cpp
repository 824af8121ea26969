// What the menu's items do: controller calls and their order, remembered states across a manual
// stop and start, deferred rebuilds, the proxy command text, and refused payloads.
#include "FakeController.h"
#include "MenuHooks.h"

#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "menubar/shell/MenuActions.h"
#include "menubar/shell/ProxyCommand.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

using test::FakeController;

// Each test runs one MenuActions against a recording controller, a hand-driven clock and hooks
// that write into the members below. Controller calls arrive as plain strings such as
// "setSystemProxy 1", so one list comparison checks the call, its argument and the order.
class MenuActionsTest : public ::testing::Test {
protected:
    // The folders are redirected first, so paths worked out later lie under the temporary
    // directory. The lambdas capture the fixture and read its members when called, so a test can
    // change a port, address or chosen file after SetUp.
    void SetUp() override {
        temp.redirectAppFolders();
        // The address is recorded before the outcome is decided, so a refused opening still leaves
        // its address in the list. The failure callback runs at once, inside the call.
        hooks.openUrl = [this](const QUrl& url, std::function<void()> failed) {
            opened.append(url);
            if (!desktopOpens)
                failed();
        };
        // Title and message are joined into one string, so a single comparison covers both.
        hooks.showFailure = [this](const QString& title, const QString& message) {
            failures.append(title + " | " + message);
        };
        hooks.revealFile = [this](const QString& path, std::function<void()> failed) {
            revealed.append(path);
            if (!desktopOpens)
                failed();
        };
        hooks.setClipboardText = [this](const QString& text) { clipboard = text; };
        // Answers at once instead of showing a dialog. An empty optional is the user's cancel.
        hooks.chooseProfileFile = [this](std::function<void(std::optional<QString>)> done) {
            done(chosenFile);
        };
        // This address is given whatever the controller's status, so a refusal while not connected
        // can't come from a missing address.
        hooks.webDashboardURL = [] {
            return std::optional<QUrl>(QUrl("http://127.0.0.1:9090/ui/zashboard/"));
        };
        hooks.missingWebDashboard = [this] { return missingWebUI; };
        hooks.openWebDashboard = [this](const QUrl& url) { webDashboards.append(url); };
        hooks.proxyPort = [this] { return mixedPort; };
        hooks.externalIPv4Address = [this] { return externalAddress; };
        actions = std::make_unique<MenuActions>(&controller, hooks, clock);
        // The spy needs a live sender, so it comes after the actions. Its count adds up over the
        // whole test and is never reset.
        rebuilds = std::make_unique<QSignalSpy>(actions.get(), &MenuActions::rebuildRequested);
    }

    // Runs what the tasks queued, then lets the clock pass the deferred rebuild.
    void settle() {
        // The order matters: a rebuild asked for by a queued task has to be scheduled before the
        // clock moves, or the advance would pass it by. The second round delivers whatever the
        // clock's step queued.
        QCoreApplication::processEvents();
        clock.advance(MenuActions::kDeferredRebuild);
        QCoreApplication::processEvents();
    }

    test::TempDir temp;
    FakeController controller;
    async::ManualClock clock;
    QStringList reached;
    // Just the window hooks are set here, each leaving a word in the reached list; SetUp fills in
    // the remaining ones.
    MenuActionHooks hooks{.windows = {.openControlCenter = [this] { reached.append("settings"); },
                                      .openNativeDashboard = [this] { reached.append("dashboard"); },
                                      .checkUpdate = [this] { reached.append("update"); },
                                      .addSubscription = [this] { reached.append("subscription"); },
                                      .addRuleForCurrentWebsite = [this] { reached.append("rule"); },
                                      .quit = [this] { reached.append("quit"); }}};
    QList<QUrl> opened;
    QList<QUrl> webDashboards;
    // Empty means the web dashboard's files are there; a value is the folder where they were
    // looked for, which the failure message then shows.
    std::optional<QString> missingWebUI;
    // Set to false, it makes both openUrl and revealFile report failure.
    bool desktopOpens = true;
    QStringList failures;
    QStringList revealed;
    QString clipboard;
    std::optional<QString> chosenFile;
    int mixedPort = 17890;
    // Empty means there is no LAN address to offer.
    std::optional<QString> externalAddress;
    // Members are destroyed in reverse order, so the actions, declared after the controller, the
    // clock and the recording lists, go before everything they were given or write to.
    std::unique_ptr<MenuActions> actions;
    std::unique_ptr<QSignalSpy> rebuilds;
};

// The stop and the start are the controller's as the user (what was on is kept and brought back
// there); the menu only rebuilds after each, and turns nothing off itself.
TEST_F(MenuActionsTest, StopAndStartAreTheControllersAndEachRebuilds) {
    // Both features are on before the stop. If the menu turned them off itself, extra entries
    // would appear beside "stopKernel" in the exact list below.
    controller.publishSystemProxy(true);
    controller.publishEnhancedMode(true);
    actions->perform(MenuAction::stopKernel);
    settle();
    EXPECT_EQ(controller.calls, (QStringList{"stopKernel"}));
    EXPECT_EQ(rebuilds->count(), 1);

    actions->perform(MenuAction::startKernel);
    settle();
    EXPECT_EQ(controller.calls, (QStringList{"stopKernel", "startKernel"}));
    EXPECT_EQ(rebuilds->count(), 2);
}

TEST_F(MenuActionsTest, TogglesAlternateAndEachRebuildsLater) {
    actions->perform(MenuAction::toggleSystemProxy);
    // No settling in between: the second toggle has to see the state the first one just set, which
    // gives 1 and then 0.
    actions->perform(MenuAction::toggleSystemProxy);
    EXPECT_EQ(controller.calls, (QStringList{"setSystemProxy 1", "setSystemProxy 0"}));
    // Both rebuilds were scheduled at the same clock time, so at 99 ms neither is due and at 100
    // ms both are. The count goes from 0 straight to 2, which shows that two requests are not
    // merged into one.
    clock.advance(std::chrono::milliseconds(99));
    EXPECT_EQ(rebuilds->count(), 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(rebuilds->count(), 2);
}

TEST_F(MenuActionsTest, PayloadsOfTheWrongTypeDoNothing) {
    struct Case {
        const char* name;
        MenuAction action;
        QVariant payload;
    };
    // The cases cover a wrong type, a missing payload, a map lacking a key, a map value of the
    // wrong type, and a list holding two fitting strings in the wrong container.
    const Case cases[] = {
        {"mode as text", MenuAction::setProxyMode, QString("global")},
        {"mode missing", MenuAction::setProxyMode, QVariant()},
        {"profile as number", MenuAction::switchConfig, 3},
        {"node without node", MenuAction::selectProxyGroupNode, QVariantMap{{"group", "A"}}},
        {"node as number", MenuAction::selectProxyGroupNode, QVariantMap{{"group", "A"}, {"node", 1}}},
        {"node as string list", MenuAction::selectProxyGroupNode, QStringList{"A", "B"}},
    };
    // Calls and rebuilds are not cleared between cases, so a payload that got through would fail
    // its own case and the ones after it. The first trace reported names the culprit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actions->perform(c.action, c.payload);
        settle();
        EXPECT_TRUE(controller.calls.isEmpty());
        EXPECT_EQ(rebuilds->count(), 0);
    }
}

TEST_F(MenuActionsTest, ModeProfileAndNodeReachTheController) {
    actions->perform(MenuAction::setProxyMode, QVariant::fromValue(ProxyMode::global));
    actions->perform(MenuAction::switchConfig, QString("b.yaml"));
    // The group and the node travel together in one payload, and the controller gets them as two
    // arguments.
    actions->perform(MenuAction::selectProxyGroupNode, nodeChoicePayload("Proxy", "HK 01"));
    settle();
    EXPECT_EQ(controller.calls,
              (QStringList{"setProxyMode global", "switchConfig b.yaml", "selectProxyNode Proxy HK 01"}));
    EXPECT_EQ(rebuilds->count(), 2); // the node selection rebuilds nothing
}

TEST(MenuActionsWithoutController, ModeAndProfileStillRebuild) {
    async::ManualClock clock;
    // A null controller is allowed. The idle hooks leave the window items without effect.
    MenuActions actions(nullptr, test::idleMenuHooks(), clock);
    QSignalSpy rebuilds(&actions, &MenuActions::rebuildRequested);
    actions.perform(MenuAction::setProxyMode, QVariant::fromValue(ProxyMode::direct));
    actions.perform(MenuAction::switchConfig, QString("a.yaml"));
    actions.perform(MenuAction::toggleSystemProxy); // needs the controller: nothing at all
    actions.perform(MenuAction::startKernel);
    clock.advance(MenuActions::kDeferredRebuild);
    // Four actions, two rebuilds: one for the mode and one for the profile.
    EXPECT_EQ(rebuilds.count(), 2);
}

TEST_F(MenuActionsTest, ImportAsksForAFileAndCancelDoesNothing) {
    // No file has been chosen yet, so the picker answers with an empty optional.
    actions->perform(MenuAction::importConfig);
    settle();
    EXPECT_TRUE(controller.calls.isEmpty());
    EXPECT_EQ(rebuilds->count(), 0);

    // Just the path matters here; the test writes no file, and the fake controller records what it
    // is handed.
    chosenFile = temp.filePath("mine.yaml");
    actions->perform(MenuAction::importConfig);
    settle();
    EXPECT_EQ(controller.calls, QStringList{"importConfig " + *chosenFile});
    EXPECT_EQ(rebuilds->count(), 1);
    EXPECT_TRUE(failures.isEmpty());
}

// A failed import is said where it was asked for, not only in the log.
TEST_F(MenuActionsTest, AFailedImportIsShown) {
    chosenFile = temp.filePath("mine.yaml");
    // The controller's own message has to reach the user unchanged, after the localized title.
    controller.importFailure = "mine.yaml could not be imported: disk full";
    actions->perform(MenuAction::importConfig);
    settle();
    EXPECT_EQ(failures, QStringList{i18n::localized("config.error.title") +
                                    " | mine.yaml could not be imported: disk full"});
}

TEST_F(MenuActionsTest, UpdateAllGoesOnAfterAFailureAndRebuildsOnce) {
    const profiles::SubscriptionInfo first{QUuid::createUuid(), "first", "https://a", 0, {}, "a.yaml", {}};
    const profiles::SubscriptionInfo second{QUuid::createUuid(), "second", "https://b", 0, {}, "b.yaml", {}};
    const profiles::SubscriptionInfo third{QUuid::createUuid(), "third", "https://c", 0, {}, "c.yaml", {}};
    controller.subscriptionList = {first, second, third};
    // The failing subscription is the middle one, so the third call proves that the run went on
    // past it.
    controller.failingSubscriptions = {second.id};
    actions->perform(MenuAction::updateAllSubscriptions);
    settle();
    EXPECT_EQ(controller.calls,
              (QStringList{"updateSubscription " + first.id.toString(QUuid::WithoutBraces),
                           "updateSubscription " + second.id.toString(QUuid::WithoutBraces),
                           "updateSubscription " + third.id.toString(QUuid::WithoutBraces)}));
    // Three updates, one of them failed, still end in a single rebuild.
    EXPECT_EQ(rebuilds->count(), 1);
}

TEST_F(MenuActionsTest, EditAndRevealNeedASelectedProfile) {
    // With no profile selected, neither hook is called.
    actions->perform(MenuAction::editConfig);
    actions->perform(MenuAction::revealConfigInFinder);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(revealed.isEmpty());

    controller.selectProfile(QString("home.yaml"));
    actions->perform(MenuAction::editConfig);
    actions->perform(MenuAction::revealConfigInFinder);
    // An assertion that stops the test, since the lines below index the list.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].toLocalFile().endsWith("/profiles/home.yaml"));
    EXPECT_TRUE(opened[0].toLocalFile().startsWith(temp.path()));
    // Editing and revealing go through different hooks but must name the same file.
    EXPECT_EQ(revealed, QStringList{opened[0].toLocalFile()});
}

TEST_F(MenuActionsTest, WebDashboardOpensOnlyWhileConnectedAndWithItsFiles) {
    const QString title = i18n::localized("web_dashboard.failed.title");
    for (const api::ConnectionStatus& status :
         {api::ConnectionStatus::connecting(), api::ConnectionStatus::error("down"),
          api::ConnectionStatus::disconnected()}) {
        controller.setStatus(status);
        actions->perform(MenuAction::openDashboard);
    }
    EXPECT_TRUE(webDashboards.isEmpty());
    // Each refusal is said in the app, not only logged.
    EXPECT_EQ(failures, QStringList(3, title + " | " + i18n::localized("web_dashboard.failed.not_running")));
    // Cleared so that the next check sees failures from the connected attempt alone.
    failures.clear();
    controller.setStatus(api::ConnectionStatus::connected());
    actions->perform(MenuAction::openDashboard);
    EXPECT_EQ(webDashboards, QList<QUrl>{QUrl("http://127.0.0.1:9090/ui/zashboard/")});
    EXPECT_TRUE(failures.isEmpty());
    // Never through the plain opener, which would hand the address to another program as it is.
    EXPECT_TRUE(opened.isEmpty());

    // No web dashboard in the core's folder: nothing to serve, and the reason names the folder.
    missingWebUI = temp.filePath("data/work/ui/zashboard");
    actions->perform(MenuAction::openDashboard);
    // Still the one opening from before: the second attempt was refused.
    EXPECT_EQ(webDashboards.size(), 1);
    EXPECT_EQ(failures, QStringList{title + " | " +
                                    i18n::localized("web_dashboard.failed.no_web_ui").arg(*missingWebUI)});
}

TEST_F(MenuActionsTest, ProxyCommandForLoopbackAndLanAddress) {
    actions->perform(MenuAction::copyProxyCommand);
    EXPECT_EQ(clipboard, "export https_proxy=http://127.0.0.1:17890;export http_proxy=http://127.0.0.1:17890;"
                         "export all_proxy=socks5://127.0.0.1:17890");
    // No LAN address: the loopback one.
    actions->perform(MenuAction::copyProxyCommandExternal);
    // The LAN address is still empty here, so the external command falls back to loopback.
    EXPECT_TRUE(clipboard.contains("http://127.0.0.1:17890"));
    externalAddress = QString("192.168.1.20");
    // Changed after the actions were built: the port is asked for at each copy, not remembered.
    mixedPort = 7890;
    actions->perform(MenuAction::copyProxyCommandExternal);
    EXPECT_EQ(clipboard, proxyExportCommand("192.168.1.20", 7890));
    // The line above compares with the helper's own output; this literal start also checks the
    // helper.
    EXPECT_TRUE(clipboard.startsWith("export https_proxy=http://192.168.1.20:7890;"));
}

TEST_F(MenuActionsTest, FoldersAreMadeAndOpened) {
    actions->perform(MenuAction::openWorkDirectory);
    actions->perform(MenuAction::openLogDirectory);
    ASSERT_EQ(opened.size(), 2);
    for (const QUrl& url : opened) {
        EXPECT_TRUE(url.toLocalFile().startsWith(temp.path()));
        // The test creates neither folder itself, so both must exist by the time the hook gets
        // their address.
        EXPECT_TRUE(QFileInfo(url.toLocalFile()).isDir());
    }
}

// A desktop with nothing to open files or folders: each item says so, with the path.
TEST_F(MenuActionsTest, NothingToOpenWithIsSaidWithThePath) {
    desktopOpens = false;
    controller.selectProfile(QString("home.yaml"));
    actions->perform(MenuAction::editConfig);
    actions->perform(MenuAction::revealConfigInFinder);
    actions->perform(MenuAction::openLogDirectory);
    // Three items failed but two addresses were recorded, because revealing goes through its own
    // hook. The first is the profile, the second the log folder.
    ASSERT_EQ(opened.size(), 2);
    const QString profile = opened[0].toLocalFile();
    const QString folder = opened[1].toLocalFile();
    // A failed reveal carries the folder title but names the profile's path, since that is the
    // file the user wanted to find.
    EXPECT_EQ(failures, QStringList({i18n::localized("menu.open_failed.profile.title") + " | " +
                                         i18n::localized("config.error.not_opened").arg(profile),
                                     i18n::localized("menu.open_failed.folder.title") + " | " +
                                         i18n::localized("menu.open_failed.reveal").arg(profile),
                                     i18n::localized("menu.open_failed.folder.title") + " | " +
                                         i18n::localized("menu.open_failed.folder").arg(folder)}));
    EXPECT_TRUE(profile.endsWith("/profiles/home.yaml"));
}

TEST_F(MenuActionsTest, WindowsAndDialogsGoThroughTheirHooks) {
    for (MenuAction action :
         {MenuAction::openControlCenter, MenuAction::openNativeDashboard, MenuAction::checkUpdate,
          MenuAction::addSubscription, MenuAction::addRuleForCurrentWebsite, MenuAction::quitApp})
        actions->perform(action);
    // Gives a wrongly scheduled rebuild the time to show up before the count is checked.
    settle();
    EXPECT_TRUE(controller.calls.isEmpty());
    EXPECT_EQ(rebuilds->count(), 0);
    EXPECT_EQ(reached, (QStringList{"settings", "dashboard", "update", "subscription", "rule", "quit"}));
}

} // namespace
} // namespace tarnwick::shell
