// GoogleTest entry for tests without widgets: a QCoreApplication exists for the whole run.
#include "tests/support/TempDir.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    // Nothing a test runs may write into the user's real folders.
    QTemporaryDir home(tarnwick::test::shortTempRoot() + QStringLiteral("/tw-home-XXXXXX"));
    tarnwick::test::isolateFromUserFolders(home);
    QCoreApplication app(argc, argv);
    return tarnwick::test::runAllTests(argc, argv);
}
