/*
 * Replaces a file's contents in one step: the bytes go to a temporary file in the same folder, are
 * synced and checked for size, and a rename then puts them over the target. A writer goes through
 * construction, any number of appends and one commit, and its open descriptor marks it as still
 * usable. System failures travel in errno from the low-level helpers to the place that throws, so
 * cleanup must not overwrite it. The injected fault is process-wide state which the write and sync
 * helpers consult first.
 */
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
#include <utility>

namespace tarnwick::files {

namespace {

// The injected failure: 0 for none, else the errno, and at which step.
std::atomic<int> faultError{0};
std::atomic<ScopedWriteFault::Step> faultStep{ScopedWriteFault::Step::write};

bool faultAt(ScopedWriteFault::Step step) {
    const int error = faultError.load();
    if (error == 0 || faultStep.load() != step)
        return false;
    // Set as a failing system call would set it, so callers report an injected failure by the same
    // path as a real one.
    errno = error;
    return true;
}

std::string systemError(const std::string& what, const QString& path, int error) {
    return what + " " + path.toStdString() + ": " + std::strerror(error);
}

FileError systemFailure(const std::string& what, const QString& path, int error) {
    return FileError(systemError(what, path, error), error);
}

// Follows links as a save through QSaveFile did: a profile linked from elsewhere stays a link.
QString finalPath(const QString& path) {
    QFileInfo info(path);
    // The bound ends a loop of links: if the 40th step still lands on a link, the path is returned
    // as given.
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

// Writes all of `size` bytes; a short write is retried, so only an error stops it.
bool writeAll(int fd, const char* data, qsizetype size) {
    // With a size of zero the loop never runs, so appending nothing succeeds without a system
    // call.
    qsizetype left = size;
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
            // A write that takes no bytes sets no errno and would repeat forever, so it is
            // reported as a full disk.
            errno = ENOSPC;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// Written bytes handed to the disk's writeback as they come, in pieces of this size.
constexpr qint64 kWritebackPiece = 1024 * 1024;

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
    // EINVAL and EROFS mean the file system cannot sync a folder, which is not worth a warning.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        log::report(log::Level::Warning, "App", systemError("Cannot sync folder", folder, errno));
    ::close(fd);
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const QString& requestedPath, int permissions)
    : path_(finalPath(requestedPath))
    , folder_(QFileInfo(path_).absolutePath()) {
    if (!QDir().mkpath(folder_))
        throw FileError("Cannot create folder " + folder_.toStdString());
    const QByteArray nativePath = QFile::encodeName(path_);
    // A rename needs write permission on the folder only, so without this check a read-only file
    // would be replaced.
    if (::access(nativePath.constData(), F_OK) == 0 && ::access(nativePath.constData(), W_OK) != 0)
        throw systemFailure("Cannot write", path_, errno);
    // Beside the target, since a rename cannot cross file systems. mkostemp writes the chosen name
    // over the X's in this buffer, which later unlinks and the rename use.
    temporary_ = nativePath + ".XXXXXX";
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0)
        throw systemFailure("Cannot open", path_, errno);
    // Unlike a mode given to open, fchmod is not narrowed by the umask.
    if (::fchmod(fd_, static_cast<mode_t>(permissions & 07777)) != 0)
        fail("Cannot write");
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.constData());
    }
}

// Cleans up by itself because the destructor does not run when the constructor throws. Resetting
// the descriptor makes later appends and commits fail with EBADF.
void AtomicFileWriter::fail(const char* what) {
    // Saved first, as close and unlink may change errno.
    const int error = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.constData());
        fd_ = -1;
    }
    throw systemFailure(what, path_, error);
}

void AtomicFileWriter::append(const char* data, qsizetype size) {
    if (fd_ < 0)
        throw systemFailure("Cannot write", path_, EBADF);
    if (!writeAll(fd_, data, size))
        fail("Cannot write");
    // With appends of 600 KiB, the first starts no writeback; the second brings the total to 1200
    // KiB, so all of it is started and counting resumes from there.
    written_ += size;
    // A file of megabytes goes to the disk while the rest is still being made: the sync on
    // commit then waits for its last piece only. A hint: the sync on commit still checks it all.
    if (written_ - writebackStarted_ >= kWritebackPiece) {
        ::sync_file_range(fd_, writebackStarted_, written_ - writebackStarted_, SYNC_FILE_RANGE_WRITE);
        writebackStarted_ = written_;
    }
}

void AtomicFileWriter::commit(FolderSync folder) {
    if (fd_ < 0)
        throw systemFailure("Cannot write", path_, EBADF);
    if (!syncFile(fd_))
        fail("Cannot write");
    struct stat written {};
    if (::fstat(fd_, &written) != 0)
        fail("Cannot write");
    if (written.st_size != written_) {
        errno = EIO;
        fail("Cannot write");
    }
    // Given up before close so that the destructor cannot close it twice; from here each failure
    // has to unlink the temporary file itself.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary_.constData());
        throw systemFailure("Cannot write", path_, error);
    }
    if (::rename(temporary_.constData(), QFile::encodeName(path_).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary_.constData());
        throw systemFailure("Cannot replace", path_, error);
    }
    if (folder == FolderSync::now)
        syncFolder(folder_);
}

void syncFolderOf(const QString& path) {
    syncFolder(QFileInfo(path).absolutePath());
}

void writeFileAtomically(const QString& path, const QByteArray& contents, int permissions) {
    AtomicFileWriter file(path, permissions);
    file.append(contents);
    file.commit();
}

void writeAndSync(QFileDevice& file, const QByteArray& contents) {
    const QString path = file.fileName();
    if (!file.flush())
        throw FileError("Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    const int fd = file.handle();
    if (fd < 0)
        throw FileError("Cannot write " + path.toStdString() + ": the file is not open");
    // Taken after the flush, so it counts what Qt had buffered. Starting at 10 with 90 bytes of
    // contents, the file must end up exactly 100 bytes long.
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    if (start < 0 || !writeAll(fd, contents.constData(), contents.size()) || !syncFile(fd))
        throw systemFailure("Cannot write", path, errno);
    struct stat written {};
    if (::fstat(fd, &written) != 0)
        throw systemFailure("Cannot write", path, errno);
    if (written.st_size != start + contents.size())
        throw systemFailure("Cannot write", path, EIO);
}

QString keepAside(const QString& path, const QDateTime& when) {
    const QString base = path + ".corrupt-" + when.toString("yyyyMMdd-HHmmss");
    QString target = base;
    // A second file kept within the same second gets "-2", the next "-3".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + "-" + QString::number(n);
    if (!QFile::rename(path, target))
        throw FileError("Cannot keep " + path.toStdString() + " aside as " + target.toStdString());
    return target;
}

ScopedWriteFault::ScopedWriteFault(Step step, int error) {
    // The step goes first, so a thread that sees the new error also sees its step.
    faultStep.store(step);
    faultError.store(error);
}

ScopedWriteFault::~ScopedWriteFault() {
    // Clears the fault instead of restoring an earlier one, so nested faults all end with the
    // first destroyed.
    faultError.store(0);
}

} // namespace tarnwick::files
