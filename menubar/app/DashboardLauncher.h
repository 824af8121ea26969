#pragma once
// Starts the dashboard program, `TarnwickDashboard` next to this program, in the tray app's
// language. A dashboard that already runs takes the start as a request to show its window (it
// owns the session-bus name "app.tarnwick.dashboard") and the new process ends.

#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick::app {

// "<folder of the tray program>/TarnwickDashboard".
QString dashboardExecutablePath(const QString& trayProgramPath);

// The dashboard's arguments for the tray app's language list ("AppleLanguages"): "--lang" and
// the first code when the list has one, else none (the dashboard follows the system's).
QStringList dashboardLaunchArguments(const QStringList& languages);

class DashboardLauncher {
public:
    struct Options {
        QString executable;
        // The tray app's stored language list, read at each start.
        std::function<QStringList()> languages;
        // Starts the program without waiting for it (default: QProcess::startDetached).
        std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    };

    explicit DashboardLauncher(Options options);

    // A missing program logs "Dashboard not found at: <path>" (WARN, "UI") and starts nothing; a
    // start that fails is not reported further.
    void open();

private:
    Options options_;
};

} // namespace tarnwick::app
