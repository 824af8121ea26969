// GoogleTest entry for tests that paint or show widgets (run with QT_QPA_PLATFORM=offscreen).
#include "tests/support/TempDir.h"
#include "tests/support/TestMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing a test runs may write into the user's real folders.
    QTemporaryDir home(tarnwick::test::shortTempRoot() + QStringLiteral("/tw-home-XXXXXX"));
    tarnwick::test::isolateFromUserFolders(home);
    QApplication app(argc, argv);
    return tarnwick::test::runAllTests(argc, argv);
}
