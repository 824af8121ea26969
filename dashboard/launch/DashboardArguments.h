#pragma once
// The dashboard's command line: "--lang <code>" (or "--lang=<code>"), the language the tray app
// runs in, handed over when the tray app starts the dashboard. Other arguments are left to Qt.

#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::dashboard {

struct DashboardArguments {
    // A language code as given ("zh-Hans", "en", "zh-Hant-TW"); none: the system's.
    std::optional<QString> language;
    // What could not be used, for the log.
    QStringList problems;
};

DashboardArguments parseDashboardArguments(const QStringList& arguments);

// The language the tray app's settings choose ("AppleLanguages" first, then "app_language"), as
// the tray app applies it at its start; none where they leave it to the system.
std::optional<QString> trayAppLanguage(const QSettings& trayPreferences);

// The language the dashboard runs in: --lang, else the tray app's choice, else the system's.
std::optional<QString> dashboardLanguage(const DashboardArguments& arguments,
                                         const QSettings& trayPreferences);

} // namespace tarnwick::dashboard
