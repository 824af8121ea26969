#pragma once
// Downloading a release file with its published SHA-256 into a folder only this user can enter:
// the checksum first, then the file, streamed to disk and hashed on the way, within a size cap
// and the free space of the folder.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tarnwick::update {

// A fresh folder under `parent` that only this user can enter. Throws Error (Io).
QString makePrivateFolder(const QString& parent);

// Removes `path` with everything in it; a failure is logged.
void removeFolder(const QString& path);

// Removes what updates of this user's app left under `parent` when the app was ended half-way:
// the folders makePrivateFolder made, by their name, each a folder (a link is never followed)
// this user owns and only this user can enter. For the app's start, before any update of its
// own; returns how many were removed.
int removeStaleUpdateFolders(const QString& parent);

// The digest of a sha256sum line ("<64 hex digits>" at its start), in lower case.
std::optional<QByteArray> parseChecksum(const QByteArray& text);

struct UpdateDownloadOptions {
    // Required; outlives the downloader.
    QNetworkAccessManager* network = nullptr;
    std::chrono::milliseconds requestTimeout{30'000};
    std::chrono::milliseconds downloadTimeout{60'000};
    qint64 maxDownloadBytes = 256LL * 1024 * 1024;
    // Free bytes of a folder. None: the file system's own figure.
    std::function<qint64(const QString& folder)> freeSpace;
};

class UpdateDownloader : public QObject {
    Q_OBJECT
public:
    explicit UpdateDownloader(UpdateDownloadOptions options, QObject* parent = nullptr);
    ~UpdateDownloader() override;

    // Before a new download: forgets an earlier cancel.
    void reset() { cancelRequested_ = false; }

    // The published digest at `url`. Throws UpdateError (checksumUnavailable, or cancelled).
    QCoro::Task<QByteArray> fetchChecksum(QUrl url);
    // Writes the file at `url` to the new file `path`; returns its SHA-256 in lower-case hex.
    // `progress` hears bytes so far and the expected total, at most every 100 ms and at the end.
    // Throws UpdateError (downloadFailed, or cancelled).
    QCoro::Task<QByteArray> downloadFile(QUrl url, QString path,
                                         std::function<void(qint64, qint64)> progress);

    // The user's cancel: the running transfer ends, and every transfer until reset ends as
    // cancelled.
    void cancel();
    // Ends the running transfer, if any.
    void abortTransfer();

private:
    qint64 freeSpaceOf(const QString& folder) const;

    UpdateDownloadOptions options_;
    // The transfer that cancel and abortTransfer end.
    QPointer<QNetworkReply> currentReply_;
    bool cancelRequested_ = false;
};

} // namespace tarnwick::update
