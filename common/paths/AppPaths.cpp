#include "common/paths/AppPaths.h"

#include "common/paths/CoreSocket.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::paths {

namespace {

QString fromEnv(const char* name) {
    return qEnvironmentVariable(name);
}

// Creates the folder with mode 0700 when missing.
bool makePrivateFolder(const QString& folder) {
    if (QDir(folder).exists())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

} // namespace

QString ensureDirectory(const QString& folder) {
    QDir().mkpath(folder);
    return folder;
}

QString appSupportDirectory() {
    QString folder = fromEnv("TARNWICK_DATA_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/tarnwick";
    makePrivateFolder(folder);
    return folder;
}

QString logsDirectory() {
    return ensureDirectory(appSupportDirectory() + "/logs");
}

QString workDirectory() {
    return ensureDirectory(appSupportDirectory() + "/work");
}

QString runtimeDirectory() {
    QString folder = fromEnv("TARNWICK_RUNTIME_DIR");
    if (folder.isEmpty()) {
        const QString xdg = fromEnv("XDG_RUNTIME_DIR");
        folder = xdg.isEmpty() ? QString::fromLatin1(kFallbackRuntimePrefix) + QString::number(::getuid())
                               : xdg + "/" + kRuntimeFolderName;
    }
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (!QDir().mkpath(folder))
            throw PathError("Cannot create runtime folder " + folder.toStdString() + ": " +
                            std::strerror(errno));
    }
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        throw PathError("Cannot inspect runtime folder " + folder.toStdString() + ": " +
                        std::strerror(errno));
    // Someone else's folder (or a link to one) would let them swap our socket.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw PathError("Runtime folder " + folder.toStdString() + " is not a folder owned by this user");
    if ((st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    return folder;
}

QString coreSocketPath() {
    const QString overridden = fromEnv("TARNWICK_CORE_SOCKET");
    if (!overridden.isEmpty())
        return overridden;
    return runtimeDirectory() + "/" + kCoreSocketName;
}

QString pidFilePath() {
    return runtimeDirectory() + "/" + kPidFileName;
}

} // namespace tarnwick::paths
