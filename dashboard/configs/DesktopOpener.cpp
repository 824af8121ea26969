/*
 * Opens a path through a file URL, so a '#' or '?' in it stays literal.
 */
#include "dashboard/configs/DesktopOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace tarnwick::dashboard::configs {

void SystemDesktopOpener::openFile(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace tarnwick::dashboard::configs
