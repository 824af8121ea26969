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
        // The languages to start it in, first choice first, read at each start.
        std::function<QStringList()> languages;
        // Starts the program without waiting for it (default: QProcess::startDetached).
        std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
        // Shows a warning alert with one "OK" button (title, informative text); none: nothing shown.
        std::function<void(const QString& title, const QString& text)> showWarning;
    };

    // Who asked: the app itself (a shortcut) or the user in the menu.
    enum class Origin { app, menu };

    explicit DashboardLauncher(Options options);

    // A missing program starts nothing: from the app it logs "Dashboard not found at: <path>"
    // (WARN, "UI"); from the menu it logs "Native Dashboard not found at: <path>" and shows the
    // not-found alert, since the user clicked and would otherwise see nothing. A start that fails is
    // not reported further.
    void open(Origin origin = Origin::app);

private:
    Options options_;
};

} // namespace tarnwick::app
