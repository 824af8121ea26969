#pragma once
// The tray app's self-update engine: the quiet check of the latest release at launch, the
// user-visible check of the ten most recent ones, and the download, check, unpacking and
// installation (through the helper) of a chosen release, followed by the app's orderly exit.
// It holds the state the update window shows and drives its parts: the release feed
// (ReleaseFeed), the download (UpdateDownloader), the installation (UpdateInstaller) and the
// restart (UpdateRestart). Main thread only; the published fields change there and announce it
// with changed().

#include "common/async/Clock.h"
#include "common/async/DetachedTask.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/UpdateCheckerContract.h"
#include "menubar/update/ReleaseFeed.h"
#include "menubar/update/ReleaseRecords.h"
#include "menubar/update/UpdateRestart.h"
#include "menubar/update/VersionRules.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tarnwick::update {

class UpdateDownloader;
class UpdateInstaller;

struct UpdateCheckerOptions {
    ReleaseFeedSettings feed;
    // Required; outlives the checker.
    QNetworkAccessManager* network = nullptr;
    async::Clock* clock = &async::SystemClock::instance();
    // None: the app's own version.
    std::function<std::optional<QString>()> runningVersion;
    // None: the user default "update.includeBeta".
    std::function<bool()> includeBeta;
    // Empty: the build's architecture ("x86_64", "arm64", …).
    QString architecture;
    // Empty: this program's path and the install prefix (TARNWICK_INSTALL_PREFIX, else the
    // build's prefix).
    QString appExecutablePath;
    QString installPrefix;
    // Empty: the system's temporary folder.
    QString temporaryFolder;
    // Replaces one installed entry (the helper's "installUpdate") with the source whose files have
    // `sourceDigest` (common/treedigest), as part of the update `updateId` (`lastEntry` for its
    // last); returns the helper's message, throws its error. None: the shared helper client.
    std::function<QCoro::Task<QString>(QString sourcePath, QString targetPath, QString sourceDigest,
                                       QString updateId, bool lastEntry)>
        installEntry;
    // Obtains an administrator's authorisation for this process before an installation that is
    // not the user's own is replaced (the helper checks it); throws UpdateError. None: polkit's
    // prompt through pkcheck.
    std::function<QCoro::Task<void>()> authorizeInstall;
    // Returns once the helper answers, before anything is downloaded; throws its error otherwise.
    // None: the shared helper client's "getVersion".
    std::function<QCoro::Task<void>()> checkHelper;
    // Tests only: called with the unpacking folder once the update is unpacked, before the
    // digest of its files is taken (what another program of the user may do then).
    std::function<void(const QString& unpackedFolder)> unpacked;
    std::chrono::milliseconds requestTimeout{30'000};
    std::chrono::milliseconds downloadTimeout{60'000};
    // The user-visible check ends after this however slowly the feed keeps sending (on `clock`).
    std::chrono::milliseconds checkDeadline{60'000};
    // A release archive is tens of megabytes; a download past this is not one.
    qint64 maxDownloadBytes = 256LL * 1024 * 1024;
    // Free bytes of the folder the update is downloaded and unpacked into. None: the file
    // system's own figure.
    std::function<qint64(const QString& folder)> freeSpace;
};

class UpdateChecker : public QObject, public controller::UpdateChecker {
    Q_OBJECT
public:
    static constexpr double kCheckInterval = 3600;

    explicit UpdateChecker(UpdateCheckerOptions options, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // The app's parts the restart uses; none until the app sets them.
    void setRestartHost(UpdateRestartHost* host);
    void setRunningDashboard(RunningDashboard* dashboard);

    // --- published ---
    bool hasNewVersion() const override { return hasNewVersion_; }
    std::optional<QString> latestVersion() const override { return latestVersion_; }
    const std::optional<QString>& releaseNotes() const { return releaseNotes_; }
    const std::optional<QString>& downloadURL() const { return downloadURL_; }
    const UpdateCheckState& checkState() const { return checkState_; }
    const QList<ReleaseInfo>& recentReleases() const { return recentReleases_; }
    double downloadProgress() const { return downloadProgress_; }
    qint64 downloadedBytes() const { return downloadedBytes_; }
    qint64 totalBytes() const { return totalBytes_; }
    // The download address is a file this build can install (with a published checksum);
    // otherwise it is the release page.
    bool isInstallable() const { return checksumURL_.has_value(); }

    const ReleaseFeedSettings& feed() const;
    std::optional<async::Clock::TimePoint> lastCheckTime() const { return lastCheckTime_; }

    // Written by the update window after a failed installation.
    void setCheckState(const UpdateCheckState& state);

    // --- checks (never throw; outcomes are published state and log lines) ---
    QCoro::Task<void> checkForUpdates();
    // While an installation runs it leaves the state as it is.
    QCoro::Task<void> checkRecentReleases();
    void startRecentReleasesCheck() override {
        async::runDetached(checkRecentReleases(), QStringLiteral("Update"),
                           QStringLiteral("Recent releases check"), controller::errorTextualForm);
    }
    // Ends a running user-visible check; its state becomes an error saying so.
    void cancelCheck();

    // --- download and installation ---
    // Throws UpdateError (or the helper's failure as installFailed), each failure logged as a
    // warning with its reason. A cancel by the user returns the state to updateAvailable and
    // throws UpdateError::cancelled.
    QCoro::Task<void> downloadAndInstall(QString address, std::function<void()> beforeRestart);
    void cancelDownload();
    void cancelBackgroundTasks();
    QCoro::Task<void> performGracefulRestart(std::function<void()> beforeRestart);

    std::optional<QString> currentAppVersion() const;
    // The running program's path and where it must be installed for an update.
    QString appExecutablePath() const;
    QString installPrefix() const;

Q_SIGNALS:
    // Any published field changed.
    void changed();

private:
    QCoro::Task<void> installationSteps(QString address, std::function<void()> beforeRestart);
    QCoro::Task<void> install(QString address, QString workFolder);
    void setProgress(qint64 written, qint64 expected);
    void setInstallingStatus(const QString& status);
    void publish();

    UpdateCheckerOptions options_;
    std::unique_ptr<ReleaseFeed> feed_;
    std::unique_ptr<UpdateDownloader> downloader_;
    std::unique_ptr<UpdateInstaller> installer_;
    std::unique_ptr<UpdateRestart> restart_;

    bool hasNewVersion_ = false;
    std::optional<QString> latestVersion_;
    std::optional<QString> releaseNotes_;
    std::optional<QString> downloadURL_;
    std::optional<QString> checksumURL_;
    UpdateCheckState checkState_;
    QList<ReleaseInfo> recentReleases_;
    std::optional<async::Clock::TimePoint> lastCheckTime_;
    // From the start of downloadAndInstall to its end.
    bool installationRunning_ = false;
    double downloadProgress_ = 0;
    qint64 downloadedBytes_ = 0;
    qint64 totalBytes_ = 0;
};

} // namespace tarnwick::update
