/*
 * Locates the release feed, fetches one answer from it as a coroutine, and sorts decoded releases
 * into rows for the update window. The address rule is applied at two points: url() tests the
 * first address, which fetch takes as given, and guardRedirects tests each redirect. The
 * user-visible check is the fetch that has a deadline; it runs between beginCheck and endCheck and
 * shares checkReply_ and checkCancelled_ with cancelCheck. Cancel, deadline, size limit and
 * refused redirect all work by aborting the reply, and each leaves a mark first so that fetch can
 * tell them apart afterwards.
 */
#include "menubar/update/ReleaseFeed.h"

#include "common/async/Cancellation.h"
#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "common/net/ReplyWait.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/update/VersionRules.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

#include <algorithm>
#include <memory>

namespace tarnwick::update {

namespace {

// A failed transfer of the feed (the check shows "update.error.check_failed" with it).
Error transferError(const QString& reason) {
    return Error(ErrorCategory::RequestFailed, reason.toStdString());
}

// Aborts `reply` once `limit` has passed on `clock`, unless `ended` comes first.
QCoro::Task<void> abortAfter(async::Clock* clock, std::chrono::milliseconds limit,
                             QPointer<QNetworkReply> reply, async::CancellationToken ended,
                             std::shared_ptr<bool> expired) {
    // The sleep ends either because the time passed or because `ended` was cancelled, so both the
    // token and the reply are looked at before anything is aborted. `reply` is a QPointer since
    // the reply may be deleted during the sleep.
    co_await clock->sleepFor(limit, ended);
    if (ended.isCancelled() || !reply)
        co_return;
    *expired = true;
    // Must come after the flag is set: abort() emits finished within the call, and the fetch that
    // wakes on it reads `*expired`.
    reply->abort();
}

// Whole seconds, cut off and not rounded: 1999 ms gives "1 s".
QString secondsText(std::chrono::milliseconds limit) {
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
           QStringLiteral(" s");
}

} // namespace

ReleaseFeedSettings ReleaseFeedSettings::fromEnvironment() {
    ReleaseFeedSettings feed;
    QSettings settings;
    // A variable that is set, even to nothing, hides the stored setting; an empty result then
    // leaves the default address in place.
    const QString base = qEnvironmentVariableIsSet("TARNWICK_RELEASE_FEED_URL")
                             ? qEnvironmentVariable("TARNWICK_RELEASE_FEED_URL")
                             : settings.value(QStringLiteral("update.feedURL")).toString();
    if (!base.isEmpty())
        feed.apiBase = base;
    const QString repository = qEnvironmentVariableIsSet("TARNWICK_RELEASE_REPOSITORY")
                                   ? qEnvironmentVariable("TARNWICK_RELEASE_REPOSITORY")
                                   : settings.value(QStringLiteral("update.repository")).toString();
    const QStringList parts = repository.split('/');
    // Owner and name change together or not at all. "a/b" is taken, while "a", "a/" and "a/b/c"
    // leave both defaults standing.
    if (parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty()) {
        feed.repoOwner = parts[0];
        feed.repoName = parts[1];
    }
    return feed;
}

bool isAllowedFeedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    return url.scheme() == QStringLiteral("http") &&
           (url.host() == QStringLiteral("127.0.0.1") || url.host() == QStringLiteral("::1") ||
            url.host() == QStringLiteral("localhost"));
}

bool isOpenableWebLink(const QUrl& url) {
    return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty();
}

QNetworkRequest makeUpdateRequest(const QUrl& url, std::chrono::milliseconds timeout) {
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    // Under this policy Qt holds a redirect until redirectAllowed is emitted on the reply, so a
    // request sent without guardRedirects does not get past its first redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

namespace {
constexpr const char* kRefusedRedirectProperty = "tarnwickRefusedRedirect";
} // namespace

void guardRedirects(QNetworkReply* reply) {
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        // A redirect may be relative, so it is resolved against the address that answered before
        // host and scheme are tested.
        const QUrl next = reply->url().resolved(target);
        if (isAllowedFeedAddress(next)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        // Stored before abort(), which emits finished at once: whoever handles that signal must
        // already find the refused address on the reply.
        reply->setProperty(kRefusedRedirectProperty, next);
        reply->abort();
    });
}

std::optional<QUrl> refusedRedirect(const QNetworkReply* reply) {
    const QVariant target = reply->property(kRefusedRedirectProperty);
    // A property that was not set reads as an invalid QVariant, which means the reply did not end
    // through guardRedirects.
    if (!target.isValid())
        return std::nullopt;
    return target.toUrl();
}

// User name and password are cut from the address because the phrase is shown to the user and goes
// into the error text.
i18n::Phrase refusedRedirectReason(const QUrl& target) {
    return i18n::phrase(QStringLiteral("update.cause.redirect_refused"),
                        {target.toDisplayString(QUrl::RemoveUserInfo)});
}

QList<GitHubRelease> orderReleases(QList<GitHubRelease> releases, bool includeBeta) {
    if (!includeBeta)
        releases.removeIf([](const GitHubRelease& release) { return release.prerelease; });
    // The arguments are swapped to get a descending order: x goes first when y's version is the
    // lower one. For equal versions neither goes before the other, and the stable sort keeps them
    // as the feed sent them.
    std::stable_sort(releases.begin(), releases.end(), [](const GitHubRelease& x, const GitHubRelease& y) {
        return compareVersions(releaseVersion(y.tagName), releaseVersion(x.tagName)) ==
               VersionOrder::ascending;
    });
    return releases;
}

QList<ReleaseInfo> releaseRows(const QList<GitHubRelease>& ordered, const QString& runningVersion,
                               const QDateTime& checkedAt) {
    QList<ReleaseInfo> infos;
    for (const GitHubRelease& release : ordered) {
        ReleaseInfo info;
        info.id = release.tagName;
        info.version = releaseVersion(release.tagName);
        info.publishedAt = release.publishedAt.value_or(checkedAt);
        info.body = release.body.value_or(QString());
        // An exact text comparison, unlike the version comparison used for sorting: a running
        // "1.4" does not mark a row "1.4.0".
        info.isCurrentVersion = info.version == runningVersion;
        infos.append(info);
    }
    return infos;
}

ReleaseFeed::ReleaseFeed(ReleaseFeedSettings settings, QNetworkAccessManager* network, async::Clock* clock,
                         std::chrono::milliseconds requestTimeout, QObject* parent)
    : QObject(parent)
    , settings_(std::move(settings))
    , network_(network)
    , clock_(clock)
    , requestTimeout_(requestTimeout) {}

QUrl ReleaseFeed::uncheckedUrl(const QString& path) const {
    QString base = settings_.apiBase;
    // Trailing slashes go because the next part brings its own: a base ending in "api//" continues
    // as "api/repos/". `path` has to start with "/" unless it is empty, as nothing is put between
    // it and the repository name.
    while (base.endsWith('/'))
        base.chop(1);
    // Strict parsing makes a malformed address invalid where the tolerant mode would repair it,
    // and url() then returns none.
    return QUrl(base + QStringLiteral("/repos/") + settings_.repoOwner + '/' + settings_.repoName + path,
                QUrl::StrictMode);
}

std::optional<QUrl> ReleaseFeed::url(const QString& path) const {
    const QUrl url = uncheckedUrl(path);
    if (!isAllowedFeedAddress(url))
        return std::nullopt;
    return url;
}

QCoro::Task<ReleaseFeed::Answer> ReleaseFeed::fetch(QUrl url,
                                                    std::optional<std::chrono::milliseconds> deadline) {
    if (!network_)
        throw transferError(QStringLiteral("no network access"));
    // The feed may be destroyed while the request is awaited. After the co_await, members may be
    // read only once `self` is found to be still set.
    const QPointer<ReleaseFeed> self(this);
    const net::ReplyHolder reply(network_->get(makeUpdateRequest(url, requestTimeout_)));
    QNetworkReply* raw = reply.get();
    guardRedirects(raw);
    // The transfer timeout counts only silence: a feed that sends a byte now and then would
    // keep the check going for ever.
    async::CancellationToken ended;
    // Shared, because the detached time limit is a task of its own and can outlast this
    // coroutine's frame.
    auto expired = std::make_shared<bool>(false);
    if (deadline) {
        // Only a request with a deadline is registered, so cancelCheck cannot reach one that was
        // made without.
        checkReply_ = raw;
        async::runDetached(abortAfter(clock_, *deadline, QPointer<QNetworkReply>(raw), ended, expired),
                           QStringLiteral("Update"), QStringLiteral("Release request time limit"),
                           controller::errorTextualForm);
    }
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, body, tooLarge] {
        body->append(raw->readAll());
        // Tested as the bytes arrive, so that an oversized answer is cut off early. Exactly 8 MiB
        // still passes; one byte more aborts.
        if (body->size() > kMaxAnswerBytes) {
            *tooLarge = true;
            raw->abort();
        }
    });
    const bool finished = co_await net::replyFinished(raw);
    // The reply is over, so the time limit has nothing left to abort.
    ended.cancel();
    // The marks are read before the reply's own error, which looks the same after any abort. A
    // cancel wins over a deadline that has also passed.
    if (deadline && self && checkCancelled_)
        throw transferError(QStringLiteral("cancelled"));
    if (*expired)
        throw transferError(QStringLiteral("no complete answer within ") + secondsText(*deadline));
    if (!finished)
        throw transferError(QStringLiteral("the request was ended"));
    if (*tooLarge)
        throw transferError(QStringLiteral("the answer is too large"));
    // Takes what the reply still holds and the readyRead handler has not read.
    body->append(raw->readAll());

    Answer answer;
    // Without an HTTP answer the status stays 0. A refused connection (0) and a transfer broken
    // off after a 200 therefore both throw below, while a 404 is returned with its body.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        answer.status = status.toInt();
    // Qt reports 4xx and 5xx as errors too; those are answers.
    if (raw->error() != QNetworkReply::NoError && answer.status < 400) {
        if (const auto target = refusedRedirect(raw)) {
            const i18n::Phrase reason = refusedRedirectReason(*target);
            throw Error(ErrorCategory::RequestFailed, reason.shown.toStdString(),
                        reason.english.toStdString());
        }
        // The feed's own aborts were sorted out above, so a cancelled operation here is taken as
        // the transfer timeout, which Qt reports with this error.
        throw transferError(raw->error() == QNetworkReply::OperationCanceledError
                                ? QStringLiteral("the request timed out")
                                : raw->errorString());
    }
    answer.body = std::move(*body);
    co_return answer;
}

// The flag is set before abort(), since fetch may resume inside that call and reads it.
// checkReply_ clears itself when the reply is deleted, so a late cancel returns false.
bool ReleaseFeed::cancelCheck() {
    if (!checkReply_)
        return false;
    checkCancelled_ = true;
    checkReply_->abort();
    return true;
}

// Reads the flag and resets it in one go, so a second call returns false. Dropping checkReply_
// keeps a later cancelCheck away from a finished request.
bool ReleaseFeed::endCheck() {
    checkReply_ = nullptr;
    const bool cancelled = checkCancelled_;
    checkCancelled_ = false;
    return cancelled;
}

} // namespace tarnwick::update

#include "moc_ReleaseFeed.cpp"
