/*
 * Prepares the private folder an update is worked in and fetches the two things it needs: a small
 * checksum file kept in memory, and the release file written to disk while it is hashed. Both
 * transfers are coroutines that start a request, let signal handlers take the data, and judge the
 * outcome once the reply has finished. They share currentReply_, which cancel and abortTransfer
 * act on, so one transfer is meant to run at a time. cancelRequested_ stays set until reset. The
 * two digests come back in the same form, and comparing them is left to the caller.
 */
#include "menubar/update/UpdateDownload.h"

#include "common/error/Error.h"
#include "common/net/ReplyWait.h"
#include "menubar/foundation/Logger.h"
#include "menubar/update/ReleaseFeed.h"
#include "menubar/update/UpdateError.h"
#include "menubar/update/UpdateLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::update {

namespace {

constexpr qint64 kMaxChecksumBytes = 4 * 1024; // "4 KiB" in the refusal
constexpr qint64 kDownloadBufferBytes = 1024 * 1024;
// Left free after the download and its unpacking, for everything else on the machine.
constexpr qint64 kMinFreeBytes = 64LL * 1024 * 1024;
constexpr qint64 kProgressIntervalMs = 100;

} // namespace

void removeFolder(const QString& path) {
    // An empty path must stop here: QDir takes it as the current directory, whose contents would
    // then be deleted.
    if (!path.isEmpty() && !QDir(path).removeRecursively())
        logWarning(kUpdateLog, QStringLiteral("Failed to remove ") + path);
}

int removeStaleUpdateFolders(const QString& parent) {
    // mkdtemp's six letters and digits after the prefix makePrivateFolder gives.
    static const QRegularExpression ours(QStringLiteral("^Tarnwick_Update_[A-Za-z0-9]{6}$"));
    const QStringList names =
        QDir(parent).entryList({QStringLiteral("Tarnwick_Update_*")},
                               QDir::Dirs | QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    int removed = 0;
    for (const QString& name : names) {
        // The listing's wildcard is loose, so the exact shape is tested here:
        // "Tarnwick_Update_ab12CD" goes on, "Tarnwick_Update_notes" has five characters after the
        // prefix and is left alone.
        if (!ours.match(name).hasMatch())
            continue;
        const QString path = parent + QLatin1Char('/') + name;
        struct stat info {};
        // lstat describes a link itself, not its target, so a link fails the folder test. The mask
        // picks the group and other bits: mode 0700 gives 0 and passes, 0750 gives 050 and is
        // skipped. An entry that cannot be read is skipped too.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
            continue;
        logInfo(kUpdateLog, QStringLiteral("Removing the folder of an update that did not finish: ") + path);
        removeFolder(path);
        removed += 1;
    }
    return removed;
}

QString makePrivateFolder(const QString& parent) {
    // mkdtemp replaces the six X in this buffer, so it has to be writable, and afterwards it holds
    // the real name that is decoded below.
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/Tarnwick_Update_XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw Error(ErrorCategory::Io,
                    "Failed to create the update folder: " + std::string(std::strerror(errno)));
    const QString path = QFile::decodeName(pattern);
    struct stat info {};
    // Looks at what is really on disk before anyone writes there: a folder, owned by this user,
    // with no group or other permission bits.
    if (::lstat(pattern.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        removeFolder(path);
        throw Error(ErrorCategory::Io, "The update folder is not private");
    }
    return path;
}

// Leading white space is accepted, and after the 64 digits must come white space or the end: a run
// of 65 hex digits gives nullopt rather than its first 64. Whatever follows, such as a file name,
// is ignored. Lower case makes the result comparable with what downloadFile returns.
std::optional<QByteArray> parseChecksum(const QByteArray& text) {
    static const QRegularExpression digest(QStringLiteral(R"(^\s*([0-9A-Fa-f]{64})(\s|$))"));
    const QRegularExpressionMatch match = digest.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLatin1().toLower();
}

UpdateDownloader::UpdateDownloader(UpdateDownloadOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {}

UpdateDownloader::~UpdateDownloader() {
    abortTransfer();
}

void UpdateDownloader::cancel() {
    // Set before the abort, because aborting a reply emits its finished signal and the waiting
    // coroutine must already find the flag when it goes on.
    cancelRequested_ = true;
    abortTransfer();
}

void UpdateDownloader::abortTransfer() {
    if (currentReply_)
        currentReply_->abort();
    currentReply_ = nullptr;
}

qint64 UpdateDownloader::freeSpaceOf(const QString& folder) const {
    if (options_.freeSpace)
        return options_.freeSpace(folder);
    const QStorageInfo storage(folder);
    // -1 stands for unknown, and downloadFile then leaves out its space checks instead of
    // refusing.
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

QCoro::Task<QByteArray> UpdateDownloader::fetchChecksum(QUrl url) {
    if (!isAllowedFeedAddress(url))
        throw UpdateError::checksumUnavailable(QStringLiteral("invalid address"));
    if (!options_.network)
        throw UpdateError::checksumUnavailable(QStringLiteral("no network access"));
    const QPointer<UpdateDownloader> self(this);
    const net::ReplyHolder reply(options_.network->get(makeUpdateRequest(url, options_.requestTimeout)));
    QNetworkReply* raw = reply.get();
    currentReply_ = raw;
    guardRedirects(raw);
    // Shared between the coroutine and the readyRead handler, so neither depends on the other's
    // lifetime.
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, body, tooLarge] {
        body->append(raw->readAll());
        // Exactly 4096 bytes still pass; at 4097 the flag is set and the reply aborted, so an
        // endless answer cannot fill the memory.
        if (body->size() > kMaxChecksumBytes) {
            *tooLarge = true;
            raw->abort();
        }
    });
    const bool finished = co_await net::replyFinished(raw);
    // The order matters: cancelRequested_ is a member, so it may be read only after self has shown
    // that the downloader still exists.
    if (!finished || !self || cancelRequested_)
        throw UpdateError::cancelled();
    currentReply_ = nullptr;
    body->append(raw->readAll());
    // Stopped here on purpose: said as such, not as the abort's "Operation canceled".
    if (*tooLarge || body->size() > kMaxChecksumBytes)
        throw UpdateError::checksumTooLarge();
    // Without any HTTP answer the attribute is missing and toInt gives 0, which fails the test for
    // 200 and leads to Qt's own error text below.
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->error() != QNetworkReply::NoError || status != 200) {
        if (const auto target = refusedRedirect(raw))
            throw UpdateError::checksumUnavailable(refusedRedirectReason(*target));
        throw UpdateError::checksumUnavailable(
            status >= 400 ? QStringLiteral("HTTP ") + QString::number(status) : raw->errorString());
    }
    const std::optional<QByteArray> digest = parseChecksum(*body);
    if (!digest)
        throw UpdateError::checksumUnavailable(QStringLiteral("no SHA-256 digest in the checksum file"));
    co_return *digest;
}

QCoro::Task<QByteArray> UpdateDownloader::downloadFile(QUrl url, QString path,
                                                       std::function<void(qint64, qint64)> progress) {
    if (!options_.network)
        throw UpdateError::downloadFailed(QStringLiteral("no network access"));
    auto file = std::make_shared<QFile>(path);
    // NewOnly makes the open fail when the name is already taken, so an existing file is never
    // overwritten.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw UpdateError::downloadFailed(file->errorString());
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    // Empty means no failure. The handlers cannot throw into the coroutine, so they leave their
    // reason here and abort; the coroutine throws it after the wait.
    auto writeFailed = std::make_shared<QString>();
    // The archive and its unpacked copy both land in this folder.
    const QString folder = QFileInfo(path).absolutePath();
    const qint64 cap = options_.maxDownloadBytes;
    const qint64 free = freeSpaceOf(folder);
    // Refuses under 128 MiB before any request is sent, which also covers servers that declare no
    // size.
    if (free >= 0 && free < 2 * kMinFreeBytes)
        throw UpdateError::downloadFailed(QStringLiteral("not enough free space in ") + folder);

    const net::ReplyHolder reply(options_.network->get(makeUpdateRequest(url, options_.downloadTimeout)));
    QNetworkReply* raw = reply.get();
    currentReply_ = raw;
    guardRedirects(raw);
    // The network thread waits for this one instead of buffering whatever the server sends.
    raw->setReadBufferSize(kDownloadBufferBytes);
    const QPointer<UpdateDownloader> self(this);
    auto received = std::make_shared<qint64>(0);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, file, hash, writeFailed, received, cap] {
        if (!writeFailed->isEmpty())
            return;
        const QByteArray chunk = raw->readAll();
        *received += chunk.size();
        // Counted and tested before the write, so the chunk that crosses the cap never reaches the
        // disk or the hash.
        if (*received > cap) {
            *writeFailed = QStringLiteral("the file is larger than ") + QLocale::c().formattedDataSize(cap);
            raw->abort();
            return;
        }
        hash->addData(chunk);
        if (file->write(chunk) != chunk.size()) {
            *writeFailed = file->errorString();
            raw->abort();
        }
    });
    // A declared size is checked before the body: against the cap and the free space (the
    // archive, its unpacked copy and a margin).
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, writeFailed, cap, free, folder] {
        // Without a declared length there is nothing to test yet, and the running count in the
        // readyRead handler enforces the cap alone.
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid() || !writeFailed->isEmpty())
            return;
        // Three times the declared size plus the margin must fit. With 400 MiB free the limit is
        // (400 - 64) / 3 = 112 MiB, so 120 MiB is refused although the archive alone would fit.
        const qint64 size = length.toLongLong();
        if (size > cap)
            *writeFailed = QStringLiteral("the file is larger than ") + QLocale::c().formattedDataSize(cap);
        else if (free >= 0 && size > (free - kMinFreeBytes) / 3)
            *writeFailed = QStringLiteral("not enough free space in ") + folder;
        if (!writeFailed->isEmpty())
            raw->abort();
    });
    // Not valid until its first start, so the first report gets through at once. After that, a
    // report 40 ms later is dropped and one 120 ms later is shown.
    auto shown = std::make_shared<QElapsedTimer>();
    QObject::connect(
        raw, &QNetworkReply::downloadProgress, raw, [self, shown, progress](qint64 bytes, qint64 total) {
            // A window redraw per network packet would keep the main thread busy for
            // nothing.
            if (!self || (shown->isValid() && shown->elapsed() < kProgressIntervalMs && bytes != total))
                return;
            shown->start();
            if (progress)
                progress(bytes, total);
        });
    // One completion only: the reply finishes once, whatever it reported before.
    const bool finished = co_await net::replyFinished(raw);
    if (!finished || !self || cancelRequested_)
        throw UpdateError::cancelled();
    currentReply_ = nullptr;
    // Bytes no readyRead handler has taken are still in the reply; they go through the same count,
    // cap, hash and write as the others.
    const QByteArray rest = raw->readAll();
    *received += rest.size();
    if (writeFailed->isEmpty() && *received > cap)
        *writeFailed = QStringLiteral("the file is larger than ") + QLocale::c().formattedDataSize(cap);
    if (writeFailed->isEmpty()) {
        hash->addData(rest);
        // A full disk may show only when the last buffered bytes go out.
        if (file->write(rest) != rest.size() || !file->flush())
            *writeFailed = file->errorString();
    }
    file->close();
    // Must come before the look at the reply's error: a handler's abort leaves
    // OperationCanceledError there, which would be reported below as a timeout.
    if (!writeFailed->isEmpty())
        throw UpdateError::downloadFailed(*writeFailed);
    // The body of an error page has been written and hashed like a real file by now, so only
    // status 200 may let the digest out.
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->error() != QNetworkReply::NoError || status != 200) {
        if (const auto target = refusedRedirect(raw))
            throw UpdateError::downloadFailed(refusedRedirectReason(*target));
        const QString reason = status >= 400 ? QStringLiteral("HTTP ") + QString::number(status)
                               : raw->error() == QNetworkReply::OperationCanceledError
                                   ? QStringLiteral("the download timed out")
                                   : raw->errorString();
        throw UpdateError::downloadFailed(reason);
    }
    co_return hash->result().toHex();
}

} // namespace tarnwick::update

#include "moc_UpdateDownload.cpp"
