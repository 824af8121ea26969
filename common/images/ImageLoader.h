#pragma once
// Downloads proxy-group icons once per address and keeps them for the life of the process;
// concurrent requests for one address share one download. Main thread only. Both apps use it.

#include "common/error/Error.h"
#include "common/log/LogLine.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// The result handed from a download to everyone waiting for it.
struct SendableImage {
    QImage image;
};

class ImageLoadError : public Error {
public:
    enum class Kind { invalidURL, unsupportedScheme, fetchFailed, badStatus, tooLarge, notAnImage };
    ImageLoadError(Kind kind, const std::string& description);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class ImageDownload;

class ImageLoader : public QObject {
    Q_OBJECT
public:
    // Where the loader's lines go (level, category, message); by default the shared report sink.
    using LogSink = std::function<void(log::Level level, const QString& category, const QString& message)>;
    static LogSink reportSink();

    // Icon addresses come from downloaded profiles: bounded in time, body size and pixels.
    struct Limits {
        std::chrono::milliseconds transferTimeout{10000};
        qint64 maxBodyBytes = 1024 * 1024;
        // Decoded size (width × height × 4 bytes); also the process-wide image allocation limit.
        int maxImageMegabytes = 32;
        // Images kept; past it the oldest kept one goes (a profile names a few dozen icons).
        qsizetype maxCachedImages = 512;
    };

    explicit ImageLoader(LogSink log, Limits limits, QObject* parent = nullptr);
    explicit ImageLoader(LogSink log, QObject* parent = nullptr)
        : ImageLoader(std::move(log), Limits{}, parent) {}
    ~ImageLoader() override;

    // The process's loader, made on first use on the main thread, logging to the report sink.
    static ImageLoader& shared();

    // The image at `url` (http or https only), from the cache or downloaded once; none on any
    // failure (never throws). The text is the cache key exactly as given.
    QCoro::Task<std::optional<QImage>> loadImage(QString url);

private:
    QCoro::Task<std::optional<SendableImage>> download(QString urlText);
    QCoro::Task<SendableImage> fetch(QUrl url);
    std::optional<SendableImage> decode(const QByteArray& body) const;

    LogSink log_;
    Limits limits_;
    QNetworkAccessManager network_;
    QHash<QString, QImage> cache_;
    QList<QString> cacheOrder_;
    QHash<QString, std::shared_ptr<ImageDownload>> loadingTasks_;
};

} // namespace tarnwick
