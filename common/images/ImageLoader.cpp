/*
 * Serves icons by address: loadImage answers from the cache, joins a download already running for
 * the address, or starts one and shares its result. download checks the address and turns failures
 * into an empty result, so that waiters are released either way; fetch does the HTTP exchange
 * under the size limits and decode makes the image. The cache, its order list and the running
 * downloads are plain members used from one thread. Code that uses the loader after a wait first
 * checks that it still exists.
 */
#include "common/images/ImageLoader.h"

#include <algorithm>

#include "common/log/ReportSink.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace tarnwick {

// One download in flight; callers that ask for the same address meanwhile wait for `finished`.
class ImageDownload : public QObject {
    Q_OBJECT
public:
    // Set before finished is emitted, because a signal is not repeated for a caller that arrives
    // later.
    bool done = false;
    std::optional<SendableImage> result;

Q_SIGNALS:
    void finished();
};

namespace {

const QString kCategory = QStringLiteral("App");

// Deletes the reply later, unless its manager already took it down.
struct ReplyHolder {
    QPointer<QNetworkReply> reply;
    // Runs on a throw as well as on a normal end, so no way out of fetch leaks the reply.
    ~ReplyHolder() {
        if (reply)
            reply->deleteLater();
    }
};

ErrorCategory categoryOf(ImageLoadError::Kind kind) {
    switch (kind) {
    case ImageLoadError::Kind::invalidURL:
    case ImageLoadError::Kind::unsupportedScheme:
        return ErrorCategory::BadInput;
    case ImageLoadError::Kind::fetchFailed:
        return ErrorCategory::RequestFailed;
    case ImageLoadError::Kind::badStatus:
    case ImageLoadError::Kind::tooLarge:
    case ImageLoadError::Kind::notAnImage:
        return ErrorCategory::BadReply;
    }
    return ErrorCategory::Other;
}

} // namespace

ImageLoadError::ImageLoadError(Kind kind, const std::string& description)
    : Error(categoryOf(kind), description)
    , kind_(kind) {}

ImageLoader::ImageLoader(LogSink log, Limits limits, QObject* parent)
    : QObject(parent)
    , log_(std::move(log))
    , limits_(limits) {
    // Qt 6.4 has one allocation limit per process; icons never need more than this.
    const int current = QImageReader::allocationLimit();
    // 0 means no limit. The limit is only ever lowered here: with the default 32, a current 128
    // becomes 32 and a 16 stays.
    if (current == 0 || current > limits_.maxImageMegabytes)
        QImageReader::setAllocationLimit(limits_.maxImageMegabytes);
}

ImageLoader::~ImageLoader() = default;

ImageLoader::LogSink ImageLoader::reportSink() {
    return [](log::Level level, const QString& category, const QString& message) {
        log::report(level, category.toStdString(), message.toStdString());
    };
}

ImageLoader& ImageLoader::shared() {
    static ImageLoader* loader = new ImageLoader(reportSink(), QCoreApplication::instance());
    return *loader;
}

// The address is taken by value because the coroutine can outlive the caller's string. After its
// wait a joining caller touches only the shared download, so it needs no check of the loader.
QCoro::Task<std::optional<QImage>> ImageLoader::loadImage(QString url) {
    if (const auto cached = cache_.constFind(url); cached != cache_.constEnd())
        co_return std::optional<QImage>(cached.value());

    // Not declared in the if: GCC 12 mishandles condition variables that live across a co_await.
    const std::shared_ptr<ImageDownload> running = loadingTasks_.value(url);
    if (running) {
        if (!running->done) {
            auto waiting = qCoro(running.get(), &ImageDownload::finished);
            co_await std::move(waiting);
        }
        if (!running->result)
            co_return std::nullopt;
        // A fresh value: QCoro moves from a non-const lvalue given to co_return, which would empty
        // the image shared with the other callers.
        co_return std::optional<QImage>(running->result->image);
    }

    // Stored before the first wait, so every later request for the address joins this one.
    auto mine = std::make_shared<ImageDownload>();
    loadingTasks_.insert(url, mine);
    // The loader may be destroyed during the wait; its members are then left alone, but the
    // waiting callers still get the result.
    QPointer<ImageLoader> self(this);
    auto downloading = download(url);
    const std::optional<SendableImage> result = co_await std::move(downloading);
    if (self) {
        // Removed on failure too, so a later request tries the address again.
        self->loadingTasks_.remove(url);
        // Lookups do not reorder the entries, so the oldest stored goes first: at 512 images a new
        // one pushes out the first. The lower bound of 1 keeps the loop from taking from an empty
        // list when the limit is 0.
        if (result && !self->cache_.contains(url)) {
            // Addresses come from downloaded profiles: the cache must not grow without end.
            while (self->cache_.size() >= std::max<qsizetype>(1, self->limits_.maxCachedImages))
                self->cache_.remove(self->cacheOrder_.takeFirst());
            self->cache_.insert(url, result->image);
            self->cacheOrder_.append(url);
        }
    }
    mine->result = result;
    mine->done = true;
    Q_EMIT mine->finished();
    if (!result)
        co_return std::nullopt;
    co_return std::optional<QImage>(result->image);
}

QCoro::Task<std::optional<SendableImage>> ImageLoader::download(QString urlText) {
    // Copied before the wait, because log_ goes with the loader.
    LogSink sink = log_;
    try {
        const QUrl url(urlText, QUrl::StrictMode);
        if (urlText.isEmpty() || !url.isValid())
            throw ImageLoadError(ImageLoadError::Kind::invalidURL, "not a URL");
        const QString scheme = url.scheme();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            throw ImageLoadError(ImageLoadError::Kind::unsupportedScheme,
                                 "unsupported scheme \"" + scheme.left(32).toStdString() + "\"");
        if (url.host().isEmpty())
            throw ImageLoadError(ImageLoadError::Kind::invalidURL, "no host");
        auto fetching = fetch(url);
        SendableImage image = co_await std::move(fetching);
        co_return image;
    } catch (const ImageLoadError& e) {
        switch (e.kind()) {
        case ImageLoadError::Kind::fetchFailed:
        case ImageLoadError::Kind::tooLarge:
            sink(log::Level::Debug, kCategory,
                 QStringLiteral("Image download failed: ") + QString::fromStdString(e.description()));
            break;
        case ImageLoadError::Kind::unsupportedScheme:
            sink(log::Level::Debug, kCategory,
                 QStringLiteral("Image download refused: ") + QString::fromStdString(e.description()));
            break;
        case ImageLoadError::Kind::invalidURL:
        case ImageLoadError::Kind::badStatus:
        case ImageLoadError::Kind::notAnImage:
            // Not worth a line: a profile naming a missing or odd icon is common.
            break;
        }
    } catch (const std::exception& e) {
        // Letting this out would end loadImage before it emits finished, leaving the waiters stuck
        // and the address marked as running.
        sink(log::Level::Debug, kCategory,
             QStringLiteral("Image download failed: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<SendableImage> ImageLoader::fetch(QUrl url) {
    QPointer<ImageLoader> self(this);
    const qint64 cap = limits_.maxBodyBytes;
    QNetworkRequest request(url);
    // Counts time without data moving: with the default 10000 ms a stall of ten seconds aborts the
    // reply, while arriving data restarts the count.
    request.setTransferTimeout(static_cast<int>(limits_.transferTimeout.count()));
    QNetworkReply* reply = network_.get(request);
    ReplyHolder holder{reply};
    // Shared, because the reply and its handlers can outlive this coroutine until the deferred
    // delete.
    auto tooLarge = std::make_shared<bool>(false);
    // Stop as soon as the announced or received size passes the cap.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap, tooLarge] {
        // The length header may be missing, in which case the progress handler enforces the cap.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap, tooLarge](qint64 received, qint64) {
        if (received > cap && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    co_await reply;
    // Destroying the loader takes its network manager and the reply with it, so neither may be
    // used before this check.
    if (!self || !holder.reply)
        throw ImageLoadError(ImageLoadError::Kind::fetchFailed, "cancelled");
    const std::string capText = std::to_string(cap);
    // Checked before the reply's error, since the abort sets one that would hide the real cause.
    if (*tooLarge)
        throw ImageLoadError(ImageLoadError::Kind::tooLarge, "response larger than " + capText + " bytes");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status such as 404 also sets a reply error; testing the status first keeps it a badStatus,
    // which download does not log.
    if (status.isValid() && status.toInt() != 200)
        throw ImageLoadError(ImageLoadError::Kind::badStatus, "status " + std::to_string(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        throw ImageLoadError(ImageLoadError::Kind::fetchFailed, reply->errorString().toStdString());
    if (!status.isValid())
        throw ImageLoadError(ImageLoadError::Kind::badStatus, "not an HTTP response");
    // One byte past the cap tells an oversized body from an exact one: with 1048576, a read of
    // 1048577 bytes fails.
    const QByteArray body = reply->read(cap + 1);
    if (body.size() > cap)
        throw ImageLoadError(ImageLoadError::Kind::tooLarge, "response larger than " + capText + " bytes");
    std::optional<SendableImage> image = self->decode(body);
    if (!image)
        throw ImageLoadError(ImageLoadError::Kind::notAnImage, "not an image");
    co_return *image;
}

std::optional<SendableImage> ImageLoader::decode(const QByteArray& body) const {
    QBuffer buffer;
    buffer.setData(body);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    // Comes from the image header where the format allows, before pixels are decoded; an invalid
    // size leaves the check to the allocation limit.
    const QSize size = reader.size();
    const qint64 maxBytes = qint64(limits_.maxImageMegabytes) * 1024 * 1024;
    // Computed in 64 bits, as the product can exceed an int. With the default 32, 4096x2048 needs
    // exactly 33554432 bytes and passes, while 4096x2049 is refused.
    if (size.isValid() && qint64(size.width()) * size.height() * 4 > maxBytes)
        throw ImageLoadError(ImageLoadError::Kind::tooLarge, "image of " + std::to_string(size.width()) +
                                                                 "x" + std::to_string(size.height()) +
                                                                 " pixels is too large");
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return SendableImage{std::move(image)};
}

} // namespace tarnwick

#include "ImageLoader.moc"

#include "moc_ImageLoader.cpp"
