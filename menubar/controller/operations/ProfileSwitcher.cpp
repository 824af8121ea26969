#include "menubar/controller/operations/ProfileSwitcher.h"

#include "common/async/DetachedTask.h"
#include "common/bus/DashboardNotifications.h"
#include "common/bus/DistributedNotifications.h"
#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/controller/operations/ProfileFileName.h"
#include "menubar/controller/operations/SystemProxyApplier.h"
#include "menubar/controller/operations/SystemProxyControl.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include <QFileInfo>
#include <QPointer>

namespace tarnwick::controller {

namespace {

const QString kProfileSwitcherCategory = QStringLiteral("Config");

QCoro::Task<std::optional<QString>> checkConfig(ConfigCheck check, QString path) {
    if (!check)
        co_return std::nullopt;
    co_return co_await check(path);
}

QCoro::Task<void> finishLater(QPointer<ProfileSwitcher> self, QString fileName) {
    if (self)
        co_await self->switchConfigAndFinish(fileName);
}

} // namespace

ProfileSwitcher::ProfileSwitcher(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services)) {}

void ProfileSwitcher::switchConfig(const QString& fileName) {
    async::runDetached(finishLater(QPointer<ProfileSwitcher>(this), fileName), kProfileSwitcherCategory,
                       QStringLiteral("Config switch"));
}

bool ProfileSwitcher::beginSwitch(const QString& fileName, std::optional<QString>& previousSelection) {
    if (!acceptProfileFileName(fileName, QStringLiteral("Config switch")))
        return false;
    if (!services_.folder.profileExists(fileName))
        return false;
    // An older pending profile must not take over the selection later.
    services_.profiles.setPendingSwitchConfigName(std::nullopt);

    profiles::ClashConfiguration configuration = services_.published.profile().configuration;
    previousSelection = configuration.selectedConfigName;
    configuration.selectedConfigName = fileName;
    services_.profiles.storeConfiguration(std::move(configuration));
    ++selectionsMade_;
    return true;
}

QCoro::Task<void> ProfileSwitcher::switchConfigAndFinish(QString fileName) {
    const QPointer<ProfileSwitcher> self(this);
    std::optional<QString> previousSelection;
    if (!beginSwitch(fileName, previousSelection))
        co_return;
    if (!services_.core.isCoreRunning()) {
        const bool synchronised = co_await services_.profiles.syncSelectedProfile(true);
        if (!self)
            co_return;
        if (const auto path =
                services_.published.profile().configuration.selectedConfigPath(services_.folder))
            services_.watcher.startWatching(*path);
        co_await finishConfigSwitch(fileName, previousSelection, synchronised);
        co_return;
    }
    if (const auto path = services_.published.profile().configuration.selectedConfigPath(services_.folder))
        services_.watcher.startWatching(*path);
    const quint64 run = ++switchRuns_;
    if (openSwitches_.isEmpty())
        settledSelection_ = previousSelection;
    openSwitches_.append(OpenSwitch{run, fileName});
    co_await finishRunningSwitch(run, fileName, services_.profiles.profileDisplayName(fileName));
}

QCoro::Task<void> ProfileSwitcher::finishConfigSwitch(QString fileName,
                                                      std::optional<QString> previousSelection,
                                                      bool synchronised) {
    const QPointer<ProfileSwitcher> self(this);
    const QString displayName = services_.profiles.profileDisplayName(fileName);
    if (services_.core.isCoreRunning()) {
        // Started while the core was stopped, and the core runs now: tested like any switch.
        const quint64 run = ++switchRuns_;
        if (openSwitches_.isEmpty())
            settledSelection_ = previousSelection;
        openSwitches_.append(OpenSwitch{run, fileName});
        co_await finishRunningSwitch(run, fileName, displayName);
        co_return;
    }
    if (!synchronised)
        co_return;
    co_await services_.core.startCore();
    if (!self || services_.shell.isQuitting())
        co_return;
    // The proxy turned on while the core was stopped points at the last profile's port.
    if (isConnected(services_.published.core().connectionStatus) &&
        services_.published.systemProxy().systemProxyEnabled) {
        logDebug(QStringLiteral("Proxy"), QStringLiteral("Syncing system proxy to port ") +
                                              QString::number(services_.applier.mixedPort()) +
                                              QStringLiteral(" after config switch"));
        services_.systemProxy.reapplySystemProxy();
    }
    if (isConnected(services_.published.core().connectionStatus) && !services_.core.portsTakenAtLastCheck())
        co_await services_.notifications.notifyConfigSwitched(displayName);
    if (self)
        co_await services_.subscriptionFigures.refreshSubscriptionTrafficInfo();
}

void ProfileSwitcher::restoreAfterRefusal(quint64 run, const QString& fileName) {
    // A later choice stands: this refusal only speaks for itself.
    if (services_.published.profile().configuration.selectedConfigName != fileName)
        return;
    for (const OpenSwitch& open : openSwitches_) {
        if (open.run > run)
            return;
    }
    // The latest earlier choice still being tested, else what the core runs.
    std::optional<QString> back = settledSelection_;
    for (const OpenSwitch& open : openSwitches_) {
        if (open.run < run)
            back = open.fileName;
    }
    if (!back)
        return; // nothing was selected before: the refused profile stays selected
    profiles::ClashConfiguration configuration = services_.published.profile().configuration;
    configuration.selectedConfigName = back;
    services_.profiles.storeConfiguration(std::move(configuration));
}

QCoro::Task<void> ProfileSwitcher::finishRunningSwitch(quint64 run, QString fileName, QString displayName) {
    const QPointer<ProfileSwitcher> self(this);
    const quint64 lossesWhenAsked = services_.core.networkLosses();
    std::optional<QString> profilePath;
    try {
        profilePath = services_.folder.profilePath(fileName);
    } catch (const std::exception&) {
        // Checked by beginSwitch: a profile file name always has a path.
    }
    // The profile's own runtime configuration, in a file no other switch writes.
    const std::optional<StagedConfig> staged = co_await services_.profiles.stageProfile(fileName);
    if (!self)
        co_return;
    std::optional<QString> error;
    if (!staged) {
        const std::optional<QString> failure = services_.profiles.lastStageFailure();
        error = failure ? i18n::localized(QStringLiteral("config.error.invalid")).arg(*failure)
                        : syncFailedError();
    } else {
        // Bound to a name first: no temporary with a destructor inside the co_await expression.
        QCoro::Task<std::optional<QString>> validation = checkConfig(services_.validateConfig, staged->path);
        error = co_await std::move(validation);
        if (!self)
            co_return;
    }
    const auto closeSwitch = [this, run] {
        openSwitches_.removeIf([run](const OpenSwitch& open) { return open.run == run; });
        if (openSwitches_.isEmpty())
            settledSelection_.reset();
    };

    if (error) {
        if (staged)
            services_.profiles.discardStagedProfile(*staged);
        logError(kProfileSwitcherCategory, QStringLiteral("Config switch validation failed: ") + *error +
                                               QStringLiteral(" (") + fileName + QLatin1Char(')'));
        // Pending only while nothing was chosen after it: an edit of the rejected file retries it.
        const bool latest = services_.published.profile().configuration.selectedConfigName == fileName;
        restoreAfterRefusal(run, fileName);
        closeSwitch();
        if (latest) {
            services_.profiles.setPendingSwitchConfigName(fileName);
            if (profilePath)
                services_.watcher.startWatching(*profilePath);
        }
        co_await services_.alerts.showConfigErrorAlert(*error, profilePath);
        co_return;
    }

    if (run < installedRun_) {
        // A later switch's profile is in place already.
        services_.profiles.discardStagedProfile(*staged);
        closeSwitch();
        logDebug(kProfileSwitcherCategory, QStringLiteral("Config switch superseded: ") + fileName);
        co_return;
    }
    const bool installed = co_await services_.profiles.installStagedProfile(*staged);
    if (!self)
        co_return;
    if (installed) {
        installedRun_ = run;
        // What the core runs from now on: a later refusal gives the selection back to it.
        settledSelection_ = fileName;
    }
    closeSwitch();
    if (!installed) {
        co_await services_.alerts.showConfigErrorAlert(syncFailedError(), profilePath);
        co_return;
    }
    // A selection changed meanwhile stays: a later switch's refusal gives it back to this one
    // itself, and a rename or removal of this profile made it on purpose.

    if (services_.core.overtakenByNetworkLoss(lossesWhenAsked)) {
        // The network went while the profile was checked: the core stays stopped, and the
        // network's return starts it with this profile.
        logInfo(kProfileSwitcherCategory, QStringLiteral("Config switch waits for the network: ") + fileName);
        co_return;
    }
    co_await services_.core.restartCore(RestartValidation::skip);
    if (!self)
        co_return;
    if (services_.shell.isQuitting()) {
        // The quit stops the core and restores the network settings: nothing more is applied or told.
        logDebug(kProfileSwitcherCategory, QStringLiteral("Config switch ended by the quit: ") + fileName);
        co_return;
    }
    if (services_.published.profile().configuration.selectedConfigName != fileName || installedRun_ != run) {
        // A later switch took over while this one waited: that one reports what the core runs.
        logDebug(kProfileSwitcherCategory, QStringLiteral("Config switch superseded: ") + fileName);
        co_return;
    }
    if (services_.published.systemProxy().systemProxyEnabled) {
        logDebug(QStringLiteral("Proxy"), QStringLiteral("Syncing system proxy to port ") +
                                              QString::number(services_.applier.mixedPort()) +
                                              QStringLiteral(" after config switch"));
        services_.systemProxy.reapplySystemProxy();
    }
    // Announced as switched only when the core came back with it; with a port taken, the port
    // box says which profile is in use and what does not work, and no plain success beside it.
    if (!isConnected(services_.published.core().connectionStatus))
        co_await announceRestartFailure();
    else if (!services_.core.portsTakenAtLastCheck())
        co_await services_.notifications.notifyConfigSwitched(displayName);
    if (self)
        co_await services_.subscriptionFigures.refreshSubscriptionTrafficInfo();
}

QCoro::Task<void> ProfileSwitcher::announceRestartFailure() {
    logWarning(kProfileSwitcherCategory,
               QStringLiteral("Config switch failed: kernel not connected after restart"));
    co_await services_.notifications.send(
        i18n::localized(QStringLiteral("notification.config.reload_failed.title")),
        i18n::localized(QStringLiteral("notification.config.kernel_restart_failed")),
        QStringLiteral("config.reload_failed"));
}

void ProfileSwitcher::post(const QString& name, const std::optional<QVariantMap>& userInfo) {
    if (services_.distributed)
        services_.distributed->post(name, userInfo);
}

void ProfileSwitcher::postHotReloadFailed(const QString& error, const QString& errorInEnglish,
                                          bool waitsForCore) {
    logDebug(kProfileSwitcherCategory, QStringLiteral("Posting hotReloadFailed notification"));
    QVariantMap userInfo{{QStringLiteral("error"), error}, {QStringLiteral("logMessage"), errorInEnglish}};
    if (waitsForCore)
        userInfo.insert(bus::dashboard::key::waitsForCore, true);
    post(kHotReloadFailed, userInfo);
}

namespace {

QString englishText(const char* key) {
    return i18n::localizedIn(QStringLiteral("en"), QString::fromLatin1(key));
}

} // namespace

QCoro::Task<void> ProfileSwitcher::hotReloadConfig() {
    const QPointer<ProfileSwitcher> self(this);
    logDebug(kProfileSwitcherCategory, QStringLiteral("hotReloadConfig called"));
    const std::shared_ptr<api::ClashAPIClient> client = services_.core.apiClient();
    if (!client) {
        logWarning(kProfileSwitcherCategory,
                   QStringLiteral("hotReloadConfig failed: API client not initialized"));
        postHotReloadFailed(noClientError(), englishText("kernel.status.no_client"), true);
        co_return;
    }
    if (!isConnected(services_.published.core().connectionStatus)) {
        logWarning(kProfileSwitcherCategory, QStringLiteral("hotReloadConfig failed: Kernel not connected"));
        postHotReloadFailed(notConnectedError(), englishText("kernel.status.not_connected"), true);
        co_return;
    }
    // The dashboard writes "advance-settings.json" itself: read it afresh.
    services_.advanceSettings.setCache(std::nullopt);
    logDebug(kProfileSwitcherCategory, QStringLiteral("Invalidated AdvanceSettingsStore cache"));

    // Reloading after a failed synchronisation would load the old configuration and report success.
    const bool synchronised = co_await services_.profiles.syncSelectedProfile(true);
    if (!self)
        co_return;
    if (!synchronised) {
        logWarning(kProfileSwitcherCategory,
                   QStringLiteral("Hot-reload failed: ") + englishText("kernel.status.sync_failed"));
        postHotReloadFailed(syncFailedError(), englishText("kernel.status.sync_failed"));
        co_return;
    }

    QString failure;
    QString failureInEnglish;
    const qint64 coreLogFrom = coreLogEnd();
    try {
        co_await api::reloadConfig(*client, services_.folder.runtimeConfigPath());
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        failureInEnglish = QString::fromStdString(logTextOf(e));
        if (failure.isEmpty()) {
            failure = i18n::localized(QStringLiteral("common.unknown_error"));
            failureInEnglish =
                i18n::localizedIn(QStringLiteral("en"), QStringLiteral("common.unknown_error"));
        }
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        logWarning(kProfileSwitcherCategory, QStringLiteral("Hot-reload failed: ") + failureInEnglish);
        postHotReloadFailed(failure, failureInEnglish);
        co_return;
    }
    // Forced, the reload re-creates the listeners from the new configuration.
    services_.core.noteConfigurationReloaded();
    logDebug(kProfileSwitcherCategory, QStringLiteral("Hot-reloaded config successfully"));
    logDebug(kProfileSwitcherCategory, QStringLiteral("Posting hotReloadCompleted notification"));
    post(kHotReloadCompleted, std::nullopt);
    // The reload put the profile's mode back in place of one chosen since.
    co_await services_.proxyMode.keepProxyModeFromCore();
    if (!self)
        co_return;
    co_await services_.core.checkPortConflictsAfterReload(coreLogFrom);
}

qint64 ProfileSwitcher::coreLogEnd() const {
    return QFileInfo(services_.folder.coreLogPath()).size();
}

QCoro::Task<void> ProfileSwitcher::reloadCoreConfig() {
    const std::shared_ptr<api::ClashAPIClient> client = services_.core.apiClient();
    if (!client)
        co_return;
    const QPointer<ProfileSwitcher> self(this);
    const qint64 coreLogFrom = coreLogEnd();
    try {
        co_await api::reloadRunningConfig(*client);
    } catch (const std::exception&) {
        // Dropped: the client has logged the failure.
        co_return;
    }
    if (!self)
        co_return;
    co_await services_.proxyMode.keepProxyModeFromCore();
    if (self)
        co_await services_.core.checkPortConflictsAfterReload(coreLogFrom);
}

QString ProfileSwitcher::noClientError() {
    return i18n::localized(QStringLiteral("kernel.status.no_client"));
}

QString ProfileSwitcher::notConnectedError() {
    return i18n::localized(QStringLiteral("kernel.status.not_connected"));
}

QString ProfileSwitcher::syncFailedError() {
    return i18n::localized(QStringLiteral("kernel.status.sync_failed"));
}

} // namespace tarnwick::controller

#include "moc_ProfileSwitcher.cpp"
