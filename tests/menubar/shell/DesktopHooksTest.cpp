// The desktop's side of the menu actions: what no program opens is said with its path, and an
// address is logged without the parts that can carry the core's secret.
#include "FakeController.h"
#include "MenuHooks.h"

#include "common/async/Clock.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/shell/MenuActions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include "common/i18n/Localization.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

#include <optional>

namespace tarnwick::shell {
namespace {

using test::TempDir;

// A stand-in `xdg-open` first on PATH that ends with status 3, as xdg-open does on a desktop with
// no handler for the address: it starts, and opens nothing.
class FailingOpener {
public:
    FailingOpener()
        : oldPath_(qgetenv("PATH")) {
        const QString opener = temp.filePath("bin/xdg-open");
        TempDir::writeFile(opener, "#!/bin/sh\nexit 3\n");
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(temp.filePath("bin")) + ':' + oldPath_);
    }
    ~FailingOpener() { qputenv("PATH", oldPath_); }

    TempDir temp;

private:
    QByteArray oldPath_;
};

// Processes events until `done` holds or the deadline passes.
bool waitFor(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(DesktopHooks, AnAddressThatDoesNotOpenIsLoggedWithoutQueryFragmentOrUser) {
    const FailingOpener opener;
    const QUrl dashboard(QStringLiteral("http://user:pw@127.0.0.1:9090/ui/zashboard/?token=q1#/"
                                        "setup?hostname=127.0.0.1&port=9090&secret=velmarok5183"));
    const MenuActionHooks hooks = desktopMenuActionHooks(test::idleWindowHooks());
    routeSharedReportsToLog(); // the opener logs as the shared code does, as in the app
    test::LogCapture log;
    bool failed = false;
    hooks.openUrl(dashboard, [&failed] { failed = true; });
    ASSERT_TRUE(waitFor([&] { return failed; }));
    const QStringList lines = log.matching("Open failed");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(),
              "<WARN> [UI] Open failed: http://127.0.0.1:9090/ui/zashboard/ (xdg-open ended with status 3)");
    for (const char* secret : {"velmarok5183", "q1", "pw"})
        EXPECT_FALSE(log.entries().join('\n').contains(secret)) << secret;
}

// An opener that starts and fails opened nothing: Edit Profile, Show in File Manager (without a
// file manager, through the folder) and the Folders items each say so with the path, and the log
// says why.
TEST(DesktopHooks, AnOpenerThatStartsAndFailsIsSaidWithThePath) {
    const FailingOpener opener;
    TempDir temp;
    temp.redirectAppFolders();
    test::FakeController controller;
    controller.selectProfile(QStringLiteral("home.yaml"));
    MenuActionHooks hooks = desktopMenuActionHooks(test::idleWindowHooks());
    QStringList failures;
    hooks.showFailure = [&failures](const QString& title, const QString& message) {
        failures.append(title + " | " + message);
    };
    async::ManualClock clock;
    MenuActions actions(&controller, hooks, clock);
    routeSharedReportsToLog(); // the opener logs as the shared code does, as in the app
    test::LogCapture log;
    actions.perform(MenuAction::editConfig);
    actions.perform(MenuAction::revealConfigInFinder);
    actions.perform(MenuAction::openLogDirectory);
    ASSERT_TRUE(waitFor([&] { return failures.size() == 3; })) << failures.join('\n').toStdString();

    const QString profile = profiles::DataFolder().profilePath(QStringLiteral("home.yaml"));
    const QString logs = profiles::DataFolder().logsDirectory();
    QStringList expected{i18n::localized("menu.open_failed.profile.title") + " | " +
                             i18n::localized("config.error.not_opened").arg(profile),
                         i18n::localized("menu.open_failed.folder.title") + " | " +
                             i18n::localized("menu.open_failed.reveal").arg(profile),
                         i18n::localized("menu.open_failed.folder.title") + " | " +
                             i18n::localized("menu.open_failed.folder").arg(logs)};
    failures.sort();
    expected.sort();
    EXPECT_EQ(failures.join('\n').toStdString(), expected.join('\n').toStdString());
    for (const QString& opened : {profile, QFileInfo(profile).absolutePath(), logs})
        EXPECT_TRUE(log.contains("<WARN> [UI] Open failed: " + opened + " (xdg-open ended with status 3)"))
            << opened.toStdString() << "\n"
            << log.entries().join('\n').toStdString();
    EXPECT_TRUE(log.contains("<WARN> [UI] Show in file manager failed: " + profile));
}

// The import dialog says what it is for and starts in the home folder, not wherever the app was
// started from.
TEST(DesktopHooks, TheImportDialogIsNamedAfterTheImportAndStartsAtHome) {
    const MenuActionHooks hooks = desktopMenuActionHooks(test::idleWindowHooks());
    bool answered = false;
    std::optional<QString> chosen = QStringLiteral("unset");
    hooks.chooseProfileFile([&](std::optional<QString> path) {
        answered = true;
        chosen = std::move(path);
    });
    QFileDialog* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("importProfileDialog"))
            dialog = qobject_cast<QFileDialog*>(widget);
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), i18n::localized("config.import.dialog_title"));
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
    dialog->reject();
    EXPECT_TRUE(answered);
    EXPECT_EQ(chosen, std::nullopt);
}

} // namespace
} // namespace tarnwick::shell
