/*
 * Copies a profile in two halves, a bounded read of the source and an atomic write of the target,
 * which can run separately or back to back. The read gives no bytes when source and target are one
 * file, and the write must then be skipped. The write first saves differing old contents beside
 * the target, so a failure there leaves the target untouched.
 */
#include "menubar/controller/operations/ProfileImport.h"

#include "common/files/AtomicFile.h"
#include "menubar/profiles/ProfileError.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::controller {

namespace {

constexpr qint64 kMaxProfileBytes = 32 * 1024 * 1024;

// Callers pass errno as the argument, so it is read before cleanup such as the closing of the
// descriptor can change it.
QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads the whole regular file; the descriptor is opened without blocking so a FIFO cannot
// hold the caller, and checked after opening so the file read is the file checked.
QByteArray readRegularFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw profiles::ProfileError::unreadable(path, systemError(errno));
    // Closes the descriptor on every way out, including the throws below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw profiles::ProfileError::unreadable(path, systemError(errno));
    if (!S_ISREG(st.st_mode))
        throw profiles::ProfileError::unreadable(path, QStringLiteral("not a regular file"));
    // Refuses an oversized file before reading any of it. Exactly 33554432 bytes still pass; one
    // byte more does not.
    if (st.st_size > kMaxProfileBytes)
        throw profiles::ProfileError::unreadable(path, QStringLiteral("file larger than 32 MiB"));
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR)
                continue;
            throw profiles::ProfileError::unreadable(path, systemError(errno));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<qsizetype>(n));
        // Checked again while reading because the file can grow after fstat; the buffer passes the
        // limit by at most one 65536-byte chunk before this throws.
        if (bytes.size() > kMaxProfileBytes)
            throw profiles::ProfileError::unreadable(path, QStringLiteral("file larger than 32 MiB"));
    }
    return bytes;
}

bool sameFile(const QString& a, const QString& b) {
    struct stat sa {
    }, sb{};
    // A target that does not exist yet fails stat and counts as a different file, so a first
    // import goes ahead. Comparing device and inode also recognises symbolic and hard links to the
    // same file.
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

std::optional<QByteArray> readProfileForCopy(QString sourcePath, QString targetPath) {
    QByteArray bytes = readRegularFile(sourcePath);
    if (sameFile(sourcePath, targetPath))
        return std::nullopt;
    return bytes;
}

QString profileBackupPath(const QString& targetPath) {
    return targetPath + QStringLiteral(".bak");
}

std::optional<QString> writeCopiedProfile(QString targetPath, QByteArray bytes) {
    std::optional<QString> kept;
    const QString backupPath = profileBackupPath(targetPath);
    // Names the file being written at the moment, so that a failure is reported for the backup or
    // for the target, whichever it was.
    QString writing = backupPath;
    try {
        // The replaced profile may hold the user's edits: one earlier generation stays beside it.
        if (QFileInfo::exists(targetPath)) {
            const QByteArray old = readRegularFile(targetPath);
            // Identical contents make no backup, so importing the same file twice does not push an
            // older generation out of the ".bak" file.
            if (old != bytes) {
                files::writeFileAtomically(backupPath, old, 0600);
                kept = backupPath;
            }
        }
        writing = targetPath;
        files::writeFileAtomically(targetPath, bytes, 0600);
    } catch (const files::FileError& e) {
        throw profiles::ProfileError::writeFailed(writing, QString::fromStdString(e.description()));
    }
    return kept;
}

ProfileCopyResult copyProfileFile(const QString& sourcePath, const QString& targetPath) {
    const std::optional<QByteArray> bytes = readProfileForCopy(sourcePath, targetPath);
    if (!bytes)
        return ProfileCopyResult::alreadyInPlace;
    writeCopiedProfile(targetPath, *bytes);
    return ProfileCopyResult::copied;
}

} // namespace tarnwick::controller
