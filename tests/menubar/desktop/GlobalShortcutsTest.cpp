/*
 * Checks what each global shortcut does in the app, with fakes for the key grabbing and for all
 * that the actions touch. registerGlobalShortcuts connects a registry to a set of service
 * functions, and backend->release(name) then plays a key press that runs the action. The functions
 * read the fixture's fields at the time of the press, so a test changes a field such as launched
 * or port between two presses to get another outcome. The last two tests build their own registry,
 * one with empty services and one with the desktop defaults.
 */
#include "menubar/desktop/GlobalShortcuts.h"
#include "common/i18n/Localization.h"
#include "tests/menubar/desktop/LogRecorder.h"
#include "tests/platform/shortcuts/FakeShortcutBackend.h"
#include "tests/support/TempDir.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <gtest/gtest.h>

using namespace tarnwick;
using test::FakeShortcutBackend;

namespace {

// The setters only record their calls and leave the three flags alone. A test sets the flags
// itself, and one press does not change what the next one finds.
struct FakeController final : ShortcutController {
    bool systemProxy = false;
    bool enhanced = false;
    bool connected = false;
    QStringList calls;

    bool systemProxyEnabled() const override { return systemProxy; }
    bool enhancedModeEnabled() const override { return enhanced; }
    bool isConnected() const override { return connected; }
    void setSystemProxy(bool enabled) override {
        calls << QString("setSystemProxy(%1)").arg(enabled ? "true" : "false");
    }
    bool setEnhancedMode(bool enabled) override {
        calls << QString("setEnhancedMode(%1)").arg(enabled ? "true" : "false");
        return true;
    }
    void setProxyMode(ProxyMode mode) override { calls << "setProxyMode(" + proxyModeRawValue(mode) + ")"; }
};

// Counts a click even when it has no button, so an action that skipped the hasButton() check would
// be noticed.
struct FakeStatusItem final : ShortcutStatusItem {
    bool button = true;
    int clicks = 0;
    bool hasButton() const override { return button; }
    void performClick() override { ++clicks; }
};

struct FakeMenuBuilder final : ShortcutMenuBuilder {
    int built = 0;
    void rebuildMenu() override { ++built; }
};

// Clearing hasItem or hasBuilder makes the getter return null, which plays an app that lacks that
// part. The fakes themselves stay, so their counters can still be read.
struct FakeDelegate final : ShortcutActionTarget {
    FakeController controller;
    FakeStatusItem item;
    FakeMenuBuilder builder;
    bool hasItem = true;
    bool hasBuilder = true;
    int dashboards = 0;

    ShortcutController& clashController() override { return controller; }
    ShortcutStatusItem* statusItem() override { return hasItem ? &item : nullptr; }
    ShortcutMenuBuilder* menuBuilder() override { return hasBuilder ? &builder : nullptr; }
    void openNativeDashboard() override { ++dashboards; }
};

struct ShortcutsTest : ::testing::Test {
    FakeDelegate delegate;
    bool launched = true;
    QList<QUrl> opened;
    std::optional<QString> missingWebUI;
    QStringList failures;
    QStringList copied;
    std::optional<QUrl> webDashboard =
        QUrl("http://127.0.0.1:9090/ui/zashboard/#/setup?hostname=127.0.0.1&port=9090");
    int port = 17890;
    // The registry below takes ownership, and this plain pointer lets the tests reach the backend
    // while the registry lives. It has to be declared first, because the registry's initialiser
    // uses it.
    FakeShortcutBackend* backend = new FakeShortcutBackend;
    platform::GlobalShortcutRegistry registry{std::unique_ptr<platform::ShortcutBackend>(backend),
                                              std::make_shared<platform::MemoryShortcutStore>()};
    test::LogRecorder log;

    void SetUp() override {
        ShortcutServices services;
        // Asked anew at each press: null stands for an app that has not finished launching.
        services.appDelegate = [this]() -> ShortcutActionTarget* { return launched ? &delegate : nullptr; };
        services.webDashboardURL = [this] { return webDashboard; };
        services.proxyPort = [this] { return port; };
        services.missingWebDashboard = [this] { return missingWebUI; };
        services.openWebDashboard = [this](const QUrl& url) { opened << url; };
        services.showFailure = [this](const QString& title, const QString& message) {
            failures << title + " | " + message;
        };
        services.copyText = [this](const QString& text) { copied << text; };
        // Runs before every test body, so the shortcuts are registered by then and the log already
        // holds one line.
        registerGlobalShortcuts(registry, services, log.sink());
    }
};

const QString kCommandAt17890 =
    "export https_proxy=http://127.0.0.1:17890;export http_proxy=http://127.0.0.1:17890;"
    "export all_proxy=socks5://127.0.0.1:17890";

} // namespace

TEST_F(ShortcutsTest, RegistersTheTenNamesInOrderAndLogsIt) {
    EXPECT_EQ(registry.names(), shortcut::allNames());
    // The literal list fixes the spelling and the order. The comparison above alone would still
    // pass if a name changed in allNames() as well.
    EXPECT_EQ(registry.names(),
              (QStringList{"shortcut.toggleSystemProxy", "shortcut.toggleTunMode",
                           "shortcut.disableNetworkTakeover", "shortcut.modeDirect", "shortcut.modeRule",
                           "shortcut.modeGlobal", "shortcut.openMenu", "shortcut.openDashboard",
                           "shortcut.openWebDashboard", "shortcut.copyProxyCommand"}));
    EXPECT_EQ(log.lines(), QStringList{"INFO [Shortcuts] Global shortcuts registered"});
    // No shortcut has a default combination.
    QCoreApplication::processEvents();
    // Has to stop the test on a mismatch, since the loop below would pass on an empty list.
    ASSERT_EQ(backend->lastBindings.size(), 10);
    for (const auto& binding : backend->lastBindings)
        EXPECT_TRUE(binding.combination.isEmpty()) << binding.name.toStdString();
}

TEST_F(ShortcutsTest, SwitchingActionsCallTheControllerAndRebuildTheMenu) {
    // The two flags are the state before the press, and calls is what the press must cause. A
    // toggle asks for the opposite of its flag: with systemProxy false it calls
    // setSystemProxy(true). Turning the takeover off touches only what is on, system proxy first.
    const struct {
        const char* name;
        QString shortcut;
        bool systemProxy;
        bool enhanced;
        QStringList calls;
    } cases[] = {
        {"system proxy on", shortcut::toggleSystemProxy, false, false, {"setSystemProxy(true)"}},
        {"system proxy off", shortcut::toggleSystemProxy, true, false, {"setSystemProxy(false)"}},
        {"tun on", shortcut::toggleTunMode, false, false, {"setEnhancedMode(true)"}},
        {"tun off", shortcut::toggleTunMode, false, true, {"setEnhancedMode(false)"}},
        {"takeover off, both on",
         shortcut::disableNetworkTakeover,
         true,
         true,
         {"setSystemProxy(false)", "setEnhancedMode(false)"}},
        {"takeover off, only tun on",
         shortcut::disableNetworkTakeover,
         false,
         true,
         {"setEnhancedMode(false)"}},
        {"takeover off, nothing on", shortcut::disableNetworkTakeover, false, false, {}},
        {"direct", shortcut::modeDirect, false, false, {"setProxyMode(direct)"}},
        {"rule", shortcut::modeRule, false, false, {"setProxyMode(rule)"}},
        {"global", shortcut::modeGlobal, false, false, {"setProxyMode(global)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes live through all the rounds, so what the previous one recorded has to go
        // first.
        delegate.controller.calls.clear();
        delegate.builder.built = 0;
        delegate.controller.systemProxy = c.systemProxy;
        delegate.controller.enhanced = c.enhanced;
        backend->release(c.shortcut);
        EXPECT_EQ(delegate.controller.calls, c.calls);
        // Holds for the round with nothing to switch off too: the menu is rebuilt although the
        // controller was not called.
        EXPECT_EQ(delegate.builder.built, 1); // a newly built menu
    }
}

TEST_F(ShortcutsTest, MenuRefreshFollowsWhatTheDelegateHas) {
    // Without a builder the mode is still switched, and only the refresh is left out.
    delegate.hasBuilder = false;
    backend->release(shortcut::modeRule);
    EXPECT_EQ(delegate.controller.calls, QStringList{"setProxyMode(rule)"});

    delegate.hasItem = false;
    delegate.hasBuilder = true;
    backend->release(shortcut::modeRule);
    // A builder alone is not enough: with no status item to carry the menu, none is built.
    EXPECT_EQ(delegate.builder.built, 0);
}

TEST_F(ShortcutsTest, BeforeLaunchFinishesOnlyTheCopyActionWorks) {
    // The app delegate is now null, so actions that need it must do nothing. Copying gets by with
    // the port and copyText.
    launched = false;
    for (const QString& name : shortcut::allNames())
        backend->release(name);
    EXPECT_TRUE(delegate.controller.calls.isEmpty());
    EXPECT_EQ(delegate.builder.built, 0);
    EXPECT_EQ(delegate.item.clicks, 0);
    EXPECT_EQ(delegate.dashboards, 0);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(copied, QStringList{kCommandAt17890});
}

TEST_F(ShortcutsTest, OpenMenuClicksTheButtonWhenThereIsOne) {
    backend->release(shortcut::openMenu);
    EXPECT_EQ(delegate.item.clicks, 1);
    // An item without a button, and then no item at all, must both be left alone, so the count
    // stays at the 1 from the first press.
    delegate.item.button = false;
    backend->release(shortcut::openMenu);
    delegate.hasItem = false;
    backend->release(shortcut::openMenu);
    EXPECT_EQ(delegate.item.clicks, 1);
    backend->release(shortcut::openDashboard);
    EXPECT_EQ(delegate.dashboards, 1);
}

TEST_F(ShortcutsTest, TheWebDashboardOpensOnlyWhileConnectedWithAnAddressAndItsFiles) {
    const QString title = i18n::localized("web_dashboard.failed.title") + " | ";
    // The controller starts out disconnected, so this first press must open nothing.
    backend->release(shortcut::openWebDashboard);
    EXPECT_TRUE(opened.isEmpty());
    delegate.controller.connected = true;
    backend->release(shortcut::openWebDashboard);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), *webDashboard);
    // From here one condition is broken at a time: first the files are missing, then they are back
    // and the address is gone. The count of opened pages stays at 1, and each refusal adds its own
    // reason to failures.
    missingWebUI = QString("/data/work/ui/zashboard");
    backend->release(shortcut::openWebDashboard);
    EXPECT_EQ(opened.size(), 1);
    missingWebUI.reset();
    webDashboard.reset();
    backend->release(shortcut::openWebDashboard);
    EXPECT_EQ(opened.size(), 1);
    // Every time nothing was opened, the app said why.
    EXPECT_EQ(
        failures,
        (QStringList{title + i18n::localized("web_dashboard.failed.not_running"),
                     title + i18n::localized("web_dashboard.failed.no_web_ui").arg("/data/work/ui/zashboard"),
                     title + i18n::localized("web_dashboard.failed.address")}));
}

TEST_F(ShortcutsTest, TheCopiedCommandUsesTheRuntimePort) {
    backend->release(shortcut::copyProxyCommand);
    // The port is read at each press and not kept from registration, so the second command must
    // carry the new one.
    port = 7891;
    backend->release(shortcut::copyProxyCommand);
    ASSERT_EQ(copied.size(), 2);
    EXPECT_EQ(copied[0], kCommandAt17890);
    // The three exports have 42, 41 and 41 characters with their semicolons, so no line feed
    // follows that would run the command on pasting.
    EXPECT_EQ(copied[0].toUtf8().size(), 124);
    EXPECT_EQ(copied[1], proxyExportCommand(7891));
    EXPECT_TRUE(copied[1].endsWith("all_proxy=socks5://127.0.0.1:7891"));
}

TEST_F(ShortcutsTest, BindingProblemsAndAnUnavailableDesktopAreLoggedOnce) {
    // Drops the line that the registration in SetUp has logged.
    log.clear();
    Q_EMIT backend->bindingFailed("shortcut.modeRule", "Ctrl+Alt+R is taken by another program");
    backend->becomeUnavailable("the connection to the X11 display was lost");
    // The same reason a second time must not add another line.
    backend->becomeUnavailable("the connection to the X11 display was lost");
    EXPECT_EQ(
        log.lines(),
        (QStringList{
            "WARN [Shortcuts] Global shortcut not bound: shortcut.modeRule: Ctrl+Alt+R is taken by "
            "another program",
            "WARN [Shortcuts] Global shortcuts unavailable: the connection to the X11 display was lost"}));
}

TEST(GlobalShortcuts, ADesktopWithoutGrabsReportsUnavailableAtRegistration) {
    platform::GlobalShortcutRegistry registry(
        std::make_unique<platform::UnavailableShortcutBackend>("no X11 display and no Wayland session"),
        std::make_shared<platform::MemoryShortcutStore>());
    test::LogRecorder log;
    // The backend is unavailable from the start, so registering has to report it without waiting
    // for a change. The services can stay empty, as no shortcut is pressed here.
    registerGlobalShortcuts(registry, ShortcutServices{}, log.sink());
    EXPECT_EQ(availabilityText(registry.availability()), "unavailable");
    EXPECT_EQ(log.lines(),
              (QStringList{"INFO [Shortcuts] Global shortcuts registered",
                           "WARN [Shortcuts] Global shortcuts unavailable: no X11 display and no "
                           "Wayland session"}));
}

TEST(GlobalShortcuts, CopyingWithoutRuntimeConfigurationPutsThePort17890CommandOnTheClipboard) {
    test::TempDir tmp;
    // The redirected folders are new and hold no runtime configuration, so the port has to come
    // from the default of 17890.
    tmp.redirectAppFolders();
    auto* backend = new FakeShortcutBackend;
    platform::GlobalShortcutRegistry registry(std::unique_ptr<platform::ShortcutBackend>(backend),
                                              std::make_shared<platform::MemoryShortcutStore>());
    test::LogRecorder log;
    registerGlobalShortcuts(registry, ShortcutServices::withDesktopDefaults(), log.sink());
    // Puts known text there first, so a command left over on the clipboard cannot make the test
    // pass.
    QGuiApplication::clipboard()->setText("something else");
    backend->release(shortcut::copyProxyCommand);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kCommandAt17890);
}
