#pragma once
// The dashboard's command line: "--lang <code>" (or "--lang=<code>"), the language the tray app
// runs in, handed over when the tray app starts the dashboard. Other arguments are left to Qt.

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

} // namespace tarnwick::dashboard
