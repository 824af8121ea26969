// GoogleTest entry for tests without widgets: a QCoreApplication exists for the whole run.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

int main(int argc, char** argv) {
    // Nothing a test runs may write into the user's real folders: the app's data, runtime,
    // settings and cache folders all start in this run's own temporary folder.
    QTemporaryDir home;
    for (const char* name : {"TARNWICK_DATA_DIR", "TARNWICK_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        qputenv(name, folder.toUtf8());
    }
    // Every fakecore started from this test, by whatever road, ends with it.
    qputenv("FAKECORE_EXIT_WITH", QByteArray::number(::getpid()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
