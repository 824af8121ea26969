// The settings window and its pages over a controller in a temporary folder: navigation,
// closing, stored settings, the helper's state, launch at login, the licence sheets, and each
// page shown with its texts whole (pictures when asked for).
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/menubar/core/FakeHelperServer.h"

#include "common/i18n/Localization.h"
#include "menubar/app/SettingsControllerAdapter.h"
#include "menubar/app/SettingsWindowHost.h"
#include "menubar/desktop/GlobalShortcuts.h"
#include "menubar/foundation/LanguageManager.h"
#include "menubar/foundation/LaunchAtLoginManager.h"
#include "menubar/foundation/Logger.h"
#include "menubar/settings/AboutDetailView.h"
#include "menubar/settings/GeneralSettingsDetailView.h"
#include "menubar/settings/GlobalShortcutsDetailView.h"
#include "menubar/settings/PermissionCards.h"
#include "menubar/settings/PermissionsDetailView.h"
#include "menubar/settings/SettingsWindowController.h"
#include "platform/opener/DesktopOpener.h"
#include "platform/shortcuts/GlobalShortcutRegistry.h"
#include "platform/sysproxy/SystemProxyBackend.h"
#include "tests/platform/shortcuts/FakeShortcutBackend.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"
#include "tests/support/TaskRunner.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace tarnwick::settings {
namespace {

using test::ControllerHarness;
using test::TempDir;
using test::waitUntil;

// The widget's texts show whole inside it, and something is drawn (a picture when asked for).
void expectShown(QWidget* widget, const QString& name) {
    // Lets pending layout and paint events run first, so that the texts are measured where they
    // end up.
    QApplication::processEvents();
    // The check returns how many texts it saw; asking for at least one keeps a blank widget from
    // passing.
    EXPECT_GE(test::expectTextsShownWhole(*widget), 1) << name.toStdString();
    const QImage image = widget->grab().toImage();
    EXPECT_TRUE(test::showsSomething(image)) << name.toStdString();
    EXPECT_TRUE(test::saveScreenshot(image, name)) << name.toStdString();
}

// Claims to be available but ignores the bindings it is given. The registry stores combinations as
// usual while no key is grabbed from the desktop running the tests.
class NoShortcutBackend final : public platform::ShortcutBackend {
public:
    platform::ShortcutAvailability availability() const override {
        return platform::ShortcutAvailability::available;
    }
    QString unavailableReason() const override { return {}; }
    QString kind() const override { return QStringLiteral("test"); }
    void setBindings(const QList<platform::ShortcutBinding>&) override {}
};

// Everything a window needs, in the harness's temporary folder.
struct Fixture {
    Fixture() {
        // Set before anything builds its texts, because the tests compare them with what
        // localized() returns now.
        i18n::setLanguage("en");
        controller = h.makeController();
        facade = std::make_unique<app::SettingsControllerAdapter>(*controller);
        // The services hold plain pointers into this fixture, so pages and windows made from them
        // must not be used after it has gone.
        services.controller = facade.get();
        services.settingsStore = &h.appSettings;
        services.launchAtLogin = &launchAtLogin;
        services.language = &language;
        services.preferences = &h.settings;
        services.shortcuts = &shortcuts;
        services.bus = &h.bus;
        // These callbacks only count or record, so a test can see that a page called them without
        // a menu, a browser or a script being involved.
        services.rebuildMenu = [this] { ++menuRebuilds; };
        services.updateStatusItem = [this] { ++statusItemUpdates; };
        services.checkRecentReleases = [this] { ++releaseChecks; };
        // The action is taken by value, so it lives in the coroutine's own frame. It is recorded
        // before the throw, so a failing run shows up in scriptRuns too.
        services.runHelperScript = [this](QString action) -> QCoro::Task<void> {
            scriptRuns.append(action);
            if (scriptFails)
                throw std::runtime_error("dismissed");
            co_return;
        };
        services.latestLogFile = [] { return std::optional<QString>(); };
        services.openUrl = [this](QUrl url) -> QCoro::Task<bool> {
            opened.append(url);
            co_return opens;
        };
        // Title and message are joined with " | " so that one string comparison covers both.
        services.showFailure = [this](const QString& title, const QString& message) {
            failures.append(title + QStringLiteral(" | ") + message);
        };
        services.notificationServicePresent = []() -> QCoro::Task<bool> { co_return true; };
        services.resourcesDirectory = h.temp().filePath("resources");
        services.coreFolder = h.temp().filePath("data/core");
        services.helperLogPath = h.temp().filePath("helper.log");
    }
    // A window closed in the test is deleted later; it goes now, before the services its pages
    // read (a page's load still under way would otherwise resume in the next test and read them).
    ~Fixture() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The order of the members matters: the harness comes first because later ones are built from
    // it, and being destroyed last it outlives the controller and the adapter.
    ControllerHarness h;
    std::unique_ptr<controller::ClashController> controller;
    std::unique_ptr<app::SettingsControllerAdapter> facade;
    // The autostart entry lives in the temporary folder, so switching launch at login leaves the
    // user's own autostart folder alone. Its log messages are dropped.
    LaunchAtLoginManager launchAtLogin{
        platform::AutostartEntry(h.temp().filePath("autostart"), "/opt/bin/Tarnwick"),
        [](Logger::LogLevel, const QString&) {}};
    // The system's language list is fixed to English, so the "system" choice gives the same result
    // on every machine.
    LanguageManager language{&h.settings, [] { return QStringList{"en"}; }, [](const QString&) {}};
    platform::GlobalShortcutRegistry shortcuts{std::make_unique<NoShortcutBackend>(),
                                               std::make_shared<platform::MemoryShortcutStore>()};
    SettingsServices services;
    int menuRebuilds = 0;
    int statusItemUpdates = 0;
    int releaseChecks = 0;
    QStringList scriptRuns;
    bool scriptFails = false;
    QList<QUrl> opened;
    bool opens = true;
    QStringList failures;
};

TEST(SettingsWindow, OpensAt1100By700WithFourCategoriesAndTheGeneralPage) {
    Fixture f;
    std::unique_ptr<SettingsWindowController> window(SettingsWindowController::create(f.services));
    EXPECT_EQ(window->minimumSize(), QSize(1100, 700));
    EXPECT_EQ(window->size(), QSize(1100, 700));
    EXPECT_EQ(window->windowTitle(), i18n::localized("control_center.title"));
    QListWidget* sidebar = window->rootView()->sidebar();
    ASSERT_EQ(sidebar->count(), 4);
    // The internal names behind the entries, in their order on screen; the visible titles depend
    // on the language and are not compared.
    const QStringList expected{"settings", "permissions", "shortcuts", "about"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sidebar->item(i)->data(Qt::UserRole).toString(), expected.at(i));
        // Every entry has its icon, so the titles line up.
        EXPECT_FALSE(sidebar->item(i)->icon().isNull()) << expected.at(i).toStdString();
    }
    EXPECT_EQ(window->rootView()->selectedCategory(), SettingsCategory::settings);
    EXPECT_NE(qobject_cast<GeneralSettingsDetailView*>(window->rootView()->page()), nullptr);
    // Smaller than the minimum does not go.
    window->resize(800, 500);
    EXPECT_EQ(window->size(), QSize(1100, 700));

    // No category at all is a valid selection and shows the placeholder instead of a page.
    window->rootView()->selectCategory(std::nullopt);
    EXPECT_EQ(window->rootView()->page()->objectName(), "placeholder");
    window->rootView()->selectCategory(SettingsCategory::about);
    EXPECT_NE(qobject_cast<AboutDetailView*>(window->rootView()->page()), nullptr);
}

TEST(SettingsWindow, CtrlWClosesItAndTheCloseIsPostedOnce) {
    Fixture f;
    QSignalSpy posts(&f.h.bus, &bus::NotificationBus::posted);
    std::unique_ptr<SettingsWindowController> window(SettingsWindowController::create(f.services));
    window->show();
    window->activateWindow();
    // Key shortcuts act in the active window, so the test cannot go on before the window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Shift+Ctrl+W is not the close key.
    QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    // A close of the window that is already closed must not post a second time.
    window->close();
    int closes = 0;
    // The bus carries other notifications too, so only those with the window's name are counted.
    for (const QList<QVariant>& post : posts)
        closes += post.at(0).toString() == "controlCenterWindowDidClose" ? 1 : 0;
    EXPECT_EQ(closes, 1);
}

TEST(SettingsWindow, OpeningTwiceGivesOneWindowAndAfterACloseAFreshOne) {
    Fixture f;
    int made = 0;
    // The host gets a factory, not a window; `made` tells whether it was called again or an
    // existing window was reused.
    app::SettingsWindowHost host([&f, &made]() -> QWidget* {
        ++made;
        return SettingsWindowController::create(f.services);
    });
    // Closes the circle: the window posts its close on the bus, and this connection tells the host
    // to forget the window. Without it the host would still hold the closed window when asked to
    // open again.
    QObject::connect(&f.h.bus, &bus::NotificationBus::posted, &host, [&host](const QString& name) {
        if (name == "controlCenterWindowDidClose")
            host.handleSettingsWindowClosed();
    });
    host.openSettingsWindow();
    QWidget* first = host.window();
    host.openSettingsWindow();
    EXPECT_EQ(host.window(), first);
    EXPECT_EQ(made, 1);
    first->close();
    // Checked with no event loop in between, so the post and the host's handling have both run
    // inside close().
    EXPECT_EQ(host.window(), nullptr);
    host.openSettingsWindow();
    EXPECT_EQ(made, 2);
    // The second window is built anew and starts at the first category.
    auto* second = qobject_cast<SettingsWindowController*>(host.window());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->rootView()->selectedCategory(), SettingsCategory::settings);
}

TEST(GeneralPage, UntickingStatisticsWritesOnlyThatFlagAndRebuildsTheMenu) {
    Fixture f;
    // A level other than the default is stored first; its survival below shows that the save
    // changes one flag and does not write defaults over the rest.
    AppSettings stored;
    stored.logLevel = "warning";
    f.h.appSettings.save(stored);
    GeneralSettingsDetailView page(f.services);
    test::runTask(page.load());
    // Filling the switches from the stored settings must not count as a change by the user.
    EXPECT_EQ(f.menuRebuilds, 0);
    page.visibilitySwitch(&MenuItemVisibility::showStatistics)->click();

    QFile file(f.h.appSettings.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file itself is read rather than the store, so the test sees what reached the disk.
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    // The fallback is the opposite of the expected value here and on the next line, so a missing
    // key fails the test instead of passing as a default.
    EXPECT_FALSE(json["menuItemVisibility"].toObject()["showStatistics"].toBool(true));
    EXPECT_TRUE(json["menuItemVisibility"].toObject()["showProxyGroups"].toBool(false));
    EXPECT_EQ(json["logLevel"].toString(), "warning");
    // One click, one rebuild.
    EXPECT_EQ(f.menuRebuilds, 1);
    EXPECT_TRUE(page.failureText().isEmpty());
}

// The log level the user picks filters the very next entry, not only after a restart.
TEST(GeneralPage, AChosenLogLevelTakesEffectAtOnce) {
    Fixture f;
    Logger logger(f.h.temp().filePath("logs"), [&f] { return f.h.appSettings.load().logLevel; });
    // Connects the page with the logger: after storing a new level the page calls this, and the
    // logger reads its level from the settings again.
    f.services.applyLogLevel = [&logger] { logger.loadLevelFromSettings(); };
    logger.log("first", Logger::LogLevel::info, "App");
    QCoreApplication::processEvents(); // the logger's own first read of the level
    GeneralSettingsDetailView page(f.services);
    test::runTask(page.load());

    // The steps run on one logger, going from more to fewer entries and back, so a filter that
    // moved in one direction only would fail.
    const struct {
        const char* level;
        bool debugWritten, infoWritten;
    } steps[] = {{"debug", true, true}, {"warning", false, false}, {"info", false, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.level);
        // Picks the entry by its stored value, not by its position or title. The change of index
        // is what makes the page save.
        page.logLevelPicker()->setCurrentIndex(page.logLevelPicker()->findData(QString(step.level)));
        EXPECT_EQ(f.h.appSettings.load().logLevel, step.level);
        // The log file grows across the steps, so each line names its step; otherwise a line
        // written earlier would satisfy a later check.
        const QString debugLine = QStringLiteral("debug after %1").arg(step.level);
        const QString infoLine = QStringLiteral("info after %1").arg(step.level);
        logger.log(debugLine, Logger::LogLevel::debug, "App");
        logger.log(infoLine, Logger::LogLevel::info, "App");
        const QString text = QString::fromUtf8(TempDir::readFile(logger.logFile()));
        EXPECT_EQ(text.contains(debugLine), step.debugWritten);
        EXPECT_EQ(text.contains(infoLine), step.infoWritten);
    }
}

TEST(GeneralPage, FirstUseShowsTheDefaultsAndWritesNothing) {
    Fixture f;
    GeneralSettingsDetailView page(f.services);
    test::runTask(page.load());
    EXPECT_EQ(page.displayModePicker()->currentData().toString(), "iconOnly");
    EXPECT_EQ(page.logLevelPicker()->currentData().toString(), "info");
    EXPECT_FALSE(page.autoStopSwitch()->isChecked());
    // Goes through the page's own table of toggles, so a toggle added there is covered here as
    // well.
    for (const MenuVisibilityToggle& toggle : menuVisibilityToggles())
        EXPECT_TRUE(page.visibilitySwitch(toggle.keyPath)->isChecked());
    // Showing the defaults must not store them: the file appears with the first change by the
    // user.
    EXPECT_FALSE(QFile::exists(f.h.appSettings.filePath()));
}

TEST(GeneralPage, AFailedSavePutsTheSwitchBackAndSaysSo) {
    Fixture f;
    GeneralSettingsDetailView page(f.services);
    test::runTask(page.load());
    // The settings file's folder becomes a file: the save cannot write.
    const QString folder = QFileInfo(f.h.appSettings.filePath()).absolutePath();
    // With a plain file where the folder was, neither the folder nor the settings file in it can
    // be created.
    QDir(folder).removeRecursively();
    TempDir::writeFile(folder, "not a folder");
    page.autoStopSwitch()->click();
    // The switch has to show what is stored, so after the failed save it goes back to off.
    EXPECT_FALSE(page.autoStopSwitch()->isChecked());
    EXPECT_EQ(page.failureText(), i18n::localized("settings.general.save_failed"));
    // With nothing left to read, the load gives the default, off, which matches the switch.
    EXPECT_FALSE(f.h.appSettings.load().autoStopKernelOnDisconnect);
}

TEST(GeneralPage, LaunchAtLoginCreatesAndRemovesTheAutostartFile) {
    Fixture f;
    GeneralSettingsDetailView page(f.services);
    test::runTask(page.load());
    // The path is asked from the entry itself, so the test does not repeat how the file is named.
    const QString entry = f.launchAtLogin.entry().filePath();
    EXPECT_FALSE(QFile::exists(entry));
    page.launchAtLoginSwitch()->click();
    EXPECT_TRUE(QFile::exists(entry));
    // The manager is asked as well as the disk: both must agree that the entry is there.
    EXPECT_TRUE(test::runTask(f.launchAtLogin.isEnabled()));
    page.launchAtLoginSwitch()->click();
    EXPECT_FALSE(QFile::exists(entry));
}

TEST(GeneralPage, AFailedLoginItemChangePutsTheSwitchBack) {
    Fixture f;
    // The autostart folder is a file: the entry cannot be written.
    TempDir::writeFile(f.h.temp().filePath("autostart"), "x");
    GeneralSettingsDetailView page(f.services);
    test::runTask(page.load());
    // The write fails inside this click; the switch then returns to off, and the page gives the
    // launch-at-login message, not the one for a failed save.
    page.launchAtLoginSwitch()->click();
    EXPECT_FALSE(page.launchAtLoginSwitch()->isChecked());
    EXPECT_EQ(page.failureText(), i18n::localized("settings.general.launch_at_login_failed"));
}

TEST(GeneralPage, BetaSwitchStoresLogsAndChecksReleases) {
    Fixture f;
    test::LogCapture log;
    GeneralSettingsDetailView page(f.services);
    // The page has not been loaded here: this switch works on the preferences directly, not on the
    // settings file.
    page.includeBetaSwitch()->click();
    EXPECT_TRUE(f.h.settings.value("update.includeBeta").toBool());
    // One click leads to one check, so the releases shown can follow the new choice.
    EXPECT_EQ(f.releaseChecks, 1);
    EXPECT_TRUE(log.contains("<INFO> [Settings] Beta testing toggled: true"));
}

// Texts are chosen when the app starts: a language other than the one shown offers a restart,
// which the app runs when asked; the same language again takes the offer back.
TEST(GeneralPage, AnotherLanguageOffersARestartThatTheAppRuns) {
    Fixture f;
    int restarts = 0;
    // Set before the page is built, because a page without a way to restart makes no offer, as the
    // end of this test shows.
    f.services.restartApp = [&] { ++restarts; };
    test::LogCapture log;
    GeneralSettingsDetailView page(f.services);
    EXPECT_TRUE(page.restartNotice()->isHidden());
    struct Step {
        LanguageManager::Language choice;
        bool offered;
    };
    // The page shows English; the system's language is English too.
    const Step steps[] = {
        {LanguageManager::Language::chinese, true},
        {LanguageManager::Language::system, false},
        {LanguageManager::Language::english, false},
        {LanguageManager::Language::chinese, true},
    };
    QComboBox* picker = page.languagePicker();
    for (const Step& step : steps) {
        SCOPED_TRACE(LanguageManager::codeOf(step.choice).toStdString());
        // The picker's entries carry the enum value as an int, so the search needs the same
        // conversion.
        picker->setCurrentIndex(picker->findData(int(step.choice)));
        // The choice is stored at once in each step, whether or not a restart is offered for it.
        EXPECT_EQ(f.language.selectedLanguage(), step.choice);
        EXPECT_EQ(!page.restartNotice()->isHidden(), step.offered);
    }
    // Choosing a language must not restart by itself; that takes the button.
    EXPECT_EQ(restarts, 0);
    page.restartButton()->click();
    EXPECT_EQ(restarts, 1);
    // One restart: the button does not ask twice.
    EXPECT_FALSE(page.restartButton()->isEnabled());
    EXPECT_TRUE(log.contains("<INFO> [Settings] Restart for the language zh-Hans"));

    // A page opened later still offers it; without a way to restart, nothing is offered.
    EXPECT_FALSE(GeneralSettingsDetailView(f.services).restartNotice()->isHidden());
    f.services.restartApp = nullptr;
    EXPECT_TRUE(GeneralSettingsDetailView(f.services).restartNotice()->isHidden());
}

TEST(PermissionsPage, AnOlderHelperShowsTheUpdateNotice) {
    Fixture f;
    // A file at the helper's path makes the helper count as installed; its content is not run
    // here.
    TempDir::writeFile(f.h.helper.helperPath(), "#!/bin/sh\n");
    tarnwick::test::FakeHelperServer helper(f.h.helper.socketPath());
    // The fake server answers on the helper's socket with this version, so the controller finds a
    // helper that is running but older than the one wanted.
    helper.replyWith(
        QJsonDocument(QJsonObject{{"success", true}, {"version", "1.2.7"}}).toJson(QJsonDocument::Compact));
    PermissionsDetailView page(f.services);
    // The page is not shown in this test, so isVisible() would be false for everything in it.
    // isVisibleTo asks whether the notice would show if the page did.
    EXPECT_FALSE(page.updateNotice()->isVisibleTo(&page));
    // The refresh goes to the controller, not to the page; the page has to hear of the result and
    // bring up the notice by itself.
    test::runTask(f.controller->refreshHelperStatus());
    EXPECT_TRUE(page.updateNotice()->isVisibleTo(&page));
    EXPECT_EQ(page.updateNotice()->detailText(), "v1.2.7 → v1.2.8 (14)");
    EXPECT_EQ(page.statusRow()->versionText(), "• v1.2.7 (14)");
    EXPECT_EQ(page.statusRow()->statusText(), i18n::localized("settings.helper.status.running"));
    EXPECT_TRUE(page.actionButtons()->uninstallButton()->isVisibleTo(&page));
    f.services.openUrl = nullptr;
    // Tall enough for the whole page, so that the check of the texts meets no cut-off part.
    page.resize(860, 1400);
    expectShown(&page, "settings-permissions-update.png");
}

class CurrentHelper : public ::testing::TestWithParam<const char*> {};

TEST_P(CurrentHelper, ShowsNoUpdateNotice) {
    Fixture f;
    TempDir::writeFile(f.h.helper.helperPath(), "#!/bin/sh\n");
    tarnwick::test::FakeHelperServer helper(f.h.helper.socketPath());
    helper.replyWith(QJsonDocument(QJsonObject{{"success", true}, {"version", GetParam()}})
                         .toJson(QJsonDocument::Compact));
    PermissionsDetailView page(f.services);
    test::runTask(f.controller->refreshHelperStatus());
    EXPECT_FALSE(page.updateNotice()->isVisibleTo(&page));
}

// The second version tests the comparison: 1.2.10 is newer than 1.2.8 when the parts are compared
// as numbers, but would come before it as text, since "1" sorts before "8".
INSTANTIATE_TEST_SUITE_P(Versions, CurrentHelper, ::testing::Values("1.2.8", "1.2.10"));

// The notification card follows what the last post found while the page is open, not only when
// the page is shown again.
TEST(PermissionsPage, TheNotificationCardFollowsEachPostWhileOpen) {
    Fixture f;
    // Shared between the test and the callback, so the test can change the answer after the page
    // has been built.
    auto present = std::make_shared<bool>(true);
    f.services.notificationServicePresent = [present]() -> QCoro::Task<bool> { co_return *present; };
    std::function<void()> posted;
    // Keeps the function the page hands over; calling it later plays the part of a notification
    // that has been posted.
    f.services.followNotificationPosts = [&posted](QObject*, std::function<void()> call) { posted = call; };
    PermissionsDetailView page(f.services);
    page.show();
    NotificationPermissionCard* card = page.notificationCard();
    // The card asks for the state through a coroutine, so the answer may come only after some
    // turns of the event loop.
    ASSERT_TRUE(waitUntil(
        [&] { return card->notificationStatus() == NotificationPermissionCard::Status::authorized; }));
    // Also shows that the page registered itself; calling an empty function below would throw.
    ASSERT_TRUE(posted);

    *present = false; // a post the desktop did not take
    // The page was neither closed nor shown again, so this call alone has to make the card ask
    // once more.
    posted();
    EXPECT_TRUE(
        waitUntil([&] { return card->notificationStatus() == NotificationPermissionCard::Status::denied; }));
    *present = true;
    posted();
    EXPECT_TRUE(waitUntil(
        [&] { return card->notificationStatus() == NotificationPermissionCard::Status::authorized; }));
}

TEST(PermissionsPage, AHelperWithoutSocketIsInstalledButNotRunning) {
    Fixture f;
    // The helper's file is there, but no server listens on its socket: installed, yet not running.
    TempDir::writeFile(f.h.helper.helperPath(), "#!/bin/sh\n");
    PermissionsDetailView page(f.services);
    test::runTask(f.controller->refreshHelperStatus());
    EXPECT_EQ(page.statusRow()->statusText(), i18n::localized("settings.helper.status.installed"));
    EXPECT_EQ(page.statusRow()->statusColor(), colors::orange());
    // The version comes from the helper's answer; without an answer there is none to show and none
    // to call outdated.
    EXPECT_TRUE(page.statusRow()->versionText().isEmpty());
    // Uninstalling stays possible for a helper that does not run.
    EXPECT_TRUE(page.actionButtons()->uninstallButton()->isVisibleTo(&page));
    EXPECT_FALSE(page.updateNotice()->isVisibleTo(&page));
}

// Where the desktop's proxy settings cannot be changed, the system proxy card does not claim it
// is available: it says it is not, and why.
TEST(PermissionsPage, TheSystemProxyCardSaysWhyItCannotBeSetHere) {
    Fixture f;
    // Finds the card by its object name, since the test builds several pages and needs the same
    // card from each.
    const auto cardOf = [](const PermissionsDetailView& page) {
        return page.findChild<SystemProxyPermissionCard*>("systemProxyCard");
    };
    {
        PermissionsDetailView page(f.services);
        ASSERT_NE(cardOf(page), nullptr);
        EXPECT_EQ(cardOf(page)->statusText(),
                  i18n::localized("settings.permissions.system_proxy.status.available"));
    }
    // Declared before the controller that uses it, so that it is destroyed after it.
    platform::UnavailableProxyBackend unavailable("no proxy settings on this desktop");
    // A copy of the harness's services with one entry changed; the fixture's own controller keeps
    // its working backend.
    controller::ControllerServices services = f.h.services();
    services.proxyBackend = &unavailable;
    auto here = std::make_unique<controller::ClashController>(services);
    app::SettingsControllerAdapter hereFacade(*here);
    f.services.controller = &hereFacade;
    PermissionsDetailView page(f.services);
    SystemProxyPermissionCard* card = cardOf(page);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->statusText(), i18n::localized("settings.permissions.system_proxy.status.unavailable"));
    EXPECT_NE(card->statusText(), i18n::localized("settings.permissions.system_proxy.status.available"));
    EXPECT_EQ(card->statusColor(), colors::orange());
    // Collects every label of the card, so the check does not depend on which one carries the
    // reason.
    QStringList texts;
    for (const QLabel* label : card->findChildren<QLabel*>())
        texts.append(label->text());
    // The reason, and the address and port to set by hand.
    EXPECT_TRUE(texts.join(" | ").contains("no proxy settings on this desktop"))
        << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.join(" | ").contains("127.0.0.1")) << texts.join(" | ").toStdString();
    // The second adapter is destroyed before the fixture, so the pointer goes back to the
    // fixture's own adapter; the fixture's destructor still handles windows waiting for deletion.
    f.services.controller = f.facade.get();
}

// The window hears of the exceptions and the helper, not of the rest the controller publishes;
// once the controller has gone, it reads empty figures and its operations do nothing.
TEST(SettingsControllerAdapter, AnnouncesTheExceptionsOnlyAndOutlivesTheController) {
    Fixture f;
    QSignalSpy exceptions(f.facade.get(), &SettingsControllerFacade::proxyExceptionsChanged);
    QSignalSpy helper(f.facade.get(), &SettingsControllerFacade::helperChanged);
    AppSettings proxyOn;
    proxyOn.systemProxyEnabled = true;
    // Two changes that do not concern the window, the system proxy and the core's connection, must
    // pass without a signal.
    test::SavedStateSeam::publishSystemProxy(f.controller->operations().systemProxy, proxyOn);
    test::CoreRunStateSeam::publishStatus(f.controller->coreSupervisor(), api::ConnectionStatus::connected());
    EXPECT_EQ(exceptions.count(), 0);
    // The text, the status and the application under way, each announced.
    f.controller->operations().proxyExceptions.updateProxyExceptions("a.com");
    // One call gives three signals because three values change, one after the other; none of them
    // is a change of the helper.
    EXPECT_EQ(exceptions.count(), 3);
    EXPECT_EQ(f.facade->proxyExceptions().text, "a.com");
    EXPECT_EQ(f.facade->proxyExceptions().status, controller::ProxyExceptionsControl::applyingStatus());
    EXPECT_TRUE(f.facade->proxyExceptions().updating);
    EXPECT_EQ(helper.count(), 0);

    // Takes the controller away under the living adapter, as can happen when a window outlasts it.
    f.controller.reset();
    // From here on reads give default values, the same as a figure built from nothing.
    EXPECT_EQ(f.facade->helper(), HelperFigures());
    EXPECT_EQ(f.facade->proxyExceptions(), ProxyExceptionsFigures());
    EXPECT_EQ(f.facade->systemProxyUnavailableReason(), std::nullopt);
    // Nothing to compare after these two calls: what matters is that they return and that the task
    // ends without a controller.
    f.facade->applyProxyExceptions("b.com");
    test::runTask(f.facade->refreshHelperStatus());
}

// A copy the helper cannot be installed from offers no install button: it says what installs it.
TEST(PermissionsPage, WhereTheInstallCannotWorkThePageSaysWhatInstallsTheHelper) {
    Fixture f;
    // A shell whose only answer of interest is the reason why the helper cannot be installed; the
    // rest does the least the interface allows.
    struct BlockedShell final : controller::ControllerShell {
        QCoro::Task<int> runAlert(controller::AlertContent) override { co_return -1; }
        QCoro::Task<bool> openFile(QString) override { co_return false; }
        void terminate() override {}
        void rebuildMenu() override {}
        std::optional<QString> helperInstallBlocker() const override { return QString("install it as root"); }
    } shell;
    controller::ControllerServices services = f.h.services();
    services.shell = &shell;
    // A second controller is needed because the shell is part of the services it is built with.
    auto here = std::make_unique<controller::ClashController>(services);
    app::SettingsControllerAdapter hereFacade(*here);
    f.services.controller = &hereFacade;
    {
        PermissionsDetailView page(f.services);
        EXPECT_FALSE(page.actionButtons()->installButton()->isVisibleTo(&page));
        QStringList texts;
        // Hidden labels add an empty string, so the reason is found only if the user could see it.
        for (const QLabel* label : page.actionButtons()->findChildren<QLabel*>())
            texts.append(label->isVisibleTo(&page) ? label->text() : QString());
        EXPECT_TRUE(texts.contains("install it as root")) << texts.join(" | ").toStdString();
    }
    // The counter-check: with the fixture's own controller, which has no such reason, the same
    // page offers the button. It also takes the pointer off the adapter that goes at the end of
    // the test.
    f.services.controller = f.facade.get();
    PermissionsDetailView page(f.services);
    EXPECT_TRUE(page.actionButtons()->installButton()->isVisibleTo(&page));
}

TEST(PermissionsPage, AFailedInstallSaysSoWithoutRefreshing) {
    Fixture f;
    // Makes the script throw as if the user had dismissed the prompt; the flag is read when the
    // script runs, so it can be set at this point.
    f.scriptFails = true;
    PermissionsDetailView page(f.services);
    EXPECT_EQ(page.statusRow()->statusText(), i18n::localized("settings.helper.status.not_installed"));
    QSignalSpy finished(page.actionButtons(), &PermHelperActionButtons::actionFinished);
    page.actionButtons()->installButton()->click();
    // The task may end within the click itself. Then the signal has already come and wait() would
    // look for another one until its time is up, so the count is tested first.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
    // Exactly one run, and of the right action: a failure does not try again.
    EXPECT_EQ(f.scriptRuns, QStringList{"install"});
    EXPECT_TRUE(page.actionButtons()->isError());
    EXPECT_EQ(page.actionButtons()->statusMessage(), i18n::localized("settings.helper.install_failed"));
    // The button stays, so the user can make another attempt.
    EXPECT_TRUE(page.actionButtons()->installButton()->isVisibleTo(&page));
}

TEST(PermissionsPage, ApplyingExceptionsTypedOnePerLineStoresTheList) {
    Fixture f;
    PermissionsDetailView page(f.services);
    // The list in force before anything is typed, to show that typing alone leaves it as it is.
    const QString saved = f.controller->state().systemProxy().proxyExceptionsText;
    page.exceptionsEditor()->setPlainText("a.com\nb.com, c.com");
    // Typed is not applied: a switch-on meanwhile sends the saved list.
    EXPECT_EQ(f.controller->state().systemProxy().proxyExceptionsText, saved);
    page.applyButton()->click();
    // The text is kept just as typed, line break included, so the editor can show it again; the
    // list taken from it is a separate value.
    EXPECT_EQ(f.controller->state().systemProxy().proxyExceptionsText, "a.com\nb.com, c.com");
    // Both line breaks and commas separate entries, and the space after a comma is dropped: two
    // lines give three entries.
    EXPECT_EQ(f.controller->state().systemProxy().proxyExceptions, (QStringList{"a.com", "b.com", "c.com"}));
    EXPECT_EQ(f.h.appSettings.load().proxyExceptionsText, "a.com\nb.com, c.com");
    EXPECT_TRUE(page.exceptionsStatus()->text().contains(QStringLiteral("✓")));
}

// The helper would refuse "-evil" only once the system proxy is on; Apply says so at once.
TEST(PermissionsPage, ApplyingAnEntryTheHelperRefusesNamesItAndSavesNothing) {
    Fixture f;
    PermissionsDetailView page(f.services);
    // The text before the attempt; afterwards both the settings file and the controller's state
    // must still hold it.
    const QString stored = f.h.appSettings.load().proxyExceptionsText;
    page.exceptionsEditor()->setPlainText("localhost, -evil, a b");
    page.applyButton()->click();
    EXPECT_EQ(f.h.appSettings.load().proxyExceptionsText, stored);
    EXPECT_EQ(f.controller->state().systemProxy().proxyExceptionsText, stored);
    // What was typed stays in the editor, so the user can correct the one entry instead of typing
    // the list again.
    EXPECT_EQ(page.exceptionsEditor()->toPlainText(), "localhost, -evil, a b");
    const QString status = page.exceptionsStatus()->text();
    // The message has to contain the entry itself, so the user knows which one to change.
    EXPECT_TRUE(status.contains("-evil")) << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("✓")));
    EXPECT_TRUE(page.exceptionsStatus()->isVisibleTo(&page));
}

TEST(PermissionsPage, OpensTheHelperLog) {
    Fixture f;
    PermissionsDetailView page(f.services);
    // The page hands the address to the openUrl service, which here records it instead of starting
    // a program.
    page.openHelperLog();
    ASSERT_EQ(f.opened.size(), 1);
    // A plain path has to become a file URL, otherwise the desktop's opener would get an address
    // without a scheme.
    EXPECT_EQ(f.opened.first(), QUrl::fromLocalFile(f.services.helperLogPath));
}

TEST(AboutPage, WithoutLicenceFilesTheSheetSaysSo) {
    Fixture f;
    AboutDetailView page(f.services);
    // The fixture's resources folder holds no licence files, so the sheet shows the explanation in
    // place of the text.
    LicenseSheet* sheet = page.showAppLicense();
    // It says which file is missing where, and how to get it.
    EXPECT_TRUE(sheet->text().startsWith("License file not found.\n")) << sheet->text().toStdString();
    EXPECT_TRUE(sheet->text().contains(f.services.resourcesDirectory + "/LICENSE.txt"));
    EXPECT_TRUE(sheet->text().contains("--target Tarnwick"));
    // The two sheets differ in height: 400 here, 500 for the third-party texts below.
    EXPECT_EQ(sheet->size(), QSize(600, 400));
    sheet->close();
    // The app's log says it once, however often the sheet opens.
    routeSharedReportsToLog();
    test::LogCapture log;
    // A random name that no earlier call can have reported. With a fixed name the single report
    // might already have been made by another test in this process.
    const QString name = "LICENSE-" + QUuid::createUuid().toString(QUuid::Id128) + ".txt";
    readLicenseText(f.services.resourcesDirectory, name);
    readLicenseText(f.services.resourcesDirectory, name);
    EXPECT_EQ(log.matching(name).size(), 1) << log.entries().join('\n').toStdString();
    // Written while the page is open: the text is read when the sheet opens, not when the page is
    // built.
    TempDir::writeFile(f.services.resourcesDirectory + "/THIRD_PARTY_LICENSES.txt", "MIT licence text\n");
    LicenseSheet* other = page.showOpenSourceLicenses();
    EXPECT_EQ(other->text(), "MIT licence text\n");
    EXPECT_EQ(other->size(), QSize(600, 500));
}

// Every folder the app looks in is named when a text is in none of them; the first that holds it
// gives it.
TEST(AboutPage, AMissingLicenceNamesEveryFolderLookedIn) {
    TempDir first;
    TempDir second;
    // The folders are named in the order they were given, joined by a comma and a space.
    const QString missing = readLicenseText(QStringList{first.path(), second.path()}, "LICENSE.txt");
    EXPECT_TRUE(missing.startsWith("License file not found.\n")) << missing.toStdString();
    EXPECT_TRUE(missing.contains(first.path() + "/LICENSE.txt, " + second.path() + "/LICENSE.txt"))
        << missing.toStdString();
    TempDir::writeFile(second.filePath("LICENSE.txt"), "second\n");
    EXPECT_EQ(readLicenseText(QStringList{first.path(), second.path()}, "LICENSE.txt"), "second\n");
    // Now both folders hold the file, and the earlier one in the list wins.
    TempDir::writeFile(first.filePath("LICENSE.txt"), "first\n");
    EXPECT_EQ(readLicenseText(QStringList{first.path(), second.path()}, "LICENSE.txt"), "first\n");
}

// The licence texts the build puts beside the programs, where the app reads them from.
TEST(AboutPage, ShowsOurLicenceAndEveryThirdPartyLicence) {
    Fixture f;
    // The build passes this folder in as a string, so the test reads the real texts and not ones
    // written for it.
    f.services.resourcesDirectory = QStringLiteral(TARNWICK_LICENCE_DIR);
    AboutDetailView page(f.services);
    LicenseSheet* own = page.showAppLicense();
    EXPECT_TRUE(own->isVisible());
    EXPECT_TRUE(own->text().startsWith("MIT License")) << own->text().left(200).toStdString();
    EXPECT_TRUE(own->text().contains("Copyright (c) 2026 The Tarnwick developers"));
    // Its lines of up to 78 columns read whole in the sheet, not broken before their last word.
    const QPlainTextEdit* view = own->textView();
    // Measured in the font the sheet uses, since a count of columns says nothing about the width
    // in pixels.
    const QFontMetricsF metrics(view->font());
    qreal longest = 0;
    for (const QString& line : own->text().split('\n'))
        longest = std::max(longest, metrics.horizontalAdvance(line));
    // The document keeps a margin on the left and on the right, so twice that width is not
    // available to the text.
    EXPECT_LE(longest, view->viewport()->width() - 2 * view->document()->documentMargin());
    own->close();

    LicenseSheet* others = page.showOpenSourceLicenses();
    const QString text = others->text();
    // The explanation shown for a missing file would otherwise turn up below merely as a series of
    // missing names.
    EXPECT_FALSE(text.startsWith("License file not found."));
    // The libraries the programs link, the compiled-in ones, the shipped data and icon set.
    for (const char* part : {"libqt6core6", "libqt6widgets6", "libqt6svg6", "libyaml-0-2", "libsimdjson",
                             "libsqlite3-0", "libqcoro6core0", "libsqlitecpp-dev", "nlohmann-json3-dev",
                             "iso-codes", "@phosphor-icons/core 2.1.1", "Copyright (c) 2023 Phosphor Icons"})
        EXPECT_TRUE(text.contains(QLatin1String(part))) << part;
    expectShown(others, "settings-third-party-licenses.png");
}

TEST(AboutPage, ShowsTheVersion) {
    Fixture f;
    AboutDetailView page(f.services);
    // The label is found by its object name, so the test does not depend on where it sits on the
    // page.
    const auto* version = page.findChild<QLabel*>(QStringLiteral("appVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), i18n::localized("about.version").arg(QStringLiteral(TARNWICK_VERSION)));
    // An empty version would let the comparison above pass with nothing shown.
    EXPECT_FALSE(QStringLiteral(TARNWICK_VERSION).isEmpty());
}

TEST(AboutPage, FooterNamesTheLinuxBuildAndTheCoreFolderIsMadeAndOpened) {
    Fixture f;
    AboutDetailView page(f.services);
    // The footer uses the same function as the core's naming, so the two cannot drift apart.
    EXPECT_TRUE(page.footerText().contains(coreArchitectureName()));
    EXPECT_TRUE(coreArchitectureName().startsWith("linux-"));
    EXPECT_FALSE(page.footerText().contains("darwin"));
    page.openCoreFolder();
    // The folder has to exist by the time it is opened; a desktop opener cannot show one that is
    // not there.
    EXPECT_TRUE(QFileInfo(f.services.coreFolder).isDir());
    ASSERT_EQ(f.opened.size(), 1);
    EXPECT_EQ(f.opened.first(), QUrl::fromLocalFile(f.services.coreFolder));
}

TEST(AboutPage, LinkRowsOpenOnlyValidAddresses) {
    AboutLink valid{"house", colors::blue(), "about.homepage", "x", "https://example.org/a"};
    AboutLink invalid{"house", colors::blue(), "about.homepage", "x", "not a url"};
    QList<QUrl> opened;
    // The row lives only for this statement, so open() has to call the function before it returns.
    AboutLinkRow(valid, [&opened](const QUrl& url) { opened.append(url); }).open();
    AboutLinkRow(invalid, [&opened](const QUrl& url) { opened.append(url); }).open();
    // Both rows write to the same list; a single entry shows that the second one never called its
    // function.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.org/a")});
}

// With an opener that starts and fails (xdg-open without a handler ends with status 3), each of
// the window's openers says what it could not open and where it is, as the menu does.
TEST(SettingsWindow, EachOpenerThatFailsSaysWhatAndWhere) {
    Fixture f;
    const QString opener = f.h.temp().filePath("xdg-open");
    TempDir::writeFile(opener, "#!/bin/sh\nexit 3\n");
    // Without the execute permission the script could not be started, which would be another kind
    // of failure than the one tested.
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Not a coroutine itself: it passes on the task of the real opening function, so the app's own
    // handling of the exit status is what runs.
    f.services.openUrl = [opener](QUrl url) {
        return platform::openWithDesktopOrLog(std::move(url), opener);
    };
    const QString logFile = f.h.temp().filePath("logs/tarnwick.log");
    TempDir::writeFile(logFile, "line\n");
    f.services.latestLogFile = [logFile] { return std::optional<QString>(logFile); };
    routeSharedReportsToLog(); // the opener logs as the shared code does, as in the app
    test::LogCapture log;
    // Waits for the next failure and compares it with the title and the message, which has the
    // place filled in.
    const auto said = [&f](const QString& titleKey, const QString& messageKey, const QString& where) {
        const QString expected =
            i18n::localized(titleKey) + QStringLiteral(" | ") + i18n::localized(messageKey).arg(where);
        // The opener is a real process, so the failure arrives through the event loop some time
        // after the click; the limit is wide for a slow machine.
        const bool shown = QTest::qWaitFor([&] { return !f.failures.isEmpty(); }, 20000);
        // Taking the entry out empties the list again, so the next call waits for its own failure
        // and is not satisfied by this one.
        const QString got = f.failures.isEmpty() ? QString() : f.failures.takeFirst();
        EXPECT_TRUE(shown) << expected.toStdString();
        EXPECT_EQ(got, expected);
    };

    GeneralSettingsDetailView general(f.services);
    // A real click on the row, so the path from the mouse to the opener is covered too.
    QTest::mouseClick(general.viewLogsRow(), Qt::LeftButton);
    said("settings.open_failed.file.title", "settings.open_failed.file", logFile);

    PermissionsDetailView permissions(f.services);
    permissions.openHelperLog();
    said("settings.open_failed.file.title", "settings.open_failed.file", f.services.helperLogPath);

    AboutDetailView about(f.services);
    about.openCoreFolder();
    said("menu.open_failed.folder.title", "menu.open_failed.folder", f.services.coreFolder);
    const QList<AboutLinkRow*> links = about.findChildren<AboutLinkRow*>();
    ASSERT_FALSE(links.isEmpty());
    links.first()->open();
    // The message names the address of the link, since a page has no path.
    said("settings.open_failed.page.title", "settings.open_failed.page", links.first()->link().urlString);

    // Each opener reported once; a second report from any of them would be left over here.
    EXPECT_TRUE(f.failures.isEmpty());
    EXPECT_TRUE(log.contains("<WARN> [UI] Open failed: " + logFile + " (" + opener + " ended with status 3)"))
        << log.entries().join('\n').toStdString();
}

TEST(ShortcutsPage, TenRecordersStoreWhatIsRecorded) {
    Fixture f;
    for (const QString& name : tarnwick::shortcut::allNames())
        f.shortcuts.defineShortcut(name);
    GlobalShortcutsDetailView page(&f.shortcuts);
    int rows = 0;
    // The rows are counted over all sections, so moving one to another section does not matter,
    // but losing one does.
    for (const ShortcutSection& section : shortcutSections())
        rows += int(section.rows.size());
    EXPECT_EQ(rows, 10);
    ShortcutRecorder* recorder = page.recorder("shortcut.openMenu");
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(recorder->keySequence().isEmpty());
    // Setting the sequence stands for the pressed keys, and the signal emitted next for the end of
    // the recording, when the registry is given the combination.
    recorder->setKeySequence(QKeySequence("Ctrl+Alt+M"));
    Q_EMIT recorder->editingFinished();
    EXPECT_EQ(f.shortcuts.combination("shortcut.openMenu"), QKeySequence("Ctrl+Alt+M"));
    // Clearing takes effect without the end of a recording: the registry is empty right after it.
    recorder->clear();
    EXPECT_TRUE(f.shortcuts.combination("shortcut.openMenu").isEmpty());
}

// Pressing a recorder's own combination again keeps it: the editor empties itself when a new
// recording starts (and on X11 the grab takes the key itself), which is not the clear button.
TEST(ShortcutsPage, ARecorderKeepsARecordedCombinationEnteredAgain) {
    Fixture f;
    for (const QString& name : tarnwick::shortcut::allNames())
        f.shortcuts.defineShortcut(name);
    // Stored before the page is built, so the recorder starts out showing it.
    f.shortcuts.setCombination("shortcut.modeGlobal", QKeySequence("Ctrl+Alt+G"));
    GlobalShortcutsDetailView page(&f.shortcuts);
    ShortcutRecorder* recorder = page.recorder("shortcut.modeGlobal");
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->keySequence(), QKeySequence("Ctrl+Alt+G"));

    // Only the modifier reaches the recorder, then the recording ends.
    QTest::keyPress(recorder, Qt::Key_Control, Qt::ControlModifier);
    // The recorder's content may have changed by now, but the stored combination must not follow
    // an unfinished recording.
    EXPECT_EQ(f.shortcuts.combination("shortcut.modeGlobal"), QKeySequence("Ctrl+Alt+G"));
    // Ends the recording at once instead of waiting for the editor's own pause. No whole
    // combination was entered, so the stored one is put back.
    Q_EMIT recorder->editingFinished();
    EXPECT_EQ(f.shortcuts.combination("shortcut.modeGlobal"), QKeySequence("Ctrl+Alt+G"));
    EXPECT_EQ(recorder->keySequence(), QKeySequence("Ctrl+Alt+G"));

    // The whole combination again.
    QTest::keyClick(recorder, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
    // Entering the combination the row already holds is not a conflict with itself.
    EXPECT_EQ(f.shortcuts.combination("shortcut.modeGlobal"), QKeySequence("Ctrl+Alt+G"));
    Q_EMIT recorder->editingFinished();
    EXPECT_EQ(f.shortcuts.combination("shortcut.modeGlobal"), QKeySequence("Ctrl+Alt+G"));

    // The clear button still removes it.
    recorder->clear();
    EXPECT_TRUE(f.shortcuts.combination("shortcut.modeGlobal").isEmpty());
}

// Recording over a combination another action holds: while the recorder has focus the grabs let
// go, so the key reaches the recorder and runs nothing, and the row names the action that holds it.
TEST(ShortcutsPage, ARecorderWithFocusTakesTheKeysAndNamesTheHolderOfACombination) {
    test::ScopedLanguage english("en");
    auto keys = std::make_unique<test::FakeShortcutBackend>();
    // The registry takes ownership of the backend below; this pointer is kept to press keys
    // through it and is valid as long as the registry lives.
    test::FakeShortcutBackend* backend = keys.get();
    platform::GlobalShortcutRegistry registry(std::move(keys),
                                              std::make_shared<platform::MemoryShortcutStore>());
    QStringList ran;
    // Each action gets a handler that notes its name, so `ran` shows which shortcuts fired and in
    // which order.
    for (const QString& name : tarnwick::shortcut::allNames())
        registry.onKeyUp(name, [&ran, name] { ran.append(name); });
    const QKeySequence direct("Ctrl+Alt+D");
    registry.setCombination("shortcut.modeDirect", direct);
    QCoreApplication::processEvents(); // the bind
    // The user presses a combination: a grab takes it, else the focused recorder gets the key.
    const auto press = [backend](ShortcutRecorder* recorder, Qt::Key key) {
        // press() tells whether a grab took the key. Only if none did is the key sent to the
        // recorder, so it never gets both.
        if (!backend->press(QKeySequence(Qt::ControlModifier | Qt::AltModifier | key)))
            QTest::keyClick(recorder, key, Qt::ControlModifier | Qt::AltModifier);
    };

    GlobalShortcutsDetailView page(&registry);
    page.resize(900, 700);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    ShortcutRecorder* rule = page.recorder("shortcut.modeRule");
    ASSERT_NE(rule, nullptr);
    rule->setFocus();
    // The grabs are let go because the recorder has the focus, so the key must not be pressed
    // before that has happened.
    ASSERT_TRUE(QTest::qWaitFor([rule] { return rule->hasFocus(); }, 5000));

    QSignalSpy finished(rule, &QKeySequenceEdit::editingFinished);
    press(rule, Qt::Key_D);
    // Checked right after the press and again once the recording has ended, so an action that
    // fires late is noticed too.
    EXPECT_TRUE(ran.isEmpty());
    // The editor announces the end only after a short pause without further keys, so the result
    // cannot be read at once.
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished.count() == 1; }, 10000));
    EXPECT_TRUE(ran.isEmpty());
    // The combination stays with its holder: this row stores nothing, and its editor is emptied
    // again.
    EXPECT_TRUE(registry.combination("shortcut.modeRule").isEmpty());
    EXPECT_EQ(registry.combination("shortcut.modeDirect"), direct);
    EXPECT_TRUE(rule->keySequence().isEmpty());
    QLabel* note = page.note("shortcut.modeRule");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    // The note uses the title the page shows for the action, not the internal name.
    EXPECT_TRUE(note->text().contains(i18n::localized("settings.shortcuts.mode_direct")))
        << note->text().toStdString();
    test::expectTextsShownWhole(page);

    // A free combination is taken and the note goes.
    press(rule, Qt::Key_R);
    // The spy counts across both recordings, so the second one brings it to 2.
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished.count() == 2; }, 10000));
    EXPECT_EQ(registry.combination("shortcut.modeRule"), QKeySequence("Ctrl+Alt+R"));
    EXPECT_FALSE(note->isVisible());

    // Away from the recorder the keys act again.
    rule->clearFocus();
    // A true result means a grab took the key again, which also shows that the registry still
    // holds this combination.
    EXPECT_TRUE(backend->press(direct));
    // The only entry comes from this last press: nothing ran during the two recordings.
    EXPECT_EQ(ran, QStringList{"shortcut.modeDirect"});
}

// A row's note speaks of the combination another row holds: once that row takes another one the
// note goes, and the log names the actions as the page shows them.
TEST(ShortcutsPage, ANoteOfACombinationInUseGoesWhenItsHolderLetsItGo) {
    // Needed because the note and the log line are compared with English words further down.
    test::ScopedLanguage english("en");
    platform::GlobalShortcutRegistry registry(std::make_unique<NoShortcutBackend>(),
                                              std::make_shared<platform::MemoryShortcutStore>());
    for (const QString& name : tarnwick::shortcut::allNames())
        registry.defineShortcut(name);
    registry.setCombination("shortcut.modeDirect", QKeySequence("Ctrl+Alt+J"));
    GlobalShortcutsDetailView page(&registry);
    page.resize(900, 700);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // One whole recording: focus, keys, and the wait until the editor announces the end. The spy
    // is new in each call, so the count starts at zero.
    const auto record = [](ShortcutRecorder* recorder, Qt::Key key) {
        QSignalSpy finished(recorder, &QKeySequenceEdit::editingFinished);
        recorder->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([recorder] { return recorder->hasFocus(); }, 5000));
        QTest::keyClick(recorder, key, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&finished] { return finished.count() == 1; }, 10000));
    };

    test::LogCapture log;
    // The combination belongs to the other row, so this attempt is refused and leaves the note the
    // rest of the test is about.
    record(page.recorder("shortcut.modeRule"), Qt::Key_J);
    QLabel* note = page.note("shortcut.modeRule");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("Direct mode")) << note->text().toStdString();
    EXPECT_TRUE(log.contains("<INFO> [Settings] Shortcut of Rule mode not recorded: Ctrl+Alt+J belongs to "
                             "Direct mode"))
        << log.entries().join('\n').toStdString();

    // The holder moves to another combination, which sets the first one free; the note of the
    // other row has to notice although that row was not touched.
    record(page.recorder("shortcut.modeDirect"), Qt::Key_E);
    EXPECT_EQ(registry.combination("shortcut.modeDirect"), QKeySequence("Ctrl+Alt+E"));
    EXPECT_FALSE(note->isVisible());
    // The freed combination is not handed to the row that wanted it before; the user has to record
    // it again.
    EXPECT_TRUE(registry.combination("shortcut.modeRule").isEmpty());
}

// A combination without Ctrl, Alt or Super would take its key from every program (j typed
// anywhere would open the menu): the recorder keeps the stored one and says why beside it, in the
// window's language. A function key alone passes.
TEST(ShortcutsPage, AKeyWithoutCtrlAltOrSuperIsRefusedAndSaidBesideTheRecorder) {
    // Shift does not count as a modifier here: with a letter it is ordinary typing. It may be
    // present as long as Ctrl, Alt or Super is as well, and a function key needs none.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool taken;
    } cases[] = {
        {"letter alone", Qt::Key_J, Qt::NoModifier, false},
        {"shift and letter", Qt::Key_J, Qt::ShiftModifier, false},
        {"digit alone", Qt::Key_5, Qt::NoModifier, false},
        {"function key alone", Qt::Key_F8, Qt::NoModifier, true},
        {"super and letter", Qt::Key_J, Qt::MetaModifier, true},
        {"shift, alt and letter", Qt::Key_J, Qt::ShiftModifier | Qt::AltModifier, true},
    };
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        // The fixture sets the language to English, so it has to come before the scoped language,
        // which would otherwise be overwritten.
        Fixture f;
        test::ScopedLanguage scoped(language);
        for (const QString& name : tarnwick::shortcut::allNames())
            f.shortcuts.defineShortcut(name);
        const QKeySequence stored("Ctrl+Alt+M");
        std::unique_ptr<SettingsWindowController> window(SettingsWindowController::create(f.services));
        window->rootView()->selectCategory(SettingsCategory::shortcuts);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The recorder's object name is the name of its shortcut, so it can be found from the
        // window.
        auto* recorder = window->findChild<ShortcutRecorder*>("shortcut.openMenu");
        auto* page = qobject_cast<GlobalShortcutsDetailView*>(window->rootView()->page());
        ASSERT_NE(recorder, nullptr);
        ASSERT_NE(page, nullptr);
        QLabel* note = page->note("shortcut.openMenu");
        ASSERT_NE(note, nullptr);
        // In the other language the first case is enough: the note's text and how it fits.
        const std::size_t caseCount = QString(language) == "en" ? std::size(cases) : 1;
        for (std::size_t i = 0; i < caseCount; ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE(c.name);
            // An accepted case replaces the stored combination, so the registry and the recorder
            // are both set back before the next one.
            f.shortcuts.setCombination("shortcut.openMenu", stored);
            recorder->setKeySequence(stored);
            recorder->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([recorder] { return recorder->hasFocus(); }, 5000));
            // Made anew for each case, so that one signal means this recording has ended.
            QSignalSpy finished(recorder, &QKeySequenceEdit::editingFinished);
            QTest::keyClick(recorder, c.key, c.modifiers);
            ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished.count() == 1; }, 10000));
            // Built from the same key and modifiers as the press; it serves as the expected value
            // when taken and as the text in the note when refused.
            const QKeySequence pressed(QKeyCombination(c.modifiers, c.key));
            if (c.taken) {
                EXPECT_EQ(f.shortcuts.combination("shortcut.openMenu"), pressed);
                // A note left by the refused cases before must be gone once a combination is
                // accepted.
                EXPECT_FALSE(note->isVisible());
                continue;
            }
            // A refusal leaves the old combination both in the registry and in the editor, so the
            // row does not turn empty.
            EXPECT_EQ(f.shortcuts.combination("shortcut.openMenu"), stored);
            EXPECT_EQ(recorder->keySequence(), stored);
            EXPECT_TRUE(note->isVisible());
            // The note names the pressed combination in the platform's way of writing it.
            EXPECT_EQ(note->text(), i18n::localized("settings.shortcuts.needs_modifier")
                                        .arg(pressed.toString(QKeySequence::NativeText)));
            // The note looks alike in the later cases, so one picture for each language is enough.
            if (i == 0)
                expectShown(window.get(),
                            QStringLiteral("settings-shortcuts-needs-modifier-%1.png").arg(language));
        }
    }
}

// Qt's own placeholder is English only; the recorders ask in the app's language.
TEST(ShortcutsPage, EmptyRecordersAskForAShortcutInTheAppsLanguage) {
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        test::ScopedLanguage scoped(language);
        platform::GlobalShortcutRegistry registry(std::make_unique<NoShortcutBackend>(),
                                                  std::make_shared<platform::MemoryShortcutStore>());
        registry.defineShortcut("shortcut.openMenu");
        GlobalShortcutsDetailView page(&registry);
        ShortcutRecorder* recorder = page.recorder("shortcut.openMenu");
        // The visible field is a line edit inside the key sequence edit, and it is the one that
        // holds the placeholder.
        auto* edit = recorder->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->placeholderText(), i18n::localized("settings.shortcuts.press_shortcut"));
        // Qt puts its placeholder back whenever a recording ends.
        recorder->setKeySequence(QKeySequence("Ctrl+Alt+M"));
        // Sets a combination and clears it again, so the app's text must have been put back after
        // Qt changed it.
        recorder->clear();
        EXPECT_EQ(edit->placeholderText(), i18n::localized("settings.shortcuts.press_shortcut"));
        // If the translation were missing and gave the English text, the comparisons above would
        // still agree with each other; this one would not.
        if (QString(language) != "en") {
            EXPECT_NE(edit->placeholderText(), "Press shortcut");
        }
    }
}

TEST(SettingsWindow, CtrlWInAFocusedRecorderClosesTheWindowAndIsNotRecorded) {
    Fixture f;
    for (const QString& name : tarnwick::shortcut::allNames())
        f.shortcuts.defineShortcut(name);
    // A stored combination makes it visible if the close key were recorded over it.
    f.shortcuts.setCombination("shortcut.openMenu", QKeySequence("Ctrl+Alt+M"));
    std::unique_ptr<SettingsWindowController> window(SettingsWindowController::create(f.services));
    window->rootView()->selectCategory(SettingsCategory::shortcuts);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* recorder = window->findChild<ShortcutRecorder*>("shortcut.openMenu");
    ASSERT_NE(recorder, nullptr);
    recorder->setFocus();
    // Sent to the recorder, not to the window: a key sequence edit normally takes whatever it is
    // given, so the close key has to be handled before that.
    QTest::keyClick(recorder, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    // Neither the registry nor the editor may have taken the key on the way.
    EXPECT_EQ(f.shortcuts.combination("shortcut.openMenu"), QKeySequence("Ctrl+Alt+M"));
    EXPECT_EQ(recorder->keySequence(), QKeySequence("Ctrl+Alt+M"));
}

// Each page, the placeholder and the licence sheet as the window shows them.
TEST(SettingsWindow, EachPageShowsItsTextsWholeInsideTheWindow) {
    Fixture f;
    // With the helper's file in place the permissions page shows an installed helper, which brings
    // out other texts than an empty system would.
    TempDir::writeFile(f.h.helper.helperPath(), "#!/bin/sh\n");
    // Refreshed before the window exists, so its pages find the state when they are built.
    test::runTask(f.controller->refreshHelperStatus());
    std::unique_ptr<SettingsWindowController> window(SettingsWindowController::create(f.services));
    window->show();
    const QList<std::pair<SettingsCategory, QString>> pages{
        {SettingsCategory::settings, "settings-general.png"},
        {SettingsCategory::permissions, "settings-permissions.png"},
        {SettingsCategory::shortcuts, "settings-shortcuts.png"},
        {SettingsCategory::about, "settings-about.png"}};
    for (const auto& [category, file] : pages) {
        window->rootView()->selectCategory(category);
        expectShown(window.get(), file);
        // Asked for again after each selection, because the page belongs to the category just
        // chosen.
        QWidget* page = window->rootView()->page();
        ASSERT_NE(page, nullptr) << file.toStdString();
        EXPECT_TRUE(page->isVisibleTo(window.get())) << file.toStdString();
    }
    window->rootView()->selectCategory(std::nullopt);
    expectShown(window.get(), "settings-placeholder.png");
    // The placeholder has taken the place of the last page, so the page is selected and fetched
    // anew before its sheet is opened.
    window->rootView()->selectCategory(SettingsCategory::about);
    auto* about = qobject_cast<AboutDetailView*>(window->rootView()->page());
    ASSERT_NE(about, nullptr);
    LicenseSheet* sheet = about->showAppLicense();
    expectShown(sheet, "settings-license-sheet.png");
}

} // namespace
} // namespace tarnwick::settings
