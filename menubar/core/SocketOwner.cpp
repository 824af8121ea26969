#include "menubar/core/SocketOwner.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <unistd.h>

namespace tarnwick::core {

namespace {

constexpr qint64 kMaxLineBytes = 8192;

// Socket inodes bound to `path`, from /proc/net/unix ("Num RefCount Protocol Flags Type St Inode Path").
QSet<quint64> socketInodesFor(const QString& path) {
    QSet<quint64> inodes;
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return inodes;
    const QByteArray wanted = QFile::encodeName(path);
    table.readLine(kMaxLineBytes); // header
    while (!table.atEnd()) {
        QByteArray line = table.readLine(kMaxLineBytes);
        if (line.endsWith('\n'))
            line.chop(1);
        // Seven fields, then the path, which may itself hold blanks.
        qsizetype at = 0;
        QByteArray inode;
        int field = 0;
        while (field < 7 && at < line.size()) {
            while (at < line.size() && line[at] == ' ')
                ++at;
            const qsizetype start = at;
            while (at < line.size() && line[at] != ' ')
                ++at;
            if (field == 6)
                inode = line.mid(start, at - start);
            ++field;
        }
        if (field < 7 || at >= line.size())
            continue;
        const QByteArray boundPath = line.mid(at + 1);
        bool ok = false;
        const quint64 number = inode.toULongLong(&ok);
        if (ok && boundPath == wanted)
            inodes.insert(number);
    }
    return inodes;
}

} // namespace

std::optional<qint32> findSocketOwnerPID(const QString& path) {
    const QSet<quint64> inodes = socketInodesFor(path);
    if (inodes.isEmpty())
        return std::nullopt;
    QList<qint32> pids;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint32 pid = name.toInt(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    for (const qint32 pid : pids) {
        const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd :
             QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QByteArray link = QFile::encodeName(fdFolder + QLatin1Char('/') + fd);
            char buffer[64];
            const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
            if (n <= 0)
                continue;
            const QByteArray target(buffer, n);
            if (!target.startsWith("socket:[") || !target.endsWith(']'))
                continue;
            bool ok = false;
            const quint64 inode = target.mid(8, target.size() - 9).toULongLong(&ok);
            if (ok && inodes.contains(inode))
                return pid;
        }
    }
    return std::nullopt;
}

} // namespace tarnwick::core
