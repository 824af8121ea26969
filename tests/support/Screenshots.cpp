#include "tests/support/Screenshots.h"

#include <QDir>

namespace tarnwick::test {

QString screenshotFolder() {
    QString base = qEnvironmentVariable("TARNWICK_TEST_BINARY_DIR");
    if (base.isEmpty())
        base = QDir::currentPath();
    const QString folder = base + "/screenshots";
    QDir().mkpath(folder);
    return folder;
}

} // namespace tarnwick::test
