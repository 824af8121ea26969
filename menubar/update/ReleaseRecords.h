#pragma once
// The release feed's records as it sends them, one release row of the update window, and the
// update window's state.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::update {

struct ReleaseAsset {
    QString name;
    QString browserDownloadUrl;

    bool operator==(const ReleaseAsset&) const = default;
};

struct GitHubRelease {
    QString tagName;
    QString name;
    std::optional<QString> body;
    QString htmlUrl;
    std::optional<QDateTime> publishedAt;
    bool prerelease = false;
    QList<ReleaseAsset> assets;

    bool operator==(const GitHubRelease&) const = default;

    // One release ("/releases/latest") or a list ("/releases"). A missing required key, a value
    // of the wrong type or a date that is not "yyyy-MM-ddTHH:mm:ss" with a zone fails the whole
    // answer with json::JsonDecodeError.
    static GitHubRelease decodeOne(const QByteArray& bytes);
    static QList<GitHubRelease> decodeList(const QByteArray& bytes);
    // The same keys; optional fields only when present.
    QByteArray encode() const;
};

// One row of the update window.
struct ReleaseInfo {
    QString id;      // the tag as received
    QString version; // the tag without any "v"
    QDateTime publishedAt;
    QString body; // Markdown; empty when the feed gave none
    bool isCurrentVersion = false;

    bool operator==(const ReleaseInfo&) const = default;
};

// What the update window shows.
struct UpdateCheckState {
    enum class Kind { checking, upToDate, updateAvailable, downloading, installing, error };

    Kind kind = Kind::checking;
    QString currentVersion; // upToDate, updateAvailable
    QString latestVersion;  // updateAvailable
    QString releaseNotes;   // updateAvailable
    QString downloadURL;    // updateAvailable
    double progress = 0;    // downloading
    qint64 downloadedBytes = 0;
    qint64 totalBytes = 0;
    QString status;  // installing
    QString message; // error

    bool operator==(const UpdateCheckState&) const = default;

    static UpdateCheckState checking() { return {}; }
    static UpdateCheckState upToDate(const QString& currentVersion);
    static UpdateCheckState updateAvailable(const QString& currentVersion, const QString& latestVersion,
                                            const QString& releaseNotes, const QString& downloadURL);
    static UpdateCheckState downloading(double progress, qint64 downloadedBytes, qint64 totalBytes);
    static UpdateCheckState installing(const QString& status);
    static UpdateCheckState error(const QString& message);
};

} // namespace tarnwick::update
