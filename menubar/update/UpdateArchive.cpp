/*
 * Unpacks a gzipped tar below one folder while hashing the archive, then confirms that the files
 * on disk are still the ones unpacked. ArchiveSource feeds libarchive and the checksum from the
 * same reads, so the bytes judged are the bytes unpacked. Unpacker records every folder and file
 * it makes in UnpackedMembers, and digestCheckedEntries later holds the disk against that record.
 * The order is unpackUpdateArchive, findAppBundle, then digestUnpackedUpdate with the members of
 * the first. The two coroutines run the blocking work on a SerialWorker.
 */
#include "menubar/update/UpdateArchive.h"

#include "common/async/SerialWorker.h"
#include "common/treedigest/TreeDigest.h"
#include "menubar/foundation/Logger.h"
#include "menubar/update/UpdateError.h"
#include "menubar/update/UpdateInstaller.h"
#include "menubar/update/UpdateLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnwick::update {

namespace {

// Used for reading the archive and for copying a member's content.
constexpr std::size_t kReadBlock = 64 * 1024;
// Counts the archive's entries, listed folders included: entry 100,001 ends the unpacking. Parent
// folders made without an entry of their own are not counted.
constexpr int kMaxMembers = 100'000;

// Owns one file descriptor and closes it on every way out, thrown errors included. -1 stands for
// none. It can be moved but not copied, as two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)) {}
    // Swaps instead of closing: the old descriptor moves to `other` and is closed when that one
    // goes. openParent uses it to step down a level, where `next` takes the upper folder along at
    // the end of the round.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The archive's bytes, from one descriptor, each hashed as the library takes it.
struct ArchiveSource {
    int fd = -1;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    std::vector<char> buffer = std::vector<char>(kReadBlock);
    int readError = 0;
    QByteArray head; // the first bytes, for what kind of file it is

    bool startsAsGzip() const { return head.startsWith("\x1f\x8b"); }

    // The next block; 0 at the end, -1 (errno kept) on failure.
    ssize_t next() {
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                readError = errno;
                return -1;
            }
            hash.addData(QByteArrayView(buffer.data(), n));
            // A read may return a single byte, so the two bytes are gathered over as many blocks
            // as it takes.
            if (head.size() < 2)
                head.append(buffer.data(), std::min<qsizetype>(n, 2 - head.size()));
            return n;
        }
    }

    // What the library left unread still counts: the checksum is of the whole file.
    bool drain() {
        ssize_t n = 0;
        while ((n = next()) > 0) {
        }
        return n == 0;
    }
};

// Read callback of libarchive. The block handed out is the source's own buffer and is overwritten
// by the next call. A return of 0 tells the library that the input is over.
la_ssize_t readArchive(struct archive* reader, void* data, const void** block) {
    auto* source = static_cast<ArchiveSource*>(data);
    const ssize_t n = source->next();
    if (n < 0) {
        archive_set_error(reader, source->readError, "%s", std::strerror(source->readError));
        return -1;
    }
    *block = source->buffer.data();
    return n;
}

struct ArchiveReader {
    struct archive* handle = archive_read_new();
    ~ArchiveReader() { archive_read_free(handle); }
    QString error() const {
        const char* text = archive_error_string(handle);
        return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
    }
};

// The entry's name without "." parts and trailing "/"; empty for the archive's own top folder.
QString cleanName(const QString& name) {
    QStringList parts;
    for (const QString& part : name.split('/', Qt::SkipEmptyParts)) {
        if (part != QStringLiteral("."))
            parts.append(part);
    }
    return parts.join('/');
}

// `error` is handed over as a value because logging, or closing a descriptor, may change errno
// before the text is made.
[[noreturn]] void failWriting(const QString& name, int error) {
    logWarning(kUpdateLog, QStringLiteral("Unpacking failed: ") + name + QStringLiteral(": ") +
                               QString::fromUtf8(std::strerror(error)));
    throw UpdateError::unzipFailed(name + QStringLiteral(": ") + QString::fromUtf8(std::strerror(error)));
}

// Unpacks into one folder, opened once: every entry is made below it through descriptors, never
// through a path that could lead elsewhere.
class Unpacker {
public:
    // O_NOFOLLOW refuses a folder that is itself a symbolic link. `members` is kept by reference
    // and must outlive the unpacker.
    Unpacker(const QString& folder, UnpackedMembers& members)
        : root_(
              ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
        , members_(members) {
        if (root_.get() < 0)
            failWriting(folder, errno);
    }

    void folder(const QString& name) {
        // Two records are needed because a folder can be made before it is listed: the file "a/b"
        // creates "a", and a later entry "a/" is then fine once. A second "a/" is found in
        // listedFolders_ and refused.
        if (listedFolders_.contains(name))
            refuse(QStringLiteral("named twice: ") + name);
        listedFolders_.insert(name);
        const auto known = members_.constFind(name);
        if (known != members_.constEnd()) {
            if (!known->folder)
                refuse(QStringLiteral("named twice: ") + name);
            return; // made already as the folder of an earlier entry
        }
        const Descriptor parent = openParent(name);
        makeFolder(parent.get(), name);
    }

    void file(struct archive* reader, const QString& name, bool executable, qint64& unpackedBytes) {
        // Catches a repeated file as well as a file named like a folder that is already there.
        if (members_.contains(name))
            refuse(QStringLiteral("named twice: ") + name);
        const Descriptor parent = openParent(name);
        const QByteArray leaf = QFile::encodeName(name.section('/', -1));
        // O_EXCL makes the call fail if anything has this name already, so nothing is overwritten.
        // The file is private to the user until it is complete.
        const Descriptor out(::openat(parent.get(), leaf.constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0)
            failWriting(name, errno);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::vector<char> buffer(kReadBlock);
        for (;;) {
            const la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
            // Thrown as a marker and not as an UpdateError, because the caller must check the
            // archive's checksum before it decides which failure to tell.
            if (n < 0)
                throw DamagedArchive();
            if (n == 0)
                break;
            // The sum runs over all files of the archive and is tested before the block is
            // written, so a small archive that expands hugely stops at the limit.
            unpackedBytes += n;
            if (unpackedBytes > kMaxUnpackedBytes)
                throw UpdateError::archiveTooLarge();
            hash.addData(QByteArrayView(buffer.data(), n));
            // write() may take only part of the block, so the rest is offered again from where it
            // stopped.
            for (la_ssize_t written = 0; written < n;) {
                const ssize_t w = ::write(out.get(), buffer.data() + written, std::size_t(n - written));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    failWriting(name, errno);
                written += w;
            }
        }
        // Set through the open descriptor, which also makes the mode independent of the umask.
        if (::fchmod(out.get(), executable ? 0755 : 0644) != 0)
            failWriting(name, errno);
        // Recorded only once the content and mode are in place. The hash is of the bytes written,
        // and digestCheckedEntries compares the file with it later.
        members_.insert(name, UnpackedMember{false, hash.result().toHex()});
    }

    // The archive ended early or holds something the library cannot read.
    struct DamagedArchive {};

private:
    [[noreturn]] static void refuse(const QString& reason) {
        logWarning(kUpdateLog, QStringLiteral("Unpacking refused: ") + reason);
        throw UpdateError::unzipFailed(reason);
    }

    void makeFolder(int parent, const QString& name) {
        const QByteArray leaf = QFile::encodeName(name.section('/', -1));
        // Fails if the name exists already, so a folder that was not made here is not adopted. The
        // mode stays 0700 until the new folder has been opened.
        if (::mkdirat(parent, leaf.constData(), 0700) != 0)
            failWriting(name, errno);
        // Opened without following links, so that fchmod reaches a real folder and not the target
        // of a link put in its place.
        const Descriptor made(
            ::openat(parent, leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.get() < 0 || ::fchmod(made.get(), 0755) != 0)
            failWriting(name, errno);
        members_.insert(name, UnpackedMember{true, {}});
    }

    // The folder that holds `name`, made (and recorded) where the archive did not list it first.
    Descriptor openParent(const QString& name) {
        // A duplicate, so that the walk can close its descriptors while root_ stays open. For a
        // name without "/" the loop does not run and this is the result.
        Descriptor at(::dup(root_.get()));
        if (at.get() < 0)
            failWriting(name, errno);
        const QStringList parts = name.split('/');
        QString path;
        // Stops before the last part, which is the entry itself: for "a/b/c" it steps through "a"
        // and "a/b". Each part is opened relative to the one above it, so no link in between can
        // lead elsewhere.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            path = path.isEmpty() ? parts[i] : path + '/' + parts[i];
            if (!members_.contains(path))
                makeFolder(at.get(), path);
            else if (!members_[path].folder)
                refuse(QStringLiteral("a file is used as a folder: ") + name);
            Descriptor next(::openat(at.get(), QFile::encodeName(parts[i]).constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0)
                failWriting(path, errno);
            at = std::move(next);
        }
        return at;
    }

    Descriptor root_;
    UnpackedMembers& members_;
    QSet<QString> listedFolders_;
};

// Reads the rest of the file before comparing, as the hash must be final. A read failure is
// reported as a damaged archive, since no checksum can be given then.
void checkBytes(ArchiveSource& source, const QByteArray& expectedSha256) {
    if (!source.drain()) {
        logWarning(kUpdateLog, QStringLiteral("Unpacking failed: reading the archive: ") +
                                   QString::fromUtf8(std::strerror(source.readError)));
        throw UpdateError::archiveDamaged();
    }
    requireChecksum(expectedSha256, source.hash.result().toHex());
}

} // namespace

// Compares byte for byte. The actual value comes from toHex() and is in lower case, so the
// expected one must be too.
void requireChecksum(const QByteArray& expectedSha256, const QByteArray& actualSha256) {
    if (actualSha256 == expectedSha256)
        return;
    logError(kUpdateLog, QStringLiteral("Checksum mismatch: expected ") +
                             QString::fromLatin1(expectedSha256) + QStringLiteral(", got ") +
                             QString::fromLatin1(actualSha256));
    throw UpdateError::checksumMismatch();
}

// Returns the reason for refusing a name, or an empty text when it may be unpacked. ".." counts
// only as a whole part: "a/../b" is refused, "a..b" is not.
QString refusedEntry(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("empty entry name");
    if (name.startsWith('/'))
        return QStringLiteral("absolute path: ") + name;
    for (const QString& part : name.split('/')) {
        if (part == QStringLiteral(".."))
            return QStringLiteral("entry leaves the folder: ") + name;
    }
    return {};
}

// Files are written before the checksum is known, so nothing in `folder` may be used until this
// has returned. A throw leaves what was already unpacked in place.
UnpackedMembers unpackCheckedArchive(const QString& archivePath, const QByteArray& expectedSha256,
                                     const QString& folder) {
    ArchiveSource source;
    const Descriptor archiveFd(
        ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (archiveFd.get() < 0)
        failWriting(archivePath, errno);
    source.fd = archiveFd.get();

    // Declared after `source` and the descriptor, so it is freed first, while what its callback
    // uses still exists.
    ArchiveReader reader;
    archive_read_support_filter_gzip(reader.handle);
    archive_read_support_format_tar(reader.handle);
    UnpackedMembers members;
    // A failure of the archive itself is told only once its bytes are known to be the checked
    // ones: bytes changed on disk are a checksum mismatch, not a broken release.
    auto damaged = [&](bool first) -> UpdateError {
        // The library's text is used for the log only; checkBytes may throw first, and the
        // checksum mismatch then replaces this failure.
        const QString why = reader.error();
        checkBytes(source, expectedSha256);
        logWarning(kUpdateLog, QStringLiteral("Unpacking failed: ") + why);
        // Not even gzip: some other kind of file was published under the name.
        return first && !source.startsAsGzip() ? UpdateError::notAnArchive() : UpdateError::archiveDamaged();
    };
    // No close callback is given: the descriptor belongs to archiveFd and stays open for
    // checkBytes.
    if (archive_read_open(reader.handle, &source, nullptr, &readArchive, nullptr) != ARCHIVE_OK)
        throw damaged(true);

    Unpacker unpacker(folder, members);
    qint64 unpackedBytes = 0;
    int count = 0;
    try {
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int status = archive_read_next_header(reader.handle, &entry);
            if (status == ARCHIVE_EOF)
                break;
            // Values below ARCHIVE_WARN are failures; with a mere warning the entry is usable and
            // the loop goes on. A count of 0 means no header has been read, the one case in which
            // the file may be no archive at all.
            if (status < ARCHIVE_WARN)
                throw damaged(count == 0);
            if (++count > kMaxMembers)
                throw UpdateError::archiveTooLarge();
            const char* rawName = archive_entry_pathname(entry);
            const QString raw = rawName ? QFile::decodeName(rawName) : QString();
            // Tests the name as the archive gives it, before cleanName takes a leading "/" away. A
            // missing name arrives here as an empty one and is refused as well.
            if (const QString refusal = refusedEntry(raw); !refusal.isEmpty()) {
                logWarning(kUpdateLog, QStringLiteral("Unpacking refused: ") + refusal);
                throw UpdateError::unzipFailed(refusal);
            }
            const QString name = cleanName(raw);
            const mode_t type = archive_entry_filetype(entry);
            // Asked separately because a hard link can be listed with the type of a plain file.
            // Links, devices and pipes all end the unpacking.
            if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
                const QString refusal = QStringLiteral("not a plain file or folder: ") + raw;
                logWarning(kUpdateLog, QStringLiteral("Unpacking refused: ") + refusal);
                throw UpdateError::unzipFailed(refusal);
            }
            if (type == AE_IFDIR) {
                // The archive's own top folder, such as "./", has an empty clean name; `folder`
                // exists already, so there is nothing to make.
                if (!name.isEmpty())
                    unpacker.folder(name);
                continue;
            }
            // A plain file named "." or "./" has no name left to be written under.
            if (name.isEmpty())
                throw damaged(false);
            // Any execute bit, whether for owner, group or others, makes the file 0755, else it is
            // 0644. The entry's other mode bits are not carried over.
            unpacker.file(reader.handle, name, (archive_entry_perm(entry) & 0111) != 0, unpackedBytes);
        }
    } catch (const Unpacker::DamagedArchive&) {
        throw damaged(false);
    }
    // Reading the tar to its end proves nothing about the bytes; the members are handed out only
    // after the checksum matches.
    checkBytes(source, expectedSha256);
    return members;
}

// The parameters are taken by value because the coroutine outlives the call: they and the worker
// live in its frame until the unpacking is done.
QCoro::Task<UnpackedMembers> unpackUpdateArchive(QString archivePath, QByteArray expectedSha256,
                                                 QString folder) {
    async::SerialWorker worker(QStringLiteral("UpdateUnpack"));
    co_return co_await worker.run(&unpackCheckedArchive, archivePath, expectedSha256, folder);
}

// Depth first, in name order, with the folder itself tried before its subfolders. If "u" holds
// "x/bin/Tarnwick", the result is the absolute path of "u/x". Symbolic links are passed over, both
// as the program and as folders to search.
QString findAppBundle(const QString& folder) {
    const QFileInfo app(folder + QStringLiteral("/bin/Tarnwick"));
    if (app.isFile() && !app.isSymLink())
        return QDir(folder).absolutePath();
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries) {
        try {
            return findAppBundle(entry.absoluteFilePath());
        } catch (const UpdateError&) {
            // Not in this folder: the next one is looked at, and none at all is the failure.
        }
    }
    throw UpdateError::appNotFound();
}

QHash<QString, QString> digestCheckedEntries(const QString& folder, const QString& found,
                                             const UnpackedMembers& members) {
    // Member names are relative to `folder`, so the app's place below it becomes their prefix.
    // With the app in "u/x" and an entry "bin" the key is "x/bin"; with the app in "u" itself,
    // `base` is "." and the key is just "bin".
    const QString base = QDir(folder).relativeFilePath(found);
    QHash<QString, QString> digests;
    for (const char* installEntry : kInstallOrder) {
        const QString entry = QLatin1String(installEntry);
        const QString source = found + '/' + entry;
        const QString key = base == QStringLiteral(".") ? entry : base + '/' + entry;
        // The entries are those the archive held, whatever the folder holds by now.
        const bool onDisk = QFileInfo::exists(source) || QFileInfo(source).isSymLink();
        if (!members.contains(key) && !onDisk)
            continue;
        qsizetype walked = 0;
        // Each entry as the walk takes it in must be the member unpacked there, byte for byte.
        auto check = [&](const treedigest::WalkedEntry& seen) {
            const QString path =
                seen.relative.empty() ? key : key + '/' + QString::fromStdString(seen.relative);
            const auto member = members.constFind(path);
            // A folder must be recorded as a folder, and a file must match in kind and hash.
            // Whatever is neither, or is not in the record, counts as changed.
            const bool same = member != members.constEnd() &&
                              (seen.kind == treedigest::WalkedEntry::Kind::folder
                                   ? member->folder
                                   : seen.kind == treedigest::WalkedEntry::Kind::file && !member->folder &&
                                         member->sha256 == QByteArray::fromStdString(seen.sha256));
            // Uses the walk's own error type, so that it ends in the same catch as a failure of
            // the walk.
            if (!same)
                throw treedigest::TreeDigestError(path.toStdString() + ": not as it was unpacked");
            ++walked;
        };
        std::string digest;
        try {
            // The digest and the comparison come from one walk, so what was compared is what was
            // digested.
            digest = treedigest::digestOf(QFile::encodeName(source).toStdString(), {}, check);
        } catch (const treedigest::TreeDigestError& e) {
            logError(kUpdateLog, QStringLiteral("The unpacked update changed before its digest was taken: ") +
                                     QString::fromStdString(e.description()));
            throw UpdateError::changedAfterUnpacking();
        }
        // Nothing the archive held is missing either.
        const qsizetype expected =
            std::count_if(members.keyBegin(), members.keyEnd(),
                          [&](const QString& path) { return path == key || path.startsWith(key + '/'); });
        if (walked != expected) {
            logError(kUpdateLog, QStringLiteral("The unpacked update changed before its digest was taken: ") +
                                     key +
                                     QStringLiteral(" has %1 of its %2 entries").arg(walked).arg(expected));
            throw UpdateError::changedAfterUnpacking();
        }
        // Stored under the install entry's plain name, without the prefix that `key` has.
        digests.insert(entry, QString::fromStdString(digest));
    }
    return digests;
}

// `members` must be the record unpackUpdateArchive returned for this same `folder`, and `found` a
// path at or below it, or the keys will not match.
QCoro::Task<QHash<QString, QString>> digestUnpackedUpdate(QString folder, QString found,
                                                          UnpackedMembers members) {
    async::SerialWorker worker(QStringLiteral("UpdateDigest"));
    co_return co_await worker.run(&digestCheckedEntries, folder, found, members);
}

} // namespace tarnwick::update
