#include "menubar/core/LogRotation.h"

#include "menubar/foundation/Logger.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::core {

namespace {

bool copyInto(QFile& source, QSaveFile& target) {
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (target.write(buffer.constData(), n) != n)
            return false;
    }
}

} // namespace

void rotateLogIfNeeded(const QString& logFile) {
    const QByteArray native = QFile::encodeName(logFile);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const auto size = static_cast<quint64>(st.st_size);
    if (size <= static_cast<quint64>(kLogRotationThreshold))
        return;
    logDebug(QStringLiteral("Kernel"), QStringLiteral("Log rotated: %1MB").arg(size / 1048576));

    const QString oldFile =
        QFileInfo(logFile).absolutePath() + QLatin1Char('/') + QLatin1String(kOldCoreLogFileName);
    QFile source(logFile);
    if (!source.open(QIODevice::ReadOnly))
        return;
    QSaveFile target(oldFile);
    if (!target.open(QIODevice::WriteOnly))
        return;
    target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!copyInto(source, target)) {
        target.cancelWriting();
        return;
    }
    if (!target.commit())
        return;
    // Emptied in place: the core holds the file open for appending, so its next line lands at
    // the start of the now empty file.
    const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (::ftruncate(fd, 0) != 0) {
        // The copy stays; the next check tries again.
    }
    ::close(fd);
}

} // namespace tarnwick::core
