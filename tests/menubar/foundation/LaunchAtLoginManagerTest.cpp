/*
 * Checks that setting launch at login changes the autostart entry only when it has to, and that
 * the outcome reaches the log callback. Each case puts an AutostartEntry in a fresh temporary
 * folder, brings it to a starting state, hands it to a LaunchAtLoginManager and compares the
 * return value, the log and the status afterwards. A second test makes the change fail and expects
 * false with an error line.
 */
#include "menubar/foundation/LaunchAtLoginManager.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tarnwick;
using platform::AutostartEntry;
using platform::AutostartStatus;
using tarnwick::test::TempDir;

namespace {

struct Logged {
    Logger::LogLevel level;
    QString message;
};

// Hidden=true is what turns the entry off; the file itself stays, so its status is
// requiresApproval and not notRegistered.
const QByteArray kTurnedOff = "[Desktop Entry]\nType=Application\nExec=/old/Tarnwick\nHidden=true\n";

} // namespace

TEST(LaunchAtLoginManager, FollowsTheWantedStateAndLogsOnlyChanges) {
    enum class Start { none, enabled, turnedOff };
    const struct {
        const char* name;
        Start start;
        bool wanted;
        const char* logged; // nullptr: nothing
        AutostartStatus after;
    } cases[] = {
        {"enable", Start::none, true, "Launch at login: enabled", AutostartStatus::enabled},
        {"enable when enabled", Start::enabled, true, nullptr, AutostartStatus::enabled},
        {"disable", Start::enabled, false, "Launch at login: disabled", AutostartStatus::notRegistered},
        {"disable when not registered", Start::none, false, nullptr, AutostartStatus::notRegistered},
        {"enable when turned off registers again", Start::turnedOff, true, "Launch at login: enabled",
         AutostartStatus::enabled},
        {"disable when turned off leaves it", Start::turnedOff, false, nullptr,
         AutostartStatus::requiresApproval},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        QList<Logged> logged;
        AutostartEntry entry(tmp.filePath("autostart"), "/usr/bin/Tarnwick");
        if (c.start == Start::enabled)
            entry.registerEntry();
        if (c.start == Start::turnedOff)
            TempDir::writeFile(entry.filePath(), kTurnedOff);
        LaunchAtLoginManager manager(entry, [&](Logger::LogLevel l, const QString& m) {
            logged.append({l, m});
        });

        // True means the wanted state needs nothing more, so the cases that change and log nothing
        // expect it too.
        EXPECT_TRUE(manager.setEnabled(c.wanted));
        EXPECT_EQ(entry.status(), c.after);
        if (c.logged) {
            // ASSERT ends the test here, so logged[0] is never read from an empty list.
            ASSERT_EQ(logged.size(), 1);
            EXPECT_EQ(logged[0].level, Logger::LogLevel::info);
            EXPECT_EQ(logged[0].message, c.logged);
        } else {
            EXPECT_TRUE(logged.isEmpty());
        }
        // An entry that is turned off counts as not enabled, although its file exists.
        EXPECT_EQ(test::runTask(manager.isEnabled()), c.after == AutostartStatus::enabled);
    }
}

TEST(LaunchAtLoginManager, ARefusedChangeIsLoggedAndReportedFalse) {
    TempDir tmp;
    // A plain file at this path stops the folder from being made even for root, whom permission
    // bits would not stop.
    TempDir::writeFile(tmp.filePath("autostart"), "a file where the folder belongs");
    QList<Logged> logged;
    LaunchAtLoginManager manager(AutostartEntry(tmp.filePath("autostart"), "/usr/bin/Tarnwick"),
                                 [&](Logger::LogLevel l, const QString& m) {
                                     logged.append({l, m});
                                 });

    EXPECT_FALSE(manager.setEnabled(true));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].level, Logger::LogLevel::error);
    EXPECT_TRUE(logged[0].message.startsWith("Launch at login failed: ")) << logged[0].message.toStdString();
    EXPECT_FALSE(test::runTask(manager.isEnabled()));
}
