#include "dashboard/launch/TrayAppLauncher.h"

#include "common/i18n/Localization.h"

#include <QFileInfo>
#include <QProcess>

namespace tarnwick::dashboard {

QString trayAppExecutablePath(const QString& dashboardProgramPath) {
    return QFileInfo(dashboardProgramPath).absolutePath() + QStringLiteral("/Tarnwick");
}

std::optional<QString> startTrayApp(const QString& program) {
    const QFileInfo file(program);
    if (!file.isFile() || !file.isExecutable())
        return i18n::localized(QStringLiteral("dashboard.banner.tray_not_found")).arg(program);
    // Detached: the tray app outlives the dashboard, and a second start of it ends at once.
    if (!QProcess::startDetached(program, {}))
        return i18n::localized(QStringLiteral("dashboard.banner.tray_start_failed")).arg(program);
    return std::nullopt;
}

} // namespace tarnwick::dashboard
