// How the dashboard starts: the "--lang" argument the tray app hands over, the single instance on
// the session bus (a second start asks the first to show its window and ends).
#include "common/i18n/Localization.h"
#include "dashboard/launch/DashboardArguments.h"
#include "dashboard/launch/DashboardInstance.h"
#include "dashboard/launch/TrayAppLauncher.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick::dashboard {
namespace {

TEST(DashboardArguments, LanguageOptionInBothFormsAndBadValues) {
    // One command line and what should come of it. The number of problems is compared as well, so
    // a bad value must be reported and not just dropped.
    struct Case {
        const char* what;
        QStringList arguments;
        std::optional<QString> language;
        int problems;
    };
    // A bad or missing value leaves the language unset and adds one problem, while options meant
    // for Qt add none. The code is checked for its form: "../../etc" is turned down, and "zh_CN"
    // is passed on as written.
    const Case cases[] = {
        {"none", {"TarnwickDashboard"}, std::nullopt, 0},
        {"separate value", {"TarnwickDashboard", "--lang", "zh-Hans"}, QString("zh-Hans"), 0},
        {"joined value", {"TarnwickDashboard", "--lang=en"}, QString("en"), 0},
        {"region code", {"TarnwickDashboard", "--lang", "zh_CN"}, QString("zh_CN"), 0},
        {"last one wins", {"TarnwickDashboard", "--lang", "en", "--lang", "zh-Hans"}, QString("zh-Hans"), 0},
        {"other arguments are Qt's", {"TarnwickDashboard", "-platform", "offscreen"}, std::nullopt, 0},
        {"missing value", {"TarnwickDashboard", "--lang"}, std::nullopt, 1},
        {"not a code", {"TarnwickDashboard", "--lang", "../../etc"}, std::nullopt, 1},
        {"empty code", {"TarnwickDashboard", "--lang="}, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DashboardArguments parsed = parseDashboardArguments(c.arguments);
        EXPECT_EQ(parsed.language, c.language);
        EXPECT_EQ(parsed.problems.size(), c.problems);
    }
}

TEST(DashboardArguments, WithoutLangTheTrayAppsLanguageSettingDecides) {
    // Here the stored preferences of the tray app come into play, which count only when the
    // command line names no language.
    struct Case {
        const char* what;
        QStringList arguments;
        QVariantMap trayPreferences;
        std::optional<QString> language;
    };
    // The value under "app_language" is enough by itself, as the third case shows. "system" gives
    // no language at all, the same as an empty file, and leaves the choice to the caller.
    const Case cases[] = {
        {"chosen Chinese",
         {"TarnwickDashboard"},
         {{"app_language", "zh-Hans"}, {"AppleLanguages", QStringList{"zh-Hans", "en"}}},
         QString("zh-Hans")},
        {"chosen English",
         {"TarnwickDashboard"},
         {{"app_language", "en"}, {"AppleLanguages", QStringList{"en", "zh-Hans"}}},
         QString("en")},
        {"choice not applied yet", {"TarnwickDashboard"}, {{"app_language", "zh-Hans"}}, QString("zh-Hans")},
        {"the system's", {"TarnwickDashboard"}, {{"app_language", "system"}}, std::nullopt},
        {"nothing stored", {"TarnwickDashboard"}, {}, std::nullopt},
        {"--lang wins", {"TarnwickDashboard", "--lang", "en"}, {{"app_language", "zh-Hans"}}, QString("en")},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a file of its own, named after it, so that no value from an earlier case
        // is left in it.
        QSettings tray(dir.filePath(QString::fromLatin1(c.what) + ".ini"), QSettings::IniFormat);
        for (auto it = c.trayPreferences.cbegin(); it != c.trayPreferences.cend(); ++it)
            tray.setValue(it.key(), it.value());
        // Writes the values out before a second settings object is opened on the same file.
        tray.sync();
        const QSettings reread(tray.fileName(), QSettings::IniFormat);
        EXPECT_EQ(dashboardLanguage(parseDashboardArguments(c.arguments), reread), c.language);
    }
}

// A dashboard without the tray app starts `Tarnwick` from its own folder, or says why it cannot.
TEST(TrayAppLauncher, StartsTheProgramBesideTheDashboardOrSaysWhy) {
    // Only the file name is replaced; the folder stays that of the dashboard.
    EXPECT_EQ(trayAppExecutablePath("/opt/x/bin/TarnwickDashboard"), "/opt/x/bin/Tarnwick");
    test::TempDir dir;
    const QString missing = dir.filePath("Tarnwick");
    // A returned text means failure and is the message for the user, with the path that was tried.
    // No value means the program was started.
    EXPECT_EQ(startTrayApp(missing),
              i18n::localized(QStringLiteral("dashboard.banner.tray_not_found")).arg(missing));
    // There but not a program.
    test::TempDir::writeFile(missing, "#!/bin/sh\n");
    EXPECT_EQ(startTrayApp(missing),
              i18n::localized(QStringLiteral("dashboard.banner.tray_not_found")).arg(missing));

    // The script writes its number of arguments into this file, which proves both that it ran and
    // that it was given none.
    const QString marker = dir.filePath("started");
    test::TempDir::writeFile(missing, "#!/bin/sh\necho \"$#\" > '" + marker.toUtf8() + "'\n");
    // The execute right is the only thing that was missing before: with it the same path now
    // starts.
    QFile::setPermissions(missing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(startTrayApp(missing), std::nullopt);
    // The shell creates the file before it writes to it, so the test waits for content and not
    // just for the file to exist. The program runs on its own, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !test::TempDir::readFile(marker).isEmpty(); }, 10000));
    EXPECT_EQ(test::TempDir::readFile(marker), "0\n") << "no arguments";
}

TEST(DashboardInstance, SecondStartAsksTheFirstToShowItself) {
    // A bus of its own keeps the test away from a dashboard running in the user's session, which
    // would hold the same name.
    test::PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon could not be started";
    // Held by a pointer so that it can be ended halfway through the test.
    auto first = std::make_unique<DashboardInstance>(bus.connect("first"));
    ASSERT_EQ(first->claim(), DashboardInstance::Claim::primary);
    QSignalSpy shown(first.get(), &DashboardInstance::showRequested);

    DashboardInstance second(bus.connect("second"));
    EXPECT_EQ(second.claim(), DashboardInstance::Claim::handedOver);
    // The request may already have arrived during claim(). Only if it has not is it right to wait,
    // as wait() looks for a further signal.
    ASSERT_TRUE(shown.count() == 1 || shown.wait(5000));
    EXPECT_EQ(shown.count(), 1);

    // Once the first has ended, a new start becomes the dashboard.
    first.reset();
    DashboardInstance third(bus.connect("third"));
    EXPECT_EQ(third.claim(), DashboardInstance::Claim::primary);
}

// The folder comes from the environment. If the variable is not set the text is empty, and the
// check for the program in the test below fails with the path it tried.
QString binaryFolder() {
    return qEnvironmentVariable("TARNWICK_TEST_BINARY_DIR");
}

TEST(DashboardProgram, SecondStartEndsAndLeavesTheFirstRunning) {
    test::PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon could not be started";
    const QString program = binaryFolder() + "/bin/TarnwickDashboard";
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();

    // Starts from the real environment, so the program still finds its libraries, and then
    // replaces what would tie it to the user's session. Both processes get the same copy and so
    // meet on the same bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Its settings and data stay in a temporary folder.
    test::TempDir home;
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
    environment.insert("XDG_DATA_HOME", home.path() + "/data");
    environment.insert("TARNWICK_DATA_DIR", home.path() + "/data/tarnwick");
    environment.insert("TARNWICK_CORE_SOCKET", home.path() + "/core.sock");
    // Declared after the folder and the bus, so when an assertion ends the test early the process
    // is destroyed, and thereby killed, before either of them goes.
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(program, {"--lang", "zh-Hans"});
    ASSERT_TRUE(first.waitForStarted(10000));

    // A separate connection that only watches the bus, so the name can be checked without taking
    // part in claiming it.
    QDBusConnection probe = bus.connect("probe");
    const QDeadlineTimer deadline(20000);
    // A started process is not yet a ready one: the second may only start once the first holds the
    // name, or it could become the primary itself. The loop gives up after 20 seconds, or at once
    // with the error output if the first process has ended.
    while (!probe.interface()->isServiceRegistered(DashboardInstance::kServiceName)) {
        ASSERT_FALSE(deadline.hasExpired()) << "the first dashboard never took its name";
        ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
        QTest::qWait(50);
    }

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(program, QStringList());
    // The second process has to end by itself; nothing here stops it.
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The name is still held after the second has ended, so the first kept its place and was not
    // replaced.
    EXPECT_TRUE(probe.interface()->isServiceRegistered(DashboardInstance::kServiceName));

    // A polite request to end comes first. Only if the process has not gone after ten seconds is
    // it killed, so that none is left over from the test.
    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(5000);
    }
}

} // namespace
} // namespace tarnwick::dashboard
