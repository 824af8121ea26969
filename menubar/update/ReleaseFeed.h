#pragma once
// The release feed: where it is, which addresses the updater may fetch, one bounded request to
// it, and the order in which its releases are offered.

#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "menubar/update/ReleaseRecords.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace tarnwick::update {

// Where the release feed is: its REST API address and the repository.
struct ReleaseFeedSettings {
    QString apiBase = QStringLiteral("https://api.github.com");
    QString repoOwner = QStringLiteral("Vandrel");
    QString repoName = QStringLiteral("Tarnwick");

    // TARNWICK_RELEASE_FEED_URL and TARNWICK_RELEASE_REPOSITORY ("owner/name"), else the
    // settings "update.feedURL" and "update.repository", else the defaults above.
    static ReleaseFeedSettings fromEnvironment();
};

// An address the updater may fetch: https, or http to this machine only.
bool isAllowedFeedAddress(const QUrl& url);

// A link the update window hands to the desktop (the release page, links in release notes): https
// with a host, nothing else (no files, no scripts, no plain http).
bool isOpenableWebLink(const QUrl& url);

// A GET of the updater: `timeout` counts silence only; redirects wait for guardRedirects.
QNetworkRequest makeUpdateRequest(const QUrl& url, std::chrono::milliseconds timeout);

// Redirects only to addresses the updater may fetch at all; any other ends the reply, and
// refusedRedirect then names it.
void guardRedirects(QNetworkReply* reply);
std::optional<QUrl> refusedRedirect(const QNetworkReply* reply);

// The reason for a reply ended by a refused redirect, in the user's language and in English.
i18n::Phrase refusedRedirectReason(const QUrl& target);

// Newest version first (the feed's order among equal versions), prereleases only with
// `includeBeta`.
QList<GitHubRelease> orderReleases(QList<GitHubRelease> releases, bool includeBeta);

// The update window's rows of `ordered`; a release without a date is dated `checkedAt`.
QList<ReleaseInfo> releaseRows(const QList<GitHubRelease>& ordered, const QString& runningVersion,
                               const QDateTime& checkedAt);

class ReleaseFeed : public QObject {
    Q_OBJECT
public:
    // The body of one answer of the feed is at most this long.
    static constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

    struct Answer {
        int status = 0; // 0: not an HTTP answer
        QByteArray body;
    };

    // `network` and `clock` outlive the feed.
    ReleaseFeed(ReleaseFeedSettings settings, QNetworkAccessManager* network, async::Clock* clock,
                std::chrono::milliseconds requestTimeout, QObject* parent = nullptr);

    const ReleaseFeedSettings& settings() const { return settings_; }

    // `path` under the repository; none when the result is no address the updater may fetch.
    std::optional<QUrl> url(const QString& path) const;
    // The same address before the check of url(): what the settings name, allowed or not.
    QUrl uncheckedUrl(const QString& path) const;

    // One GET. Throws Error (RequestFailed) when no answer came; a 4xx or 5xx is an answer. With
    // `deadline`, the user-visible check: the request ends after it on the clock, even while
    // bytes keep coming, and cancelCheck ends it early.
    QCoro::Task<Answer> fetch(QUrl url, std::optional<std::chrono::milliseconds> deadline = std::nullopt);

    // Before the user-visible check's request: forgets an earlier cancel.
    void beginCheck() { checkCancelled_ = false; }
    // Ends the user-visible check's request; false when none runs.
    bool cancelCheck();
    // After the user-visible check's request: whether cancelCheck ended it.
    bool endCheck();

private:
    ReleaseFeedSettings settings_;
    QNetworkAccessManager* network_;
    async::Clock* clock_;
    std::chrono::milliseconds requestTimeout_;
    QPointer<QNetworkReply> checkReply_;
    bool checkCancelled_ = false;
};

} // namespace tarnwick::update
