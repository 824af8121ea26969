#include "menubar/update/UpdateChecker.h"

#include "common/i18n/Localization.h"

#include "common/async/SerialWorker.h"
#include "common/error/Error.h"
#include "common/helperproto/HelperPaths.h"
#include "common/net/ReplyWait.h"
#include "common/process/ProcessRun.h"
#include "common/treedigest/TreeDigest.h"
#include "menubar/kernel/HelperError.h"
#include "menubar/kernel/HelperManager.h"
#include "menubar/services/Logger.h"
#include "menubar/update/UpdateArchive.h"
#include "menubar/update/UpdateError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QStorageInfo>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TARNWICK_INSTALL_PREFIX
#define TARNWICK_INSTALL_PREFIX "/usr/local"
#endif

namespace tarnwick::update {

namespace {

using namespace std::chrono_literals;

QString updateText(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

const QString kUpdate = QStringLiteral("Update");
constexpr qint64 kMaxFeedBytes = 8 * 1024 * 1024;
constexpr qint64 kMaxChecksumBytes = 4 * 1024;
constexpr qint64 kDownloadBufferBytes = 1024 * 1024;
// Left free after the download and its unpacking, for everything else on the machine.
constexpr qint64 kMinFreeBytes = 64LL * 1024 * 1024;
constexpr qint64 kProgressIntervalMs = 100;

// Replaced in order, the program last: the helper starts the app after each entry it installs,
// and the last request decides which start is pending.
constexpr const char* kInstallOrder[] = {"share/tarnwick", "lib/tarnwick", "bin/TarnwickDashboard",
                                         "bin/Tarnwick"};

QString describe(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

// A failed transfer of the feed (the check shows "update.error.check_failed" with it).
Error transferError(const QString& reason) {
    return Error(ErrorCategory::RequestFailed, reason.toStdString());
}

QNetworkRequest makeRequest(const QUrl& url, std::chrono::milliseconds timeout) {
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

// Redirects only to addresses the updater may fetch at all.
void guardRedirects(QNetworkReply* reply) {
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (isAllowedFeedAddress(reply->url().resolved(target)))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
}

void removeFolder(const QString& path) {
    if (!path.isEmpty() && !QDir(path).removeRecursively())
        logWarning(kUpdate, QStringLiteral("Failed to remove ") + path);
}

// A fresh folder only this user can enter.
QString makePrivateFolder(const QString& parent) {
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/Tarnwick_Update_XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw Error(ErrorCategory::Io,
                    "Failed to create the update folder: " + std::string(std::strerror(errno)));
    const QString path = QFile::decodeName(pattern);
    struct stat info {};
    if (::lstat(pattern.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        removeFolder(path);
        throw Error(ErrorCategory::Io, "The update folder is not private");
    }
    return path;
}

// "<64 hex digits>" at the start of a sha256sum line.
std::optional<QByteArray> parseChecksum(const QByteArray& text) {
    static const QRegularExpression digest(QStringLiteral(R"(^\s*([0-9A-Fa-f]{64})(\s|$))"));
    const QRegularExpressionMatch match = digest.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLatin1().toLower();
}

// The status as the log shows it: "disconnected", "connecting" or "error(<message>)".
QString statusText(const api::ConnectionStatus& status) {
    switch (status.kind()) {
    case api::ConnectionStatus::Kind::disconnected:
        return QStringLiteral("disconnected");
    case api::ConnectionStatus::Kind::connecting:
        return QStringLiteral("connecting");
    case api::ConnectionStatus::Kind::connected:
        return QStringLiteral("connected");
    case api::ConnectionStatus::Kind::error:
        return QStringLiteral("error(") + status.message() + ')';
    }
    return {};
}

// Whether replacing `target` needs an administrator: it, or the folder holding it, is someone
// else's (root's, for an installation for all users).
// The digest of each entry the unpacked update at `found` has, by entry (blocking: a worker's).
QHash<QString, QString> digestEntries(QString found) {
    QHash<QString, QString> digests;
    for (const char* entry : kInstallOrder) {
        const QString source = found + '/' + QLatin1String(entry);
        if (QFileInfo::exists(source))
            digests.insert(QLatin1String(entry), QString::fromStdString(treedigest::digestOf(
                                                     QFile::encodeName(source).toStdString())));
    }
    return digests;
}

bool needsAdministrator(const QString& target) {
    struct stat entry {};
    struct stat folder {};
    return ::lstat(QFile::encodeName(target).constData(), &entry) != 0 || entry.st_uid != ::getuid() ||
           ::lstat(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), &folder) != 0 ||
           folder.st_uid != ::getuid();
}

// polkit names a process by its id, start time (field 22 of /proc/<pid>/stat) and owner.
QString thisProcessSubject() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    QByteArray line;
    if (stat.open(QIODevice::ReadOnly))
        line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    const QString pid = QString::number(QCoreApplication::applicationPid());
    if (fields.size() < 20)
        return pid;
    return pid + ',' + QString::fromLatin1(fields[19]) + ',' + QString::number(::getuid());
}

QStringList polkitUpdateArguments() {
    return {QStringLiteral("--action-id"),
            QString::fromLatin1(helperproto::kUpdatePolkitAction.data(),
                                qsizetype(helperproto::kUpdatePolkitAction.size())),
            QStringLiteral("--process"), thisProcessSubject(), QStringLiteral("--allow-user-interaction")};
}

// Throws UpdateError unless pkcheck said yes.
void checkPolkitAnswer(const process::ProcessRunResult& run) {
    if (!run.started)
        throw UpdateError::installFailed(QStringLiteral("no administrator prompt (pkcheck): ") +
                                         run.errorString);
    if (run.timedOut)
        throw UpdateError::installFailed(QStringLiteral("the administrator prompt was not answered in time"));
    if (run.exitCode == 3) // pkcheck: the prompt was dismissed
        throw UpdateError::installFailed(QStringLiteral("the administrator prompt was dismissed"));
    if (run.exitCode != 0)
        throw UpdateError::installFailed(
            QStringLiteral("an administrator did not authorise the update for all users (pkcheck status %1)")
                .arg(run.exitCode));
}

// Asks for the update's polkit action for this process, through the desktop's authentication
// agent; polkit keeps the answer a few minutes, long enough for the helper's checks.
QCoro::Task<void> askPolkitForUpdate() {
    const QString pkcheck = QStringLiteral("/usr/bin/pkcheck");
    const process::ProcessRunResult run =
        co_await process::runToEnd(pkcheck, polkitUpdateArguments(), std::chrono::minutes(5), 4096);
    checkPolkitAnswer(run);
}

} // namespace

ReleaseFeedSettings ReleaseFeedSettings::fromEnvironment() {
    ReleaseFeedSettings feed;
    QSettings settings;
    const QString base = qEnvironmentVariableIsSet("TARNWICK_RELEASE_FEED_URL")
                             ? qEnvironmentVariable("TARNWICK_RELEASE_FEED_URL")
                             : settings.value(QStringLiteral("update.feedURL")).toString();
    if (!base.isEmpty())
        feed.apiBase = base;
    const QString repository = qEnvironmentVariableIsSet("TARNWICK_RELEASE_REPOSITORY")
                                   ? qEnvironmentVariable("TARNWICK_RELEASE_REPOSITORY")
                                   : settings.value(QStringLiteral("update.repository")).toString();
    const QStringList parts = repository.split('/');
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

bool isReleasePageAddress(const QUrl& url) {
    return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty();
}

namespace {

// Aborts `reply` once `limit` has passed on `clock`, unless `ended` comes first.
QCoro::Task<void> abortAfter(async::Clock* clock, std::chrono::milliseconds limit,
                             QPointer<QNetworkReply> reply, async::CancellationToken ended,
                             std::shared_ptr<bool> expired) {
    co_await clock->sleepFor(limit, ended);
    if (ended.isCancelled() || !reply)
        co_return;
    *expired = true;
    reply->abort();
}

QString secondsText(std::chrono::milliseconds limit) {
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
           QStringLiteral(" s");
}

} // namespace

UpdateChecker::UpdateChecker(UpdateCheckerOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    if (options_.architecture.isEmpty())
        options_.architecture = QSysInfo::buildCpuArchitecture();
    if (!options_.authorizeInstall)
        options_.authorizeInstall = &askPolkitForUpdate;
    if (!options_.installEntry) {
        options_.installEntry = [](QString source, QString target, QString digest) {
            return kernel::HelperManager::shared().installUpdate(std::move(source), std::move(target),
                                                                 std::move(digest));
        };
    }
}

UpdateChecker::~UpdateChecker() {
    if (currentReply_)
        currentReply_->abort();
}

void UpdateChecker::publish() {
    Q_EMIT changed();
}

void UpdateChecker::setCheckState(const UpdateCheckState& state) {
    checkState_ = state;
    publish();
}

std::optional<QString> UpdateChecker::currentAppVersion() const {
    if (options_.runningVersion)
        return options_.runningVersion();
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

QString UpdateChecker::appExecutablePath() const {
    return options_.appExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                : options_.appExecutablePath;
}

QString UpdateChecker::installPrefix() const {
    if (!options_.installPrefix.isEmpty())
        return options_.installPrefix;
    const QString fromEnvironment = qEnvironmentVariable("TARNWICK_INSTALL_PREFIX");
    return fromEnvironment.isEmpty() ? QStringLiteral(TARNWICK_INSTALL_PREFIX) : fromEnvironment;
}

std::optional<QUrl> UpdateChecker::feedUrl(const QString& path) const {
    QString base = options_.feed.apiBase;
    while (base.endsWith('/'))
        base.chop(1);
    const QUrl url(base + QStringLiteral("/repos/") + options_.feed.repoOwner + '/' + options_.feed.repoName +
                       path,
                   QUrl::StrictMode);
    if (!isAllowedFeedAddress(url))
        return std::nullopt;
    return url;
}

// --- release checks ---

QCoro::Task<UpdateChecker::FeedAnswer>
UpdateChecker::fetch(QUrl url, qint64 limit, std::optional<std::chrono::milliseconds> deadline) {
    if (!options_.network)
        throw transferError(QStringLiteral("no network access"));
    const QPointer<UpdateChecker> self(this);
    const net::ReplyHolder reply(options_.network->get(makeRequest(url, options_.requestTimeout)));
    QNetworkReply* raw = reply.get();
    guardRedirects(raw);
    // The transfer timeout counts only silence: a feed that sends a byte now and then would
    // keep the check going for ever.
    async::CancellationToken ended;
    auto expired = std::make_shared<bool>(false);
    if (deadline) {
        checkReply_ = raw;
        controller::detach(
            abortAfter(options_.clock, *deadline, QPointer<QNetworkReply>(raw), ended, expired));
    }
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, body, tooLarge, limit] {
        body->append(raw->readAll());
        if (body->size() > limit) {
            *tooLarge = true;
            raw->abort();
        }
    });
    const bool finished = co_await net::replyFinished(raw);
    ended.cancel();
    if (deadline && self && checkCancelled_)
        throw transferError(QStringLiteral("cancelled"));
    if (*expired)
        throw transferError(QStringLiteral("no complete answer within ") + secondsText(*deadline));
    if (!finished)
        throw transferError(QStringLiteral("the request was ended"));
    if (*tooLarge)
        throw transferError(QStringLiteral("the answer is too large"));
    body->append(raw->readAll());

    FeedAnswer answer;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        answer.status = status.toInt();
    // Qt reports 4xx and 5xx as errors too; those are answers.
    if (raw->error() != QNetworkReply::NoError && answer.status < 400)
        throw transferError(raw->error() == QNetworkReply::OperationCanceledError
                                ? QStringLiteral("the request timed out")
                                : raw->errorString());
    answer.body = std::move(*body);
    co_return answer;
}

QCoro::Task<void> UpdateChecker::checkForUpdates() {
    const QPointer<UpdateChecker> self(this);
    if (lastCheckTime_ &&
        options_.clock->now() - *lastCheckTime_ < std::chrono::seconds(qint64(kCheckInterval)))
        co_return;
    const std::optional<QUrl> url = feedUrl(QStringLiteral("/releases/latest"));
    if (!url)
        co_return;

    FeedAnswer answer;
    try {
        answer = co_await fetch(*url, kMaxFeedBytes);
    } catch (const std::exception& e) {
        logWarning(kUpdate, QStringLiteral("Check failed: ") + describe(e));
        co_return;
    }
    if (!self || answer.status != 200)
        co_return;
    GitHubRelease release;
    try {
        release = GitHubRelease::decodeOne(answer.body);
    } catch (const std::exception& e) {
        logWarning(kUpdate, QStringLiteral("Check failed: ") + describe(e));
        co_return;
    }

    const QString version = releaseVersion(release.tagName);
    const std::optional<QString> running = currentAppVersion();
    latestVersion_ = version;
    hasNewVersion_ = running && compareVersions(*running, version) == VersionOrder::ascending;
    lastCheckTime_ = options_.clock->now();
    publish();
    logInfo(kUpdate, QStringLiteral("Version check: current=") + running.value_or(QStringLiteral("unknown")) +
                         QStringLiteral(", latest=") + version + QStringLiteral(", hasUpdate=") +
                         (hasNewVersion_ ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<void> UpdateChecker::checkRecentReleases() {
    const QPointer<UpdateChecker> self(this);
    checkCancelled_ = false;
    checkState_ = UpdateCheckState::checking();
    recentReleases_.clear();
    publish();

    const std::optional<QUrl> url = feedUrl(QStringLiteral("/releases?per_page=10"));
    if (!url) {
        setCheckState(UpdateCheckState::error(updateText("update.error.no_api_address")));
        co_return;
    }

    FeedAnswer answer;
    QString failure;
    try {
        answer = co_await fetch(*url, kMaxFeedBytes, options_.checkDeadline);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!self)
        co_return;
    checkReply_ = nullptr;
    if (checkCancelled_) {
        checkCancelled_ = false;
        setCheckState(UpdateCheckState::error(i18n::localized(QStringLiteral("update.check_cancelled"))));
        logInfo(kUpdate, QStringLiteral("Check cancelled"));
        co_return;
    }
    if (!failure.isEmpty()) {
        setCheckState(UpdateCheckState::error(updateText("update.error.check_failed").arg(failure)));
        logWarning(kUpdate, QStringLiteral("Check failed: ") + failure);
        co_return;
    }
    if (answer.status == 0) {
        setCheckState(UpdateCheckState::error(updateText("update.error.request_failed")));
        co_return;
    }
    if (answer.status != 200) {
        // A refusal (rate limit, server error) says nothing about newer versions.
        const QString status = QStringLiteral("HTTP ") + QString::number(answer.status);
        setCheckState(UpdateCheckState::error(updateText("update.error.check_failed").arg(status)));
        logWarning(kUpdate, QStringLiteral("Check failed: ") + status);
        co_return;
    }
    QList<GitHubRelease> releases;
    try {
        releases = GitHubRelease::decodeList(answer.body);
    } catch (const std::exception& e) {
        setCheckState(UpdateCheckState::error(updateText("update.error.check_failed").arg(describe(e))));
        logWarning(kUpdate, QStringLiteral("Check failed: ") + describe(e));
        co_return;
    }

    const std::optional<QString> running = currentAppVersion();
    const QString runningText = running.value_or(updateText("update.unknown_version"));
    const bool includeBeta = options_.includeBeta
                                 ? options_.includeBeta()
                                 : QSettings().value(QStringLiteral("update.includeBeta"), false).toBool();
    if (!includeBeta)
        releases.removeIf([](const GitHubRelease& release) { return release.prerelease; });
    std::stable_sort(releases.begin(), releases.end(), [](const GitHubRelease& x, const GitHubRelease& y) {
        return compareVersions(releaseVersion(y.tagName), releaseVersion(x.tagName)) ==
               VersionOrder::ascending;
    });

    const QDateTime checkedAt = QDateTime::currentDateTime();
    QList<ReleaseInfo> infos;
    for (const GitHubRelease& release : releases) {
        ReleaseInfo info;
        info.id = release.tagName;
        info.version = releaseVersion(release.tagName);
        info.publishedAt = release.publishedAt.value_or(checkedAt);
        info.body = release.body.value_or(QString());
        info.isCurrentVersion = info.version == runningText;
        infos.append(info);
    }

    if (infos.isEmpty()) {
        checkState_ = UpdateCheckState::upToDate(runningText);
        lastCheckTime_ = options_.clock->now();
        publish();
        co_return;
    }

    const GitHubRelease& latest = releases.first();
    const std::optional<InstallableAsset> asset = selectDownloadAsset(latest.assets, options_.architecture);
    const QString address = asset ? asset->downloadURL : latest.htmlUrl;
    latestVersion_ = infos.first().version;
    releaseNotes_ = latest.body;
    downloadURL_ = address;
    checksumURL_ = asset ? std::optional<QString>(asset->checksumURL) : std::nullopt;
    hasNewVersion_ = running && compareVersions(*running, *latestVersion_) == VersionOrder::ascending;
    lastCheckTime_ = options_.clock->now();
    recentReleases_ = infos;
    if (hasNewVersion_)
        checkState_ = UpdateCheckState::updateAvailable(
            runningText, *latestVersion_, latest.body.value_or(updateText("update.no_release_notes")),
            address);
    else
        checkState_ = UpdateCheckState::upToDate(runningText);
    publish();
    logInfo(kUpdate, QStringLiteral("Check done: v") + runningText + QStringLiteral(" -> v") +
                         *latestVersion_ + QStringLiteral(", found ") + QString::number(infos.size()) +
                         QStringLiteral(" releases"));
}

// --- download and installation ---

void UpdateChecker::checkLocation() const {
    const QString path = appExecutablePath();
    const QString prefix = installPrefix();
    const QString expected = QFileInfo(prefix + QStringLiteral("/bin/Tarnwick")).canonicalFilePath();
    const QString actual = QFileInfo(path).canonicalFilePath();
    if (expected.isEmpty() || actual != expected)
        throw UpdateError::invalidAppLocation(path, prefix);
}

void UpdateChecker::setProgress(qint64 written, qint64 expected) {
    const double progress = expected >= 1 ? double(written) / double(expected) : 0.0;
    downloadProgress_ = progress;
    downloadedBytes_ = written;
    totalBytes_ = expected;
    const QLocale locale;
    downloadStatus_ = locale.formattedDataSize(written) + QStringLiteral(" / ") +
                      locale.formattedDataSize(std::max<qint64>(expected, 0));
    checkState_ = UpdateCheckState::downloading(progress, written, expected);
    publish();
}

void UpdateChecker::setInstallingStatus(const QString& status) {
    downloadStatus_ = status;
    checkState_ = UpdateCheckState::installing(status);
    publish();
}

QCoro::Task<QByteArray> UpdateChecker::fetchChecksum(QUrl url) {
    if (!isAllowedFeedAddress(url))
        throw UpdateError::checksumUnavailable(QStringLiteral("invalid address"));
    if (!options_.network)
        throw UpdateError::checksumUnavailable(QStringLiteral("no network access"));
    const QPointer<UpdateChecker> self(this);
    const net::ReplyHolder reply(options_.network->get(makeRequest(url, options_.requestTimeout)));
    QNetworkReply* raw = reply.get();
    currentReply_ = raw;
    guardRedirects(raw);
    auto body = std::make_shared<QByteArray>();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, body] {
        body->append(raw->readAll());
        if (body->size() > kMaxChecksumBytes)
            raw->abort();
    });
    const bool finished = co_await net::replyFinished(raw);
    if (!finished || !self || cancelRequested_)
        throw UpdateError::cancelled();
    body->append(raw->readAll());
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->error() != QNetworkReply::NoError || status != 200)
        throw UpdateError::checksumUnavailable(
            status >= 400 ? QStringLiteral("HTTP ") + QString::number(status) : raw->errorString());
    const std::optional<QByteArray> digest = parseChecksum(*body);
    if (!digest)
        throw UpdateError::checksumUnavailable(QStringLiteral("no SHA-256 digest in the checksum file"));
    co_return *digest;
}

QCoro::Task<QByteArray> UpdateChecker::downloadFile(QUrl url, QString path) {
    if (!options_.network)
        throw UpdateError::downloadFailed(QStringLiteral("no network access"));
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw UpdateError::downloadFailed(file->errorString());
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    auto writeFailed = std::make_shared<QString>();
    // The archive and its unpacked copy both land in this folder.
    const QString folder = QFileInfo(path).absolutePath();
    const qint64 cap = options_.maxDownloadBytes;
    const qint64 free = freeSpaceOf(folder);
    if (free >= 0 && free < 2 * kMinFreeBytes)
        throw UpdateError::downloadFailed(QStringLiteral("not enough free space in ") + folder);

    const net::ReplyHolder reply(options_.network->get(makeRequest(url, options_.downloadTimeout)));
    QNetworkReply* raw = reply.get();
    currentReply_ = raw;
    guardRedirects(raw);
    // The network thread waits for this one instead of buffering whatever the server sends.
    raw->setReadBufferSize(kDownloadBufferBytes);
    const QPointer<UpdateChecker> self(this);
    auto received = std::make_shared<qint64>(0);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, file, hash, writeFailed, received, cap] {
        if (!writeFailed->isEmpty())
            return;
        const QByteArray chunk = raw->readAll();
        *received += chunk.size();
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
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid() || !writeFailed->isEmpty())
            return;
        const qint64 size = length.toLongLong();
        if (size > cap)
            *writeFailed = QStringLiteral("the file is larger than ") + QLocale::c().formattedDataSize(cap);
        else if (free >= 0 && size > (free - kMinFreeBytes) / 3)
            *writeFailed = QStringLiteral("not enough free space in ") + folder;
        if (!writeFailed->isEmpty())
            raw->abort();
    });
    auto shown = std::make_shared<QElapsedTimer>();
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [self, shown](qint64 bytes, qint64 total) {
        // A window redraw per network packet would keep the main thread busy for nothing.
        if (!self || (shown->isValid() && shown->elapsed() < kProgressIntervalMs && bytes != total))
            return;
        shown->start();
        self->setProgress(bytes, total);
    });
    // One completion only: the reply finishes once, whatever it reported before.
    const bool finished = co_await net::replyFinished(raw);
    if (!finished || !self || cancelRequested_)
        throw UpdateError::cancelled();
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
    if (!writeFailed->isEmpty())
        throw UpdateError::downloadFailed(*writeFailed);
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->error() != QNetworkReply::NoError || status != 200) {
        const QString reason = status >= 400 ? QStringLiteral("HTTP ") + QString::number(status)
                               : raw->error() == QNetworkReply::OperationCanceledError
                                   ? QStringLiteral("the download timed out")
                                   : raw->errorString();
        throw UpdateError::downloadFailed(reason);
    }
    co_return hash->result().toHex();
}

QCoro::Task<void> UpdateChecker::install(QString address, QString workFolder) {
    const QPointer<UpdateChecker> self(this);
    const QUrl url(address, QUrl::StrictMode);
    const QString checksumAddress = checksumURL_.value_or(QString());

    const QByteArray expected = co_await fetchChecksum(QUrl(checksumAddress, QUrl::StrictMode));
    if (!self)
        throw UpdateError::cancelled();
    const QString archivePath =
        workFolder + '/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tar.gz");
    const QByteArray actual = co_await downloadFile(url, archivePath);
    if (!self)
        throw UpdateError::cancelled();
    currentReply_ = nullptr;
    if (actual != expected) {
        logError(kUpdate, QStringLiteral("Checksum mismatch: expected ") + QString::fromLatin1(expected) +
                              QStringLiteral(", got ") + QString::fromLatin1(actual));
        throw UpdateError::checksumMismatch();
    }

    downloadProgress_ = 1.0;
    setInstallingStatus(updateText("update.status.unpacking"));
    const QString unpackFolder = workFolder + QStringLiteral("/unpack");
    if (!QDir().mkpath(unpackFolder))
        throw Error(ErrorCategory::Io, "Failed to create the unpacking folder");
    co_await unpackUpdateArchive(archivePath, unpackFolder, options_.tarProgram);
    if (!self)
        throw UpdateError::cancelled();

    setInstallingStatus(updateText("update.status.preparing"));
    const QString found = findAppBundle(unpackFolder);
    // Taken at once from what was just unpacked from the checked archive, before anything waits
    // (the administrator's prompt): the helper installs only files with these digests.
    QHash<QString, QString> digests;
    try {
        async::SerialWorker worker(QStringLiteral("UpdateDigest"));
        digests = co_await worker.run(&digestEntries, found);
    } catch (const treedigest::TreeDigestError& e) {
        logError(kUpdate, QStringLiteral("Digest of the unpacked update failed: ") + describe(e));
        throw UpdateError::unzipFailed(describe(e));
    }
    if (!self)
        throw UpdateError::cancelled();

    setInstallingStatus(updateText("update.status.installing"));
    const QString prefix = installPrefix();
    bool forAllUsers = false;
    for (const char* entry : kInstallOrder) {
        const QString source = found + '/' + QLatin1String(entry);
        const QString target = QDir::cleanPath(prefix + '/' + QLatin1String(entry));
        if (QFileInfo::exists(source) && QFileInfo::exists(target) && needsAdministrator(target))
            forAllUsers = true;
    }
    if (forAllUsers) {
        logInfo(kUpdate, QStringLiteral("Asking an administrator to authorise the update for all users"));
        try {
            co_await options_.authorizeInstall();
        } catch (const UpdateError& e) {
            logError(kUpdate, QStringLiteral("Update not authorised: ") + describe(e));
            throw;
        }
        if (!self)
            throw UpdateError::cancelled();
    }
    for (const char* entry : kInstallOrder) {
        const QString source = found + '/' + QLatin1String(entry);
        const QString target = QDir::cleanPath(prefix + '/' + QLatin1String(entry));
        // Only what both the update and this installation have.
        if (!QFileInfo::exists(source) || !QFileInfo::exists(target))
            continue;
        QString message;
        try {
            message = co_await options_.installEntry(source, target, digests.value(QLatin1String(entry)));
        } catch (const kernel::HelperError& e) {
            throw UpdateError::installFailed(e.text());
        } catch (const std::exception& e) {
            throw UpdateError::installFailed(describe(e));
        }
        logDebug(kUpdate, QStringLiteral("Helper response: ") + message);
        if (!self)
            throw UpdateError::cancelled();
    }
}

QCoro::Task<void> UpdateChecker::downloadAndInstall(QString address, std::function<void()> beforeRestart) {
    const QPointer<UpdateChecker> self(this);
    checkLocation();
    cancelRequested_ = false;
    downloadProgress_ = 0;
    downloadedBytes_ = 0;
    totalBytes_ = 0;
    downloadStatus_ = updateText("update.status.starting_download");
    checkState_ = UpdateCheckState::downloading(0, 0, 0);
    publish();

    logInfo(kUpdate, QStringLiteral("Downloading: ") + address);
    const QUrl url(address, QUrl::StrictMode);
    if (!isAllowedFeedAddress(url))
        throw UpdateError::invalidURL();
    if (!checksumURL_ || downloadURL_ != address)
        throw UpdateError::checksumUnavailable(
            QStringLiteral("this release publishes no SHA-256 for the file"));

    const QString tempRoot = options_.temporaryFolder.isEmpty() ? QDir::tempPath() : options_.temporaryFolder;
    const QString workFolder = makePrivateFolder(tempRoot);
    std::exception_ptr failure;
    try {
        co_await install(address, workFolder);
    } catch (...) {
        failure = std::current_exception();
    }
    // The archive and the unpacked files are not needed after this, whatever happened: the
    // helper has made its own copy.
    removeFolder(workFolder);
    if (!self)
        co_return;
    currentReply_ = nullptr;
    if (failure)
        std::rethrow_exception(failure);

    setCheckState(UpdateCheckState::installing(updateText("update.status.restarting")));
    co_await performGracefulRestart(std::move(beforeRestart));
}

void UpdateChecker::cancelDownload() {
    cancelRequested_ = true;
    if (currentReply_)
        currentReply_->abort();
    currentReply_ = nullptr;
    const std::optional<QString> running = currentAppVersion();
    if (checkState_.kind == UpdateCheckState::Kind::downloading && latestVersion_ && running) {
        setCheckState(UpdateCheckState::updateAvailable(
            *running, *latestVersion_, releaseNotes_.value_or(QString()), downloadURL_.value_or(QString())));
    }
    logInfo(kUpdate, QStringLiteral("Download cancelled"));
}

qint64 UpdateChecker::freeSpaceOf(const QString& folder) const {
    if (options_.freeSpace)
        return options_.freeSpace(folder);
    const QStorageInfo storage(folder);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

void UpdateChecker::cancelCheck() {
    if (checkState_.kind != UpdateCheckState::Kind::checking || !checkReply_)
        return;
    checkCancelled_ = true;
    checkReply_->abort();
}

void UpdateChecker::cancelBackgroundTasks() {
    logInfo(kUpdate, QStringLiteral("Cancelling background tasks"));
    if (currentReply_)
        currentReply_->abort();
    currentReply_ = nullptr;
}

// --- the restart ---

QCoro::Task<void> UpdateChecker::performGracefulRestart(std::function<void()> beforeRestart) {
    const QPointer<UpdateChecker> self(this);
    async::Clock* clock = options_.clock;
    logInfo(kUpdate, QStringLiteral("Starting graceful restart"));
    if (beforeRestart)
        beforeRestart();
    co_await clock->sleepFor(300ms);
    if (!self)
        co_return;
    co_await stopKernelForUpdate();
    if (!self)
        co_return;
    logInfo(kUpdate, QStringLiteral("Kernel stop completed"));
    co_await clearSystemProxyForUpdate();
    if (!self)
        co_return;
    logInfo(kUpdate, QStringLiteral("System proxy cleared"));
    co_await terminateDashboard();
    if (!self)
        co_return;
    logInfo(kUpdate, QStringLiteral("Dashboard terminated"));
    cancelBackgroundTasks();
    co_await clock->sleepFor(500ms);
    if (!self)
        co_return;
    logInfo(kUpdate, QStringLiteral("Exiting for update restart (Helper will launch new app)"));
    if (restartHost_)
        restartHost_->terminateForUpdate();
    else
        QCoreApplication::quit();
}

QCoro::Task<void> UpdateChecker::stopKernelForUpdate() {
    logInfo(kUpdate, QStringLiteral("Stopping kernel for update"));
    if (!restartHost_ || !restartHost_->hasAppDelegate()) {
        logWarning(kUpdate, QStringLiteral("Cannot get AppDelegate.shared"));
        co_return;
    }
    const api::ConnectionStatus status = restartHost_->connectionStatus();
    if (status.kind() == api::ConnectionStatus::Kind::connected) {
        logInfo(kUpdate, QStringLiteral("Calling controller.stopKernel()"));
        co_await restartHost_->stopKernel();
        logInfo(kUpdate, QStringLiteral("Kernel stopped"));
    } else {
        logDebug(kUpdate, QStringLiteral("Kernel not running (status: ") + statusText(status) +
                              QStringLiteral("), skip"));
    }
}

QCoro::Task<void> UpdateChecker::clearSystemProxyForUpdate() {
    logInfo(kUpdate, QStringLiteral("Clearing system proxy"));
    if (!restartHost_ || !restartHost_->hasAppDelegate()) {
        logWarning(kUpdate, QStringLiteral("Cannot get AppDelegate.shared"));
        co_return;
    }
    co_await restartHost_->restoreSystemNetworkSettings();
    logInfo(kUpdate, QStringLiteral("System proxy cleared"));
}

QCoro::Task<void> UpdateChecker::terminateDashboard() {
    const QPointer<UpdateChecker> self(this);
    async::Clock* clock = options_.clock;
    RunningDashboard* dashboard = dashboard_;
    logInfo(kUpdate, QStringLiteral("Terminating Dashboard"));
    if (!dashboard || !dashboard->find()) {
        logDebug(kUpdate, QStringLiteral("Dashboard not running"));
        co_return;
    }
    dashboard->terminate();
    if (dashboard->hasTerminated()) {
        logInfo(kUpdate, QStringLiteral("Dashboard terminated"));
        co_return;
    }
    for (int pause = 1; pause <= 20; ++pause) {
        co_await clock->sleepFor(100ms);
        if (!self)
            co_return;
        if (pause < 20 && dashboard->hasTerminated()) {
            logInfo(kUpdate, QStringLiteral("Dashboard terminated"));
            co_return;
        }
    }
    if (!dashboard->hasTerminated()) {
        logWarning(kUpdate, QStringLiteral("Force killing Dashboard"));
        dashboard->forceTerminate();
    }
}

} // namespace tarnwick::update

#include "moc_UpdateChecker.cpp"
