#include "common/files/AtomicFile.h"

#include "common/log/ReportSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::files {

namespace {

// The injected failure: 0 for none, else the errno, and at which step.
std::atomic<int> faultError{0};
std::atomic<ScopedWriteFault::Step> faultStep{ScopedWriteFault::Step::write};

bool faultAt(ScopedWriteFault::Step step) {
    const int error = faultError.load();
    if (error == 0 || faultStep.load() != step)
        return false;
    errno = error;
    return true;
}

std::string systemError(const std::string& what, const QString& path, int error) {
    return what + " " + path.toStdString() + ": " + std::strerror(error);
}

// Follows links as a save through QSaveFile did: a profile linked from elsewhere stays a link.
QString finalPath(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

// Writes all of `contents`; a short write is retried, so only an error stops it.
bool writeAll(int fd, const QByteArray& contents) {
    const char* data = contents.constData();
    qsizetype left = contents.size();
    while (left > 0) {
        if (faultAt(ScopedWriteFault::Step::write))
            return false;
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

bool syncFile(int fd) {
    if (faultAt(ScopedWriteFault::Step::sync))
        return false;
    return ::fsync(fd) == 0;
}

// The rename is only durable once the folder's entry is on disk too.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        log::report(log::Level::Warning, "App", systemError("Cannot sync folder", folder, errno));
    ::close(fd);
}

} // namespace

void writeFileAtomically(const QString& requestedPath, const QByteArray& contents, int permissions) {
    const QString path = finalPath(requestedPath);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileError("Cannot create folder " + folder.toStdString());
    const QByteArray nativePath = QFile::encodeName(path);
    if (::access(nativePath.constData(), F_OK) == 0 && ::access(nativePath.constData(), W_OK) != 0)
        throw FileError(systemError("Cannot write", path, errno));

    QByteArray temporary = nativePath + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError(systemError("Cannot open", path, errno));
    const auto fail = [&](const char* what) {
        const int error = errno;
        ::unlink(temporary.constData());
        return FileError(systemError(what, path, error));
    };
    if (::fchmod(fd, static_cast<mode_t>(permissions & 07777)) != 0 || !writeAll(fd, contents) ||
        !syncFile(fd)) {
        const FileError error = fail("Cannot write");
        ::close(fd);
        throw error;
    }
    struct stat written {};
    const bool stated = ::fstat(fd, &written) == 0;
    if (!stated || written.st_size != contents.size()) {
        if (stated)
            errno = EIO;
        const FileError error = fail("Cannot write");
        ::close(fd);
        throw error;
    }
    if (::close(fd) != 0)
        throw fail("Cannot write");
    if (::rename(temporary.constData(), nativePath.constData()) != 0)
        throw fail("Cannot replace");
    syncFolder(folder);
}

void writeAndSync(QFileDevice& file, const QByteArray& contents) {
    const QString path = file.fileName();
    if (!file.flush())
        throw FileError("Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    const int fd = file.handle();
    if (fd < 0)
        throw FileError("Cannot write " + path.toStdString() + ": the file is not open");
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    if (start < 0 || !writeAll(fd, contents) || !syncFile(fd))
        throw FileError(systemError("Cannot write", path, errno));
    struct stat written {};
    if (::fstat(fd, &written) != 0)
        throw FileError(systemError("Cannot write", path, errno));
    if (written.st_size != start + contents.size())
        throw FileError(systemError("Cannot write", path, EIO));
}

QString keepAside(const QString& path, const QDateTime& when) {
    const QString base = path + ".corrupt-" + when.toString("yyyyMMdd-HHmmss");
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + "-" + QString::number(n);
    if (!QFile::rename(path, target))
        throw FileError("Cannot keep " + path.toStdString() + " aside as " + target.toStdString());
    return target;
}

ScopedWriteFault::ScopedWriteFault(Step step, int error) {
    faultStep.store(step);
    faultError.store(error);
}

ScopedWriteFault::~ScopedWriteFault() {
    faultError.store(0);
}

} // namespace tarnwick::files
