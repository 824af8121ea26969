/*
 * Finds the dashboard program beside the tray program and starts it as a separate process. Opening
 * first checks the file, then reads the language list, turns it into arguments and hands both to
 * the start function. The start function can be replaced through the options; otherwise Qt's
 * detached start is used.
 */
#include "menubar/app/DashboardLauncher.h"

#include "common/i18n/Localization.h"
#include "menubar/foundation/Logger.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace tarnwick::app {

// For "/opt/app/bin/tray" this gives "/opt/app/bin/TarnwickDashboard"; a relative path is first
// resolved against the current directory.
QString dashboardExecutablePath(const QString& trayProgramPath) {
    return QFileInfo(trayProgramPath).absoluteDir().filePath(QStringLiteral("TarnwickDashboard"));
}

// Only the first entry counts: {"de", "en"} gives "--lang de", while {"", "en"} gives no arguments
// and does not move on to "en".
QStringList dashboardLaunchArguments(const QStringList& languages) {
    if (languages.isEmpty() || languages.first().isEmpty())
        return {};
    return {QStringLiteral("--lang"), languages.first()};
}

DashboardLauncher::DashboardLauncher(Options options)
    : options_(std::move(options)) {
    if (!options_.startDetached) {
        options_.startDetached = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
}

void DashboardLauncher::open(Origin origin) {
    const QFileInfo program(options_.executable);
    // Both tests are needed, since a directory can carry the execute permission too.
    if (!program.isFile() || !program.isExecutable()) {
        if (origin == Origin::app) {
            logWarning(QStringLiteral("UI"),
                       QStringLiteral("Dashboard not found at: ") + options_.executable);
            return;
        }
        logWarning(QStringLiteral("UI"),
                   QStringLiteral("Native Dashboard not found at: ") + options_.executable);
        if (options_.showWarning)
            options_.showWarning(i18n::localized("dashboard.not_found.title"),
                                 i18n::localized("dashboard.not_found.message"));
        return;
    }
    const QStringList languages = options_.languages ? options_.languages() : QStringList();
    options_.startDetached(options_.executable, dashboardLaunchArguments(languages));
}

} // namespace tarnwick::app
