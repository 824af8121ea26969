#include "menubar/core/CoreProcessProbe.h"

#include "menubar/core/DecimalNumber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace tarnwick::core {

namespace {

constexpr qint64 kMaxCommandLineBytes = 64 * 1024;
constexpr qint64 kMaxStatusBytes = 16 * 1024;

QString procPath(pid_t pid, const char* entry) {
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

// The canonical path when the file exists, else the cleaned path.
QString resolved(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// The executable the process runs, "" when it cannot be read (another user's process).
QString executableOf(pid_t pid) {
    const QByteArray link = QFile::encodeName(procPath(pid, "exe"));
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    QString target = QFile::decodeName(QByteArray(buffer, n));
    const QString deleted = QStringLiteral(" (deleted)"); // replaced on disk while it runs
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

bool matchesAny(const QString& path, const QStringList& candidates) {
    if (path.isEmpty())
        return false;
    const QString mine = resolved(path);
    for (const QString& candidate : candidates) {
        if (mine == resolved(candidate) || QDir::cleanPath(path) == QDir::cleanPath(candidate))
            return true;
    }
    return false;
}

bool hasControlSocket(const QStringList& arguments, const QStringList& socketPaths) {
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != QStringLiteral("-ext-ctl-unix"))
            continue;
        for (const QString& socket : socketPaths) {
            if (QDir::cleanPath(arguments[i + 1]) == QDir::cleanPath(socket))
                return true;
        }
    }
    return false;
}

} // namespace

void CoreIdentity::addExecutable(const QString& path) {
    if (!path.isEmpty() && !executables.contains(path))
        executables.append(path);
}

void CoreIdentity::addSocketPath(const QString& path) {
    if (!path.isEmpty() && !socketPaths.contains(path))
        socketPaths.append(path);
}

bool processExists(pid_t pid) {
    if (pid <= 1)
        return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool processRunning(pid_t pid) {
    if (!processExists(pid))
        return false;
    QFile file(procPath(pid, "stat"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state …": the name may hold spaces and parentheses, the state follows the last.
    const QByteArray line = file.read(kMaxStatusBytes);
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return true;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X' && state != 'x';
}

QStringList processArguments(pid_t pid) {
    QFile file(procPath(pid, "cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return commandLineArguments(file.read(kMaxCommandLineBytes));
}

QStringList commandLineArguments(QByteArray bytes) {
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    if (bytes.isEmpty())
        return {}; // a zombie or a kernel thread
    QStringList arguments;
    for (const QByteArray& part : bytes.split('\0'))
        arguments.append(QFile::decodeName(part));
    return arguments;
}

bool runsAsUser(pid_t pid, uid_t uid) {
    if (pid <= 1)
        return false;
    QFile file(procPath(pid, "status"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray status = file.read(kMaxStatusBytes);
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // Real, effective, saved and file-system ids; the first three decide who may signal it.
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        if (ids.size() < 3)
            return false;
        for (qsizetype i = 0; i < 3; ++i) {
            const std::optional<qint64> id = parseDecimal(QString::fromLatin1(ids[i]));
            if (!id || *id != qint64(uid))
                return false;
        }
        return true;
    }
    return false;
}

bool isCoreProcess(pid_t pid, const CoreIdentity& identity) {
    if (pid <= 1 || pid == ::getpid() || !processExists(pid))
        return false;
    const QStringList arguments = processArguments(pid);
    if (arguments.isEmpty() || !hasControlSocket(arguments, identity.socketPaths))
        return false;
    if (matchesAny(executableOf(pid), identity.executables))
        return true;
    // A core run through an interpreter (#!), or another user's process whose executable link
    // cannot be read: the core's path is its first or second argument.
    return matchesAny(arguments.value(0), identity.executables) ||
           matchesAny(arguments.value(1), identity.executables);
}

} // namespace tarnwick::core
