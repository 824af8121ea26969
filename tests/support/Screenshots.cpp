/*
 * Works out the picture folder from two environment variables; an absolute TARNWICK_SCREENSHOTS is
 * used as it stands, since absoluteFilePath() leaves it unchanged.
 */
#include "tests/support/Screenshots.h"

#include <QDir>

namespace tarnwick::test {

QString screenshotFolder() {
    const QString asked = qEnvironmentVariable("TARNWICK_SCREENSHOTS");
    if (asked.isEmpty())
        return {};
    QString base = qEnvironmentVariable("TARNWICK_TEST_BINARY_DIR");
    if (base.isEmpty())
        base = QDir::currentPath();
    const QString folder = QDir(base).absoluteFilePath(asked);
    QDir().mkpath(folder);
    return folder;
}

} // namespace tarnwick::test
