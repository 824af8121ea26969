// Starting the dashboard next to the tray program in the tray's language, and the one settings
// window that is reused while open and made afresh after it closed.
#include "common/i18n/Localization.h"
#include "menubar/app/DashboardLauncher.h"
#include "menubar/app/SettingsWindowHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using test::LogCapture;
using test::TempDir;

// Only the last path component changes, so the dashboard is looked for in whatever folder the tray
// program was installed to.
TEST(DashboardLaunch, ProgramLiesNextToTheTrayProgram) {
    EXPECT_EQ(dashboardExecutablePath("/opt/tarnwick/bin/Tarnwick"), "/opt/tarnwick/bin/TarnwickDashboard");
    EXPECT_EQ(dashboardExecutablePath("/usr/bin/Tarnwick"), "/usr/bin/TarnwickDashboard");
}

// Entries after the first are ignored: {"zh-Hans", "en"} gives only "--lang zh-Hans". An empty
// list and an empty first entry both give no arguments, so "--lang" is not passed without a value.
TEST(DashboardLaunch, LanguageArgumentIsTheFirstChosenLanguage) {
    struct Case {
        QStringList languages;
        QStringList arguments;
    };
    const Case cases[] = {
        {{"zh-Hans", "en"}, {"--lang", "zh-Hans"}},
        {{"en"}, {"--lang", "en"}},
        {{}, {}},
        {{""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languages.join(',').toStdString());
        EXPECT_EQ(dashboardLaunchArguments(c.languages), c.arguments);
    }
}

TEST(DashboardLaunch, StartsTheProgramOrLogsThatItIsMissing) {
    TempDir tmp;
    const QString program = tmp.filePath("bin/TarnwickDashboard");
    QStringList started;
    QStringList languages{"zh-Hans", "en"};
    QStringList warnings;
    // The launcher gets its path, language source, starter and warning box from the test, so no
    // process or dialog appears. The language source is a function reading `languages` by
    // reference, which lets the test change the list between two openings.
    DashboardLauncher launcher(
        {program, [&] { return languages; },
         [&](const QString& p, const QStringList& arguments) {
             // With no arguments the joined part is empty and the entry ends in a space, hence the
             // expected `program + " "` below.
             started.append(p + " " + arguments.join(' '));
             return true;
         },
         [&](const QString& title, const QString& text) { warnings.append(title + " | " + text); }});
    // The literal English text checked further down depends on this language.
    i18n::setLanguage("en");
    LogCapture log;
    launcher.open();
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(log.entries(), QStringList{"<WARN> [UI] Dashboard not found at: " + program});
    EXPECT_TRUE(warnings.isEmpty()); // the app's own start only logs

    // From the menu the user is told.
    launcher.open(DashboardLauncher::Origin::menu);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(log.entries().last(), "<WARN> [UI] Native Dashboard not found at: " + program);
    EXPECT_EQ(warnings, QStringList{i18n::localized("dashboard.not_found.title") + " | " +
                                    i18n::localized("dashboard.not_found.message")});
    EXPECT_EQ(warnings.first(), "Dashboard Not Found | The Tarnwick Dashboard app was not found. Reinstall "
                                "Tarnwick to bring it back.");

    // From here the program exists and its owner may execute it, so both openings reach the
    // starter. The script is not run, as the starter only records the call.
    TempDir::writeFile(program, "#!/bin/sh\n");
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    launcher.open();
    languages.clear();
    launcher.open();
    EXPECT_EQ(started, QStringList({program + " --lang zh-Hans", program + " "}));
}

// The factory counts its calls, which tells a reused window from a new one.
TEST(SettingsWindow, OneWindowWhileOpenAFreshOneAfterClosing) {
    int made = 0;
    SettingsWindowHost host([&] {
        ++made;
        auto* window = new QLabel("settings");
        window->resize(400, 300);
        return window;
    });
    host.openSettingsWindow();
    QWidget* first = host.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    host.openSettingsWindow();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(host.window(), first);

    // Its own close lets it go; the next opening makes a new one.
    QPointer<QWidget> closed(first);
    // The host must destroy the window, not just hide it: the QPointer turns null only on
    // destruction, and qWaitFor keeps events running until then. `first` dangles afterwards.
    first->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, 5000));
    EXPECT_EQ(host.window(), nullptr);
    host.openSettingsWindow();
    // The count proves the window is new; comparing with `first` would not, because an allocator
    // may hand out the same address again.
    EXPECT_EQ(made, 2);
    EXPECT_NE(host.window(), nullptr);
}

} // namespace
} // namespace tarnwick::app
