#pragma once
// Whole-file writes that never leave a half-written file, and keeping unreadable files aside.

#include "common/error/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileDevice>
#include <QString>

#include <cerrno>

namespace tarnwick::files {

class FileError : public Error {
public:
    // `errorNumber`: the system's errno behind the failure, 0 when there is none.
    explicit FileError(const std::string& description, int errorNumber = 0)
        : Error(ErrorCategory::Io, description)
        , errorNumber_(errorNumber) {}

    int errorNumber() const noexcept { return errorNumber_; }
    // The file system is full, or the user's quota on it used up.
    bool diskFull() const noexcept { return errorNumber_ == ENOSPC || errorNumber_ == EDQUOT; }

private:
    int errorNumber_;
};

// Writes `contents` to a temporary file beside `path`, checks every write, flushes it to disk,
// sets `permissions` (e.g. 0600) and only then renames it over `path` and syncs the folder. A
// link at `path` is followed: its target is replaced. Creates the parent folder when missing.
// Throws FileError (a full disk, a read-only file, …); on failure `path` keeps its old contents
// and no temporary file is left.
void writeFileAtomically(const QString& path, const QByteArray& contents, int permissions = 0600);

// The same write with contents that come in pieces (a generated text of megabytes need not be
// held whole first): each piece is appended to the temporary file, which replaces `path` on
// commit as above. Until then `path` keeps its old contents; a writer ended without a commit, or
// after a failure, leaves no temporary file. Every step throws FileError.
class AtomicFileWriter {
public:
    // Whether commit syncs the folder before it returns, or leaves that to the caller
    // (syncFolderOf), who may go on before the rename has reached the disk.
    enum class FolderSync { now, byCaller };

    explicit AtomicFileWriter(const QString& path, int permissions = 0600);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void append(const char* data, qsizetype size);
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }
    void commit(FolderSync folder = FolderSync::now);
    // The file's final path (a link's target), the one syncFolderOf takes.
    const QString& path() const { return path_; }

private:
    [[noreturn]] void fail(const char* what);

    QString path_;
    QString folder_;
    QByteArray temporary_;
    int fd_ = -1;
    qint64 written_ = 0;
    qint64 writebackStarted_ = 0;
};

// Syncs the folder that holds `path`, so that a rename into it lasts a crash; a failure is
// logged (the file itself is in place).
void syncFolderOf(const QString& path);

// For a file another writer renames into place afterwards (QSettings' save file): writes
// `contents` at the open file's descriptor past Qt's buffer, checking every write and the size
// written, and syncs it to disk, so nothing is left to fail unseen when the file is committed.
// Throws FileError; the caller then must not commit the file.
void writeAndSync(QFileDevice& file, const QByteArray& contents);

// Renames `path` to "<path>.corrupt-yyyyMMdd-HHmmss" (local time of `when`) so a later save
// cannot overwrite the user's data; returns the new path. Throws FileError when it cannot.
QString keepAside(const QString& path, const QDateTime& when = QDateTime::currentDateTime());

// While one lives, every atomic write of the process fails at `step` with `error` as a full disk
// would, so tests show a failed save without a small file system of their own.
class ScopedWriteFault {
public:
    enum class Step { write, sync };
    explicit ScopedWriteFault(Step step = Step::write, int error = ENOSPC);
    ~ScopedWriteFault();
    ScopedWriteFault(const ScopedWriteFault&) = delete;
    ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
};

} // namespace tarnwick::files
