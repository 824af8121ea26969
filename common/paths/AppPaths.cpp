/*
 * Works out where data, runtime files and resources live, with environment variables taking
 * precedence over the standard locations. Paths are resolved again on each call, so a changed
 * variable takes effect at the next one. Data folders are made on a best-effort basis, while the
 * runtime folder must pass checks of kind, owner and mode, because the socket and the pid file are
 * placed in it. When it fails them, a folder under the user's cache is tried, and PathError is
 * thrown if that fails too.
 */
#include "common/paths/AppPaths.h"

#include "common/log/ReportSink.h"
#include "common/paths/CoreSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::paths {

namespace {

QString fromEnv(const char* name) {
    return qEnvironmentVariable(name);
}

// Creates the folder with mode 0700 when missing.
bool makePrivateFolder(const QString& folder) {
    // A folder that is already there keeps its mode; only one made here is narrowed.
    if (QDir(folder).exists())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    // mkpath gives the folder the default mode, so it is narrowed afterwards; parents made on the
    // way keep theirs.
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

std::optional<std::string> privateFolderProblem(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    // The mode is given at creation, so the folder is at no moment open to others. EEXIST only
    // says that the name is taken, perhaps by a file or a link, which the checks below sort out.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        // Missing parents: made as usual, the folder itself private.
        if (!QDir().mkpath(folder))
            return "cannot create " + folder.toStdString() + ": " + std::strerror(errno);
    }
    struct stat st {};
    // lstat does not follow a link in the last place, so a link fails the folder test even when it
    // points to a good folder.
    if (::lstat(native.constData(), &st) != 0)
        return "cannot inspect " + folder.toStdString() + ": " + std::strerror(errno);
    // Someone else's folder (or a link to one) would let them swap our socket.
    if (!S_ISDIR(st.st_mode))
        return folder.toStdString() + " is not a folder";
    if (st.st_uid != ::getuid())
        return folder.toStdString() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // 077 covers the rights of group and others: 0755 leaves 055 and is narrowed, 0700 leaves 0
    // and is not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return "cannot make " + folder.toStdString() + " private: " + std::strerror(errno);
    return std::nullopt;
}

namespace {

// "<cache>/tarnwick/run": the user's cache folder is theirs alone, so no one else can create the
// name there first. Empty with the reason in `problem` when it cannot be made private.
QString fallbackRuntimeFolder(std::optional<std::string>& problem) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) {
        problem = "no cache folder";
        return {};
    }
    QDir().mkpath(cache);
    struct stat st {};
    // stat follows links, so the cache folder may be one, provided its target belongs to the user.
    // 022 is write access for group and others: 0755 passes, 0775 leaves 020 and is refused.
    if (::stat(QFile::encodeName(cache).constData(), &st) != 0 || st.st_uid != ::getuid() ||
        (st.st_mode & 022) != 0) {
        problem = cache.toStdString() + " is not a folder only this user can write";
        return {};
    }
    // The outer folder comes first, since whoever controls it could replace the inner one.
    for (const QString& folder :
         {cache + "/" + kRuntimeFolderName, cache + "/" + kRuntimeFolderName + "/run"}) {
        problem = privateFolderProblem(folder);
        if (problem)
            return {};
    }
    return cache + "/" + kRuntimeFolderName + "/run";
}

// Says once per folder and reason why the fallback is used.
void reportFallback(const QString& preferred, const std::string& why, const QString& fallback) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::string line = "Runtime folder " + preferred.toStdString() + " cannot be used (" + why +
                             "), using " + fallback.toStdString();
    {
        // The lock ends before the report is made, so a sink that itself asks for the runtime
        // folder does not deadlock here.
        const std::lock_guard lock(mutex);
        if (!reported.insert(line).second)
            return;
    }
    log::report(log::Level::Warning, "App", line);
}

} // namespace

QString runtimeDirectory() {
    QString folder = fromEnv("TARNWICK_RUNTIME_DIR");
    if (folder.isEmpty()) {
        const QString xdg = fromEnv("XDG_RUNTIME_DIR");
        // User 1000 without XDG_RUNTIME_DIR gets /tmp/tarnwick-1000; the number keeps users apart
        // in the shared /tmp.
        folder = xdg.isEmpty() ? QString::fromLatin1(kFallbackRuntimePrefix) + QString::number(::getuid())
                               : xdg + "/" + kRuntimeFolderName;
    }
    // A folder named by TARNWICK_RUNTIME_DIR goes through the same check and can be replaced by
    // the fallback as well.
    const std::optional<std::string> problem = privateFolderProblem(folder);
    if (!problem)
        return folder;
    // Refused, but no reason not to start: another user may have taken the shared name first.
    std::optional<std::string> fallbackProblem;
    const QString fallback = fallbackRuntimeFolder(fallbackProblem);
    if (fallback.isEmpty())
        throw PathError("No usable runtime folder: " + *problem +
                        "; fallback: " + fallbackProblem.value_or(""));
    reportFallback(folder, *problem, fallback);
    return fallback;
}

QString coreSocketPath() {
    const QString overridden = fromEnv("TARNWICK_CORE_SOCKET");
    // Returned before runtimeDirectory runs, so with the override no folder is created or checked
    // and nothing is thrown.
    if (!overridden.isEmpty())
        return overridden;
    return runtimeDirectory() + "/" + kCoreSocketName;
}

QString pidFilePath() {
    return runtimeDirectory() + "/" + kPidFileName;
}

QString resourceDirectory() {
    const QString overridden = fromEnv("TARNWICK_RESOURCES_DIR");
    if (!overridden.isEmpty())
        return overridden;
    const QString programFolder = QCoreApplication::applicationDirPath();
    // cleanPath works on the text alone: /usr/bin/../share/tarnwick becomes /usr/share/tarnwick.
    const QString shared = QDir::cleanPath(programFolder + QStringLiteral("/../share/tarnwick"));
    if (QFileInfo(shared).isDir())
        return shared;
    return programFolder;
}

QStringList resourceSearchFolders(const QString& variableFolder, const QString& programFolder) {
    QStringList folders;
    if (!variableFolder.isEmpty())
        folders.append(variableFolder);
    folders.append(QDir::cleanPath(programFolder + QStringLiteral("/../share/tarnwick")));
    folders.append(programFolder);
    return folders;
}

std::optional<QString> findResourceIn(const QStringList& folders, const QString& relativePath) {
    for (const QString& folder : folders) {
        const QFileInfo file(folder + QLatin1Char('/') + relativePath);
        // A folder of that name or an unreadable file does not end the search; the next folder is
        // tried.
        if (file.isFile() && file.isReadable())
            return file.filePath();
    }
    return std::nullopt;
}

QStringList resourceSearchFolders() {
    return resourceSearchFolders(fromEnv("TARNWICK_RESOURCES_DIR"), QCoreApplication::applicationDirPath());
}

std::optional<QString> findResource(const QString& relativePath) {
    return findResourceIn(resourceSearchFolders(), relativePath);
}

} // namespace tarnwick::paths
