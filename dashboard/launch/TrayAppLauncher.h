#pragma once
// Starts the tray app, `Tarnwick` next to the dashboard program, for a dashboard that finds it
// not running.

#include <QString>

#include <optional>

namespace tarnwick::dashboard {

// "<folder of the dashboard program>/Tarnwick".
QString trayAppExecutablePath(const QString& dashboardProgramPath);

// Starts `program` without arguments and without waiting for it. None when it started; else the
// sentence to show (not found, or not started).
std::optional<QString> startTrayApp(const QString& program);

} // namespace tarnwick::dashboard
