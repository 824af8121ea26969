/*
 * Finds the process behind a Unix socket path or a listening TCP port in two steps: a table under
 * /proc/net gives the socket's inodes, then the descriptor links in the process folders show who
 * holds one of them. Both lookups end in the same descriptor walk and skip it when no inode was
 * found. A table, folder or link that cannot be read counts as no match, not as an error, so an
 * empty result does not prove that the socket is unused.
 */
#include "menubar/core/SocketOwner.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <unistd.h>

namespace tarnwick::core {

namespace {

constexpr qint64 kMaxLineBytes = 8192;
constexpr qint64 kMaxTableBytes = 16 * 1024 * 1024;
// The "st" column of a listening TCP socket.
constexpr QByteArrayView kListenState = "0A";

// Socket inodes bound to `path`, from /proc/net/unix ("Num RefCount Protocol Flags Type St Inode Path").
QSet<quint64> socketInodesFor(const QString& path) {
    // A set, because one path can stand on several rows: accepted connections carry their
    // listener's path too.
    QSet<quint64> inodes;
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return inodes;
    // The rows hold raw bytes, so the path is compared in the file system's encoding.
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
            // Fields count from 0: in "ffff: 2 0 10000 1 1 345 /run/a b" field 6 is 345.
            if (field == 6)
                inode = line.mid(start, at - start);
            ++field;
        }
        // An unnamed socket's row ends at its inode and has no path to compare.
        if (field < 7 || at >= line.size())
            continue;
        // Only the one blank after the inode is dropped; further blanks belong to the path.
        const QByteArray boundPath = line.mid(at + 1);
        bool ok = false;
        const quint64 number = inode.toULongLong(&ok);
        if (ok && boundPath == wanted)
            inodes.insert(number);
    }
    return inodes;
}

// The lowest PID among this user's processes holding one of `inodes`.
std::optional<qint32> findInodeOwnerPID(const QSet<quint64>& inodes) {
    QList<qint32> pids;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint32 pid = name.toInt(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    // The folder listing sorts as text, with 10 before 9; the numeric sort makes the first hit the
    // lowest PID.
    std::sort(pids.begin(), pids.end());
    for (const qint32 pid : pids) {
        const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
        // Socket links point to no real file, and QDir lists such broken links only with the
        // System filter.
        for (const QString& fd :
             QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QByteArray link = QFile::encodeName(fdFolder + QLatin1Char('/') + fd);
            char buffer[64];
            // readlink writes no terminator, so n bounds the text. A socket target needs at most 8
            // + 20 + 1 = 29 bytes.
            const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
            if (n <= 0)
                continue;
            const QByteArray target(buffer, n);
            if (!target.startsWith("socket:[") || !target.endsWith(']'))
                continue;
            bool ok = false;
            // 8 skips "socket:[" and 9 also counts the closing bracket: "socket:[345]" has 12
            // bytes, which leaves the 3 digits.
            const quint64 inode = target.mid(8, target.size() - 9).toULongLong(&ok);
            if (ok && inodes.contains(inode))
                return pid;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<qint32> findSocketOwnerPID(const QString& path) {
    const QSet<quint64> inodes = socketInodesFor(path);
    if (inodes.isEmpty())
        return std::nullopt;
    return findInodeOwnerPID(inodes);
}

QSet<quint64> listeningTcpInodes(const QByteArray& table, int port) {
    QSet<quint64> inodes;
    const QList<QByteArray> lines = table.split('\n');
    // The first line names the columns.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Trimming the row's padding makes the row number field 0. The empty piece after the last
        // newline yields one field and is skipped below.
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl, local address, remote address, st, queues, timer, retransmits, uid, timeout, inode
        if (fields.size() < 10 || fields[3] != kListenState)
            continue;
        const QByteArray& local = fields[1];
        // The port is the hex part after the last colon: 0100007F:1F90 gives 0x1F90, which is
        // 8080.
        const qsizetype colon = local.lastIndexOf(':');
        if (colon < 0)
            continue;
        bool portOk = false;
        const uint localPort = local.mid(colon + 1).toUInt(&portOk, 16);
        bool inodeOk = false;
        const quint64 inode = fields[9].toULongLong(&inodeOk, 10);
        if (portOk && inodeOk && inode != 0 && localPort == static_cast<uint>(port))
            inodes.insert(inode);
    }
    return inodes;
}

std::optional<PortHolder> findTcpPortHolder(int port) {
    QSet<quint64> inodes;
    // A dual-stack listener takes IPv4 connections too but stands only in the tcp6 table, so both
    // are read.
    for (const QString& table : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        QFile file(table);
        if (file.open(QIODevice::ReadOnly))
            inodes.unite(listeningTcpInodes(file.read(kMaxTableBytes), port));
    }
    if (inodes.isEmpty())
        return std::nullopt;
    const std::optional<qint32> pid = findInodeOwnerPID(inodes);
    if (!pid)
        return std::nullopt;
    // The process may have ended since the walk; its PID then stands in, so the name is not left
    // empty.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(*pid));
    const QString name =
        comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.read(256)).trimmed() : QString();
    return PortHolder{name.isEmpty() ? QString::number(*pid) : name, *pid};
}

} // namespace tarnwick::core
