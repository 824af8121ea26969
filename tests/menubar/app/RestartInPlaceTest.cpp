// Running the tray app again in its own process for a new interface language: the command keeps
// the program, every argument and the environment, and says whether the dashboard comes back.
#include "menubar/app/RestartInPlace.h"
#include "tests/support/PrivateBus.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(RestartInPlace, KeepsProgramArgumentsAndEnvironmentAndMarksTheDashboardOnlyWhenItRan) {
    // The argument with a space would be split, and the empty one lost, if the command were joined
    // into one string on the way.
    const QList<QByteArray> arguments{
        "/opt/tarnwick/bin/Tarnwick", "--flag", "two words", "", "-platform", "xcb"};
    // The list carries a marker from an earlier restart and a variable whose name merely begins
    // like it: a match on the prefix alone would drop both.
    const QList<QByteArray> environment{"TARNWICK_DATA_DIR=/tmp/tarnwick-demo.x/data", "LANG=de_DE.UTF-8",
                                        "EMPTY=", "TARNWICK_REOPEN_DASHBOARD=1",
                                        "TARNWICK_REOPEN_DASHBOARD_NOT=x"};
    const QList<QByteArray> kept{"TARNWICK_DATA_DIR=/tmp/tarnwick-demo.x/data", "LANG=de_DE.UTF-8",
                                 "EMPTY=", "TARNWICK_REOPEN_DASHBOARD_NOT=x"};
    struct Case {
        const char* name;
        bool reopenDashboard;
        QList<QByteArray> environment;
    };
    // Lists compare in order, so the marker has to appear once and last: the old entry in fourth
    // place goes and a new one is appended.
    const Case cases[] = {
        {"dashboard was open", true, kept + QList<QByteArray>{"TARNWICK_REOPEN_DASHBOARD=1"}},
        {"no dashboard: an old marker goes", false, kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RestartCommand command =
            restartCommand("/opt/tarnwick/bin/Tarnwick", arguments, environment, c.reopenDashboard);
        EXPECT_EQ(command.program, "/opt/tarnwick/bin/Tarnwick");
        EXPECT_EQ(command.arguments, arguments);
        EXPECT_EQ(command.environment, c.environment);
    }
}

TEST(RestartInPlace, TheEnvironmentIsThisProcesssAndTheMarkerIsTakenOnce) {
    // The value holds an equals sign of its own, so only the first one in the entry ends the name.
    qputenv("TARNWICK_RESTART_TEST", "a=b c");
    EXPECT_TRUE(currentEnvironment().contains("TARNWICK_RESTART_TEST=a=b c"));
    qunsetenv("TARNWICK_RESTART_TEST");

    qputenv(kReopenDashboardVariable, "1");
    EXPECT_TRUE(takeReopenDashboardRequest());
    EXPECT_FALSE(qEnvironmentVariableIsSet(kReopenDashboardVariable));
    EXPECT_FALSE(takeReopenDashboardRequest());
    // A value of "yes" is no request, yet taking it still clears the variable.
    qputenv(kReopenDashboardVariable, "yes");
    EXPECT_FALSE(takeReopenDashboardRequest());
    EXPECT_FALSE(qEnvironmentVariableIsSet(kReopenDashboardVariable));
}

TEST(RestartInPlace, AProgramThatCannotRunGivesTheReasonAndThisProcessGoesOn) {
    // A run that succeeds replaces this process and does not return, so getting a reason back at
    // all means that it failed.
    const QByteArray reason =
        runInPlace(restartCommand("/nonexistent/Tarnwick", {"/nonexistent/Tarnwick"}, {}, false));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(runInPlace(RestartCommand{}), "no program to run");
}

// The old dashboard lets go of its name while the tray app waits; one that never does is waited for
// only up to the limit.
TEST(RestartInPlace, WaitsForTheNameToBeGivenUpWithinTheLimit) {
    test::PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection app = bus.connect("tray");
    QDBusConnection dashboard = bus.connect("dashboard");
    const QString name = "app.tarnwick.dashboard";
    // With a limit of zero, a name that nobody owns still counts as given up.
    EXPECT_TRUE(waitUntilUnowned(app, name, std::chrono::milliseconds(0)));

    ASSERT_TRUE(dashboard.registerService(name));
    // The timer fires only if this thread's events are processed during the wait below, so
    // waitUntilUnowned must not simply block. The release is due after about 50 ms; the minute is
    // just an upper bound.
    QTimer::singleShot(50, [&] { dashboard.unregisterService(name); });
    EXPECT_TRUE(waitUntilUnowned(app, name, std::chrono::minutes(1)));

    ASSERT_TRUE(dashboard.registerService(name));
    EXPECT_FALSE(waitUntilUnowned(app, name, std::chrono::milliseconds(100)));
    dashboard.unregisterService(name);
}

} // namespace
} // namespace tarnwick::app
