/*
 * Runs two release checks and one installation as coroutines that write the checker's fields and
 * announce them through changed(). A user-visible check records the newest release's address and
 * checksum address, and downloadAndInstall accepts only that same address. The installation then
 * goes through installationSteps (preconditions, private folder, clean-up), install (checksum,
 * download, unpacking, digests, helper) and performGracefulRestart. The checker can be destroyed
 * during any wait, so the coroutines hold a QPointer to it and test that before touching members
 * again.
 */
#include "menubar/update/UpdateChecker.h"

#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "menubar/foundation/Logger.h"
#include "menubar/update/UpdateArchive.h"
#include "menubar/update/UpdateDownload.h"
#include "menubar/update/UpdateError.h"
#include "menubar/update/UpdateInstaller.h"
#include "menubar/update/UpdateLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QSysInfo>
#include <QUuid>

namespace tarnwick::update {

// The options are moved into options_, so the body reads only options_. That member is declared
// before the four parts and so is destroyed after them.
UpdateChecker::UpdateChecker(UpdateCheckerOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    // Filled in here once, so that checkRecentReleases can pass the architecture to
    // selectDownloadAsset without a fallback of its own.
    if (options_.architecture.isEmpty())
        options_.architecture = QSysInfo::buildCpuArchitecture();
    feed_ = std::make_unique<ReleaseFeed>(options_.feed, options_.network, options_.clock,
                                          options_.requestTimeout);
    downloader_ = std::make_unique<UpdateDownloader>(
        UpdateDownloadOptions{options_.network, options_.requestTimeout, options_.downloadTimeout,
                              options_.maxDownloadBytes, options_.freeSpace});
    installer_ = std::make_unique<UpdateInstaller>(
        UpdateInstallerOptions{options_.appExecutablePath, options_.installPrefix, options_.installEntry,
                               options_.authorizeInstall, options_.checkHelper});
    restart_ = std::make_unique<UpdateRestart>(options_.clock);
}

// QObject clears QPointers only in its own destructor, which runs after this body and after the
// members are gone. A coroutine resumed by this abort therefore still finds its guard set, and the
// members it then uses must still exist, which holds only while this body runs.
UpdateChecker::~UpdateChecker() {
    // While every part is still there: a download waiting on the transfer ends now.
    downloader_->abortTransfer();
}

void UpdateChecker::setRestartHost(UpdateRestartHost* host) {
    restart_->setHost(host);
}

void UpdateChecker::setRunningDashboard(RunningDashboard* dashboard) {
    restart_->setRunningDashboard(dashboard);
}

const ReleaseFeedSettings& UpdateChecker::feed() const {
    return feed_->settings();
}

// Slots connected directly run inside this call. Fields that belong together must all be assigned
// before it, or a listener reads a half-updated set.
void UpdateChecker::publish() {
    Q_EMIT changed();
}

// For changes of the state alone. Code that changes other fields as well assigns checkState_
// itself and calls publish() once at the end.
void UpdateChecker::setCheckState(const UpdateCheckState& state) {
    checkState_ = state;
    publish();
}

std::optional<QString> UpdateChecker::currentAppVersion() const {
    // A supplied function has the last word: when it returns nothing, the version is unknown and
    // the application's own version is not tried.
    if (options_.runningVersion)
        return options_.runningVersion();
    const QString version = QCoreApplication::applicationVersion();
    // An empty version becomes "unknown" rather than a value to compare. Both checks then leave
    // hasNewVersion_ false instead of offering an update.
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

QString UpdateChecker::appExecutablePath() const {
    return installer_->appExecutablePath();
}

QString UpdateChecker::installPrefix() const {
    return installer_->installPrefix();
}

// --- release checks ---

QCoro::Task<void> UpdateChecker::checkForUpdates() {
    // Quiet check: it leaves checkState_ alone, and its failures go to the log at most. It also
    // leaves downloadURL_ and checksumURL_ as they are, so it can announce a version but does not
    // make one installable; that takes checkRecentReleases.
    const QPointer<UpdateChecker> self(this);
    // The time is shared with the user-visible check, so either kind of completed check holds this
    // one back. After a check at 12:00, a call at 12:59 returns here and one at 13:00 goes on.
    if (lastCheckTime_ &&
        options_.clock->now() - *lastCheckTime_ < std::chrono::seconds(qint64(kCheckInterval)))
        co_return;
    const std::optional<QUrl> url = feed_->url(QStringLiteral("/releases/latest"));
    if (!url)
        co_return;

    ReleaseFeed::Answer answer;
    try {
        answer = co_await feed_->fetch(*url);
    } catch (const std::exception& e) {
        logWarning(kUpdateLog, QStringLiteral("Check failed: ") + errorLogText(e));
        co_return;
    }
    // The guard comes first: if the checker was destroyed during the fetch, nothing below may run.
    // No further wait follows, so one test is enough.
    if (!self || answer.status != 200)
        co_return;
    GitHubRelease release;
    try {
        release = GitHubRelease::decodeOne(answer.body);
    } catch (const std::exception& e) {
        logWarning(kUpdateLog, QStringLiteral("Check failed: ") + errorLogText(e));
        co_return;
    }

    const QString version = releaseVersion(release.tagName);
    const std::optional<QString> running = currentAppVersion();
    latestVersion_ = version;
    hasNewVersion_ = running && compareVersions(*running, version) == VersionOrder::ascending;
    // Set only after a decoded answer. A failed or refused check leaves the old time, so the next
    // call may try again without waiting out the hour.
    lastCheckTime_ = options_.clock->now();
    publish();
    logInfo(kUpdateLog, QStringLiteral("Version check: current=") +
                            running.value_or(QStringLiteral("unknown")) + QStringLiteral(", latest=") +
                            version + QStringLiteral(", hasUpdate=") +
                            (hasNewVersion_ ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<void> UpdateChecker::checkRecentReleases() {
    const QPointer<UpdateChecker> self(this);
    // The window shows the running installation; a check now would hide its progress and its end
    // and offer a second installation beside it.
    if (installationRunning_) {
        logInfo(kUpdateLog, QStringLiteral("Check skipped: an update is being installed"));
        publish();
        co_return;
    }
    // The checking state is published before the first wait, because cancelCheck acts only in that
    // state. The old rows are cleared with it, so a check that fails shows no list from an earlier
    // one.
    feed_->beginCheck();
    checkState_ = UpdateCheckState::checking();
    recentReleases_.clear();
    publish();

    const std::optional<QUrl> url = feed_->url(QStringLiteral("/releases?per_page=10"));
    if (!url) {
        // This address is used only to choose the message and is not fetched. An http address with
        // a host gets the text about https; anything else gets the one about an address that
        // cannot be built.
        const QUrl unchecked = feed_->uncheckedUrl(QStringLiteral("/releases?per_page=10"));
        // Plain http reaches this machine only: anything on the way could offer its own release.
        if (unchecked.isValid() && unchecked.scheme() == QStringLiteral("http") &&
            !unchecked.host().isEmpty()) {
            const QString feed = feed_->settings().apiBase;
            logWarning(kUpdateLog, QStringLiteral("Check refused: the release feed must use https: ") + feed);
            setCheckState(UpdateCheckState::error(updateText("update.error.feed_needs_https").arg(feed)));
            co_return;
        }
        logWarning(kUpdateLog, QStringLiteral("Check refused: cannot build the release feed address from ") +
                                   feed_->settings().apiBase);
        setCheckState(UpdateCheckState::error(updateText("update.error.no_api_address")));
        co_return;
    }

    ReleaseFeed::Answer answer;
    // The failure is kept in two forms, the window's text and the log's English. It is carried out
    // of the handler because endCheck below has to run after a failed fetch as well as a
    // successful one.
    QString failure;
    QString failureInEnglish;
    try {
        answer = co_await feed_->fetch(*url, options_.checkDeadline);
    } catch (const std::exception& e) {
        failure = errorText(e);
        failureInEnglish = errorLogText(e);
    }
    if (!self)
        co_return;
    // Asked before the failure and the status are looked at, so a check the user cancelled is
    // reported as cancelled and not as a failed request.
    if (feed_->endCheck()) {
        setCheckState(UpdateCheckState::error(i18n::localized(QStringLiteral("update.check_cancelled"))));
        logInfo(kUpdateLog, QStringLiteral("Check cancelled"));
        co_return;
    }
    if (!failure.isEmpty()) {
        setCheckState(UpdateCheckState::error(updateText("update.error.check_failed").arg(failure)));
        logWarning(kUpdateLog, QStringLiteral("Check failed: ") + failureInEnglish);
        co_return;
    }
    // An answer without an HTTP status gets its own text; the branch below would show it as "HTTP
    // 0".
    if (answer.status == 0) {
        setCheckState(UpdateCheckState::error(updateText("update.error.request_failed")));
        co_return;
    }
    if (answer.status != 200) {
        // A refusal (rate limit, server error) says nothing about newer versions.
        const QString status = QStringLiteral("HTTP ") + QString::number(answer.status);
        setCheckState(UpdateCheckState::error(updateText("update.error.check_failed").arg(status)));
        logWarning(kUpdateLog, QStringLiteral("Check failed: ") + status);
        co_return;
    }
    QList<GitHubRelease> releases;
    try {
        releases = GitHubRelease::decodeList(answer.body);
    } catch (const std::exception& e) {
        setCheckState(UpdateCheckState::error(updateText("update.error.check_failed").arg(errorText(e))));
        logWarning(kUpdateLog, QStringLiteral("Check failed: ") + errorLogText(e));
        co_return;
    }

    const std::optional<QString> running = currentAppVersion();
    const QString runningText = running.value_or(updateText("update.unknown_version"));
    // Read anew at each check, so a changed preference takes effect at the next one without
    // rebuilding the checker.
    const bool includeBeta = options_.includeBeta
                                 ? options_.includeBeta()
                                 : QSettings().value(QStringLiteral("update.includeBeta"), false).toBool();
    releases = orderReleases(std::move(releases), includeBeta);
    const QList<ReleaseInfo> infos = releaseRows(releases, runningText, QDateTime::currentDateTime());

    if (infos.isEmpty()) {
        checkState_ = UpdateCheckState::upToDate(runningText);
        lastCheckTime_ = options_.clock->now();
        publish();
        co_return;
    }

    // The first release and the first row are taken as the same release: the version comes from
    // the row, the notes and files from the release. releaseRows must therefore keep the order
    // orderReleases gave.
    const GitHubRelease& latest = releases.first();
    const std::optional<InstallableAsset> asset = selectDownloadAsset(latest.assets, options_.architecture);
    // Without a file for this architecture the address is the release's web page and checksumURL_
    // stays empty. isInstallable() is then false, and installationSteps refuses the address.
    const QString address = asset ? asset->downloadURL : latest.htmlUrl;
    latestVersion_ = infos.first().version;
    releaseNotes_ = latest.body;
    downloadURL_ = address;
    checksumURL_ = asset ? std::optional<QString>(asset->checksumURL) : std::nullopt;
    hasNewVersion_ = running && compareVersions(*running, *latestVersion_) == VersionOrder::ascending;
    lastCheckTime_ = options_.clock->now();
    recentReleases_ = infos;
    // An unknown running version also ends in the up-to-date branch, shown with the "unknown
    // version" text, since hasNewVersion_ needs a version to compare.
    if (hasNewVersion_)
        checkState_ = UpdateCheckState::updateAvailable(
            runningText, *latestVersion_, latest.body.value_or(updateText("update.no_release_notes")),
            address);
    else
        checkState_ = UpdateCheckState::upToDate(runningText);
    publish();
    logInfo(kUpdateLog, QStringLiteral("Check done: v") + runningText + QStringLiteral(" -> v") +
                            *latestVersion_ + QStringLiteral(", found ") + QString::number(infos.size()) +
                            QStringLiteral(" releases"));
}

// Only asks the feed to stop. The state changes when checkRecentReleases resumes and endCheck
// reports the cancel, so it is still "checking" when this returns.
void UpdateChecker::cancelCheck() {
    if (checkState_.kind != UpdateCheckState::Kind::checking)
        return;
    feed_->cancelCheck();
}

// --- download and installation ---

void UpdateChecker::setProgress(qint64 written, qint64 expected) {
    // A total of zero or less counts as unknown and gives 0.0, which avoids dividing by zero. For
    // example, 50 of 200 bytes gives 0.25, while 50 of 0 gives 0.0.
    const double progress = expected >= 1 ? double(written) / double(expected) : 0.0;
    downloadProgress_ = progress;
    downloadedBytes_ = written;
    totalBytes_ = expected;
    checkState_ = UpdateCheckState::downloading(progress, written, expected);
    publish();
}

void UpdateChecker::setInstallingStatus(const QString& status) {
    checkState_ = UpdateCheckState::installing(status);
    publish();
}

QCoro::Task<void> UpdateChecker::install(QString address, QString workFolder) {
    const QPointer<UpdateChecker> self(this);
    const QUrl url(address, QUrl::StrictMode);
    const QString checksumAddress = checksumURL_.value_or(QString());

    // The checksum is fetched before the archive, so a release whose checksum cannot be had costs
    // no large download.
    const QByteArray expected = co_await downloader_->fetchChecksum(QUrl(checksumAddress, QUrl::StrictMode));
    if (!self)
        throw UpdateError::cancelled();
    const QString archivePath =
        workFolder + '/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tar.gz");
    // The task is made before it is awaited: GCC 12 destroys a lambda made inside co_await twice.
    auto download = downloader_->downloadFile(
        url, archivePath, [this](qint64 written, qint64 total) { setProgress(written, total); });
    const QByteArray actual = co_await std::move(download);
    if (!self)
        throw UpdateError::cancelled();
    // Refused before a byte of it is parsed.
    requireChecksum(expected, actual);

    // Set explicitly because a download of unknown size leaves the progress at 0. The next call
    // publishes it together with the new status.
    downloadProgress_ = 1.0;
    setInstallingStatus(updateText("update.status.unpacking"));
    // A folder of its own beside the archive, as unpacking needs an empty one. Both lie in
    // workFolder, so removing that clears everything.
    const QString unpackFolder = workFolder + QStringLiteral("/unpack");
    if (!QDir().mkpath(unpackFolder))
        throw Error(ErrorCategory::Io, "Failed to create the unpacking folder");
    // Read once more, from one descriptor: the bytes unpacked are the bytes checked, whatever
    // happened to the file since the download.
    const UnpackedMembers members = co_await unpackUpdateArchive(archivePath, expected, unpackFolder);
    if (!self)
        throw UpdateError::cancelled();

    setInstallingStatus(updateText("update.status.preparing"));
    // The installation may lie deeper than the unpacking folder: "x/bin/Tarnwick" in the archive
    // gives "<unpackFolder>/x". The digest step gets both paths, because the members are keyed
    // from the unpacking folder and the entries are looked up at the place found.
    const QString found = findAppBundle(unpackFolder);
    if (options_.unpacked)
        options_.unpacked(unpackFolder);
    // Taken at once, before anything waits (the administrator's prompt), and only of files that
    // still hold what the archive gave them: the helper installs only files with these digests.
    const QHash<QString, QString> digests = co_await digestUnpackedUpdate(unpackFolder, found, members);
    if (!self)
        throw UpdateError::cancelled();

    setInstallingStatus(updateText("update.status.installing"));
    co_await installer_->install(found, digests);
}

QCoro::Task<void> UpdateChecker::downloadAndInstall(QString address, std::function<void()> beforeRestart) {
    const QPointer<UpdateChecker> self(this);
    // Makes checkRecentReleases leave the state alone until the steps have ended, the restart
    // included. The failure is held and thrown again only after the flag is cleared, so a failed
    // update does not block later checks.
    installationRunning_ = true;
    std::exception_ptr failure;
    try {
        auto steps = installationSteps(std::move(address), std::move(beforeRestart));
        co_await std::move(steps);
    } catch (const std::exception& e) {
        // Every failure is on record, whoever shows it (the user's cancel is logged as such).
        if (errorCategoryOf(e) != ErrorCategory::Cancelled)
            logWarning(kUpdateLog, QStringLiteral("Update failed: ") + QString::fromStdString(logTextOf(e)));
        failure = std::current_exception();
    }
    if (self)
        installationRunning_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> UpdateChecker::installationSteps(QString address, std::function<void()> beforeRestart) {
    const QPointer<UpdateChecker> self(this);
    // Comes before any field is changed, so a refusal here leaves the window's state as it was.
    // Later failures leave it at downloading or installing until the caller sets another.
    installer_->checkLocation();
    downloader_->reset();
    downloadProgress_ = 0;
    downloadedBytes_ = 0;
    totalBytes_ = 0;
    checkState_ = UpdateCheckState::downloading(0, 0, 0);
    publish();

    const QUrl url(address, QUrl::StrictMode);
    if (!isAllowedFeedAddress(url))
        throw UpdateError::invalidURL();
    // checksumURL_ belongs to the file the last user-visible check chose. Any other address, such
    // as an older release's, would be compared with the wrong file's checksum, so it is refused.
    if (!checksumURL_ || downloadURL_ != address)
        throw UpdateError::checksumUnavailable(
            QStringLiteral("this release publishes no SHA-256 for the file"));
    // Nothing is downloaded for an installation the helper cannot make, or nobody may allow.
    co_await installer_->checkHelper();
    if (!self)
        throw UpdateError::cancelled();
    co_await installer_->authorizeIfNeeded();
    if (!self)
        throw UpdateError::cancelled();
    logInfo(kUpdateLog, QStringLiteral("Downloading: ") + address);

    const QString tempRoot = options_.temporaryFolder.isEmpty() ? QDir::tempPath() : options_.temporaryFolder;
    // Made outside the try block: if this throws, there is no folder to remove yet.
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
    // With the checker gone the failure is dropped and the task ends normally, without a restart.
    // The folder is already removed by then, since that needs only local values.
    if (!self)
        co_return;
    if (failure)
        std::rethrow_exception(failure);

    setCheckState(UpdateCheckState::installing(updateText("update.status.restarting")));
    co_await performGracefulRestart(std::move(beforeRestart));
}

void UpdateChecker::cancelDownload() {
    downloader_->cancel();
    const std::optional<QString> running = currentAppVersion();
    // Only a running download goes back to the offer, rebuilt from the fields of the last check.
    // In the installing state, or when either version is unknown, the state stays as it is.
    if (checkState_.kind == UpdateCheckState::Kind::downloading && latestVersion_ && running) {
        setCheckState(UpdateCheckState::updateAvailable(
            *running, *latestVersion_, releaseNotes_.value_or(QString()), downloadURL_.value_or(QString())));
    }
    logInfo(kUpdateLog, QStringLiteral("Download cancelled"));
}

void UpdateChecker::cancelBackgroundTasks() {
    logInfo(kUpdateLog, QStringLiteral("Cancelling background tasks"));
    // Unlike cancelDownload, this stops the transfer without putting the window back to the offer;
    // it is what the restart calls.
    downloader_->abortTransfer();
}

// --- the restart ---

QCoro::Task<void> UpdateChecker::performGracefulRestart(std::function<void()> beforeRestart) {
    // As in install, the task and its lambda are made before the co_await, because of the GCC 12
    // double destruction described there.
    auto restart = restart_->perform(std::move(beforeRestart), [this] { cancelBackgroundTasks(); });
    co_await std::move(restart);
}

} // namespace tarnwick::update

#include "moc_UpdateChecker.cpp"
