#pragma once
// A local release feed for the updater's tests: releases as the feed sends them, archives made
// with the system's tar, and the app's side of the restart recorded.

#include "common/async/Clock.h"
#include "menubar/update/ReleaseRecords.h"
#include "menubar/update/UpdateChecker.h"
#include "tests/support/LocalHttpServer.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace tarnwick::test {

// One release of the feed.
update::GitHubRelease release(const QString& tag, bool prerelease = false,
                              std::optional<QString> body = QStringLiteral("notes"));

class LocalReleaseFeed {
public:
    static inline const QString kReleasesPath = QStringLiteral("/repos/Vandrel/Tarnwick/releases");
    static inline const QString kLatestPath = QStringLiteral("/repos/Vandrel/Tarnwick/releases/latest");

    update::ReleaseFeedSettings settings() const;
    void setReleases(const QList<update::GitHubRelease>& releases, int status = 200);
    void setLatest(const update::GitHubRelease& release, int status = 200);
    // Publishes `bytes` as an asset (and, unless told otherwise, its checksum file); returns the
    // asset record(s) to put into a release.
    QList<update::ReleaseAsset> publishArchive(const QString& name, const QByteArray& bytes,
                                               std::optional<QByteArray> checksum = std::nullopt,
                                               bool withChecksum = true);

    LocalHttpServer server;
};

// What every updater test starts from: `feed`, version 1.0.0 running, no betas, an x86_64 build.
update::UpdateCheckerOptions checkerOptions(const LocalReleaseFeed& feed, QNetworkAccessManager& network,
                                            async::Clock& clock);
// The same for an installation under `prefix` (its program bin/Tarnwick), downloading into `temporary`.
update::UpdateCheckerOptions installingOptions(const LocalReleaseFeed& feed, QNetworkAccessManager& network,
                                               async::Clock& clock, const QString& prefix,
                                               const QString& temporary);

// The text of a failure an update ended with; empty when there was none.
QString failureText(const std::exception_ptr& failure);

// A .tar.gz made by the system's tar from the folder `root` (its entries in order), with any
// extra arguments (e.g. a name transform).
QByteArray makeArchive(const QString& root, const QStringList& entries, const QStringList& extra = {});

// Records what the updater asks of the app when it restarts.
class RecordingRestartHost final : public update::UpdateRestartHost {
public:
    bool hasAppDelegate() const override { return delegatePresent; }
    api::ConnectionStatus connectionStatus() const override { return status; }
    QCoro::Task<void> stopKernel() override;
    QCoro::Task<void> restoreSystemNetworkSettings() override;
    void terminateForUpdate() override { calls.append("terminate"); }

    bool delegatePresent = true;
    api::ConnectionStatus status = api::ConnectionStatus::connected();
    QStringList calls;
};

} // namespace tarnwick::test
