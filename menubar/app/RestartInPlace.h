#pragma once
// Running the tray app again in its own process, so a new interface language takes effect. The
// process keeps its id: whatever started it (a terminal, a desktop session, the demo script
// that removes its data folder when the app's process ends) goes on waiting for the same one.

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QString>

#include <chrono>

namespace tarnwick::app {

// In the environment of the program run again when a dashboard was open before: the new
// instance opens it once more, in the new language, and removes the variable.
inline constexpr char kReopenDashboardVariable[] = "TARNWICK_REOPEN_DASHBOARD";

struct RestartCommand {
    QByteArray program;
    // The whole argument vector, the program's own name first, as the process got it.
    QList<QByteArray> arguments;
    // "NAME=value" entries.
    QList<QByteArray> environment;
};

// The same program, arguments and environment; the reopen marker set only when
// `reopenDashboard`, and an old one always dropped.
RestartCommand restartCommand(const QByteArray& program, const QList<QByteArray>& arguments,
                              const QList<QByteArray>& environment, bool reopenDashboard);

// This process's environment as "NAME=value" entries.
QList<QByteArray> currentEnvironment();

// Replaces this process with the command. Returns only when that failed, with the reason.
QByteArray runInPlace(const RestartCommand& command);

// Waits, the event loop running, until no one owns `name` on `bus` or `limit` has passed; true
// when the name is free. The new instance's dashboard would otherwise hand over to the old one.
bool waitUntilUnowned(QDBusConnection bus, const QString& name, std::chrono::milliseconds limit);

// Whether the previous instance asked for the dashboard to be reopened; the marker is removed
// so the dashboard and later starts do not see it.
bool takeReopenDashboardRequest();

} // namespace tarnwick::app
