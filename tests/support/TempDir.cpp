/*
 * Gives a test a folder of its own with a short path, and can point the app's data and runtime
 * folders into it until the object is destroyed. A folder that cannot be made or a file that
 * cannot be opened for writing is a test failure; a file that cannot be opened for reading comes
 * back empty.
 */
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace tarnwick::test {

QString shortTempRoot() {
    const QFileInfo tmp(QStringLiteral("/tmp"));
    return tmp.isDir() && tmp.isWritable() ? tmp.filePath() : QDir::tempPath();
}

TempDir::TempDir()
    : dir_(shortTempRoot() + QStringLiteral("/tw-XXXXXX")) {
    if (!dir_.isValid())
        ADD_FAILURE() << "cannot create a temporary folder in " << shortTempRoot().toStdString() << ": "
                      << dir_.errorString().toStdString();
}

TempDir::~TempDir() {
    if (redirected_) {
        qputenv("TARNWICK_DATA_DIR", oldData_);
        qputenv("TARNWICK_RUNTIME_DIR", oldRuntime_);
    }
}

void TempDir::redirectAppFolders() {
    // Saves the outer values on the first call alone; a second save would store this folder's own
    // paths as the ones to restore.
    if (!redirected_) {
        oldData_ = qgetenv("TARNWICK_DATA_DIR");
        oldRuntime_ = qgetenv("TARNWICK_RUNTIME_DIR");
        redirected_ = true;
    }
    qputenv("TARNWICK_DATA_DIR", filePath("data").toUtf8());
    qputenv("TARNWICK_RUNTIME_DIR", filePath("run").toUtf8());
}

void TempDir::writeFile(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return;
    }
    f.write(contents);
}

QByteArray TempDir::readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace tarnwick::test
