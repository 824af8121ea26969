// Answers to outside edits and deletions of the watched profile, the pending profile's retry,
// the starter profile, profile display names and the core-running check.
#include "common/i18n/Localization.h"
#include "menubar/controller/ClashController.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/kernel/CoreProcessProbe.h"
#include "menubar/profiles/ProfileError.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"
#include "menubar/services/Logger.h"

#include <QFile>
#include <QFileInfo>

namespace tarnwick::controller {

namespace {

const QString kProfileFileReactionsCategory = QStringLiteral("Config");
const QString kDefaultProfile = QStringLiteral("default.yaml");
const QString kReloadFailedIdentifier = QStringLiteral("config.reload_failed");

QString reloadFailedTitle() {
    return i18n::localized(QStringLiteral("notification.config.reload_failed.title"));
}

} // namespace

bool ClashController::isKernelRunning() const {
    if (!kernelManager_)
        return false;
    // A restart under way ends with a core running (its old one may be stopped right now): a
    // change meanwhile asks for another restart, never for a second launch.
    if (isRestartingKernel_)
        return true;
    if (const std::optional<qint32> pid = kernelManager_->readPID())
        return kernel::processExists(*pid);
    return kernelManager_->hasChildProcess();
}

QCoro::Task<void> ClashController::handleConfigFileChanged() {
    const QPointer<ClashController> self(this);
    if (pendingSwitchConfigName_) {
        logDebug(kProfileFileReactionsCategory,
                 QStringLiteral("Retrying pending config: ") + *pendingSwitchConfigName_);
        co_await retryPendingConfig();
        co_return;
    }
    if (!configuration_.selectedConfigPath(services_.dataFolder) || !configuration_.selectedConfigName)
        co_return;
    const QString name = *configuration_.selectedConfigName;
    logDebug(kProfileFileReactionsCategory, QStringLiteral("Config file changed: ") + name);
    // A stopped core picks the new runtime configuration up at its next start.
    if (!kernelManager_ || !isKernelRunning()) {
        const bool synchronised = co_await syncSelectedProfile(true);
        if (self && !synchronised) {
            const QString body = i18n::localized(QStringLiteral("notification.config.sync_failed"));
            co_await notifications().send(reloadFailedTitle(), body, kReloadFailedIdentifier);
        }
        co_return;
    }
    // Tested in a file of its own: a switch meanwhile neither overwrites it nor is overwritten.
    const std::optional<StagedConfig> staged = co_await stageProfile(name);
    if (!self)
        co_return;
    if (!staged) {
        const QString body = i18n::localized(QStringLiteral("notification.config.sync_failed"));
        co_await notifications().send(reloadFailedTitle(), body, kReloadFailedIdentifier);
        co_return;
    }
    std::optional<QString> message;
    if (services_.validateConfig) {
        message = co_await services_.validateConfig(staged->path);
        if (!self)
            co_return;
    }
    if (message) {
        discardStagedProfile(*staged);
        logError(kProfileFileReactionsCategory, QStringLiteral("Config validation failed: ") + *message);
        std::optional<QString> path;
        try {
            path = services_.dataFolder.profilePath(name);
        } catch (const std::exception&) {
            // A selected name is a profile file name; without a path the alert offers no edit.
        }
        co_await showConfigErrorAlert(*message, path);
        co_return;
    }
    if (configuration_.selectedConfigName != name) {
        // Another profile was chosen meanwhile: its switch puts its own file in place.
        discardStagedProfile(*staged);
        co_return;
    }
    const bool installed = co_await installStagedProfile(*staged);
    if (!self || !installed)
        co_return;
    co_await restartKernel(true);
    if (!self)
        co_return;
    if (isConnected(connectionStatus_)) {
        co_await notifications().notifyConfigReloaded();
        if (self && systemProxyEnabled_)
            co_await reapplySystemProxy();
    } else {
        const QString body = i18n::localized(QStringLiteral("notification.config.kernel_restart_failed"));
        co_await notifications().send(reloadFailedTitle(), body, kReloadFailedIdentifier);
    }
}

QCoro::Task<void> ClashController::retryPendingConfig() {
    const QPointer<ClashController> self(this);
    if (!pendingSwitchConfigName_)
        co_return;
    const QString name = *pendingSwitchConfigName_;
    QString path;
    std::optional<QString> message;
    try {
        path = services_.dataFolder.profilePath(name);
    } catch (const profiles::ProfileError& error) {
        message = errorDescription(error);
    }
    if (!message && services_.validateConfig) {
        message = co_await services_.validateConfig(path);
        if (!self)
            co_return;
    }
    if (message) {
        logError(kProfileFileReactionsCategory, QStringLiteral("Pending config invalid: ") + *message);
        // Named first: a conditional inside a co_await expression breaks with GCC 12.
        std::optional<QString> pendingPath;
        if (!path.isEmpty())
            pendingPath = path;
        co_await showConfigErrorAlert(*message, pendingPath);
        co_return;
    }
    logDebug(kProfileFileReactionsCategory, QStringLiteral("Pending config valid: ") + name);
    pendingSwitchConfigName_.reset();
    profiles::ClashConfiguration configuration = configuration_;
    configuration.selectedConfigName = name;
    saveConfiguration(std::move(configuration));
    rebuildAPIClients();
    co_await syncSelectedProfile(false);
    if (!self)
        co_return;
    if (const auto selected = configuration_.selectedConfigPath(services_.dataFolder))
        services_.configWatcher->startWatching(*selected);
    co_await restartKernel(true);
    if (!self)
        co_return;
    if (isConnected(connectionStatus_)) {
        co_await notifications().notifyConfigSwitched(profileDisplayName(name));
        if (self && systemProxyEnabled_)
            co_await reapplySystemProxy();
    }
}

QCoro::Task<void> ClashController::handleConfigFileDeleted() {
    if (!configuration_.selectedConfigName)
        co_return;
    const QString name = *configuration_.selectedConfigName;
    // An editor that saves by replacing the file: it is back already.
    if (services_.dataFolder.profileExists(name))
        co_return;
    logWarning(kProfileFileReactionsCategory, QStringLiteral("Config deleted: ") + name);
    const profiles::ProfileSource source = configuration_.sourceOf(name);
    if (const std::optional<QUuid>& id = source.subscriptionId()) {
        try {
            services_.subscriptionManager->removeSubscription(*id);
        } catch (const std::exception&) {
            // Already gone: nothing more to drop.
        }
    }
    profiles::ClashConfiguration configuration = configuration_;
    configuration.profileSources.remove(name);
    configuration.subscriptions = services_.subscriptionStore->subscriptions();
    saveConfiguration(std::move(configuration));
    rebuildAPIClients();
    co_await showConfigDeletedAlert(name);
}

QCoro::Task<void> ClashController::showConfigDeletedAlert(QString fileName) {
    const QPointer<ClashController> self(this);
    const int choice = co_await shell().runAlert(configDeletedAlert(fileName));
    if (!self)
        co_return;
    if (choice == 0)
        switchToDefaultProfile();
    else if (choice == 1)
        shell().terminate();
}

void ClashController::switchToDefaultProfile() {
    const QString target = services_.dataFolder.profilePath(kDefaultProfile);
    if (!QFileInfo::exists(target)) {
        if (const auto starter = services_.resources.defaultProfilePath()) {
            QFile source(*starter);
            if (!source.copy(target))
                logWarning(kProfileFileReactionsCategory,
                           QStringLiteral("Inject default config failed: ") + source.errorString());
        }
    }
    switchConfig(kDefaultProfile);
}

void ClashController::injectDefaultConfigIfNeeded() {
    services_.dataFolder.profilesDirectory();
    const QString target = services_.dataFolder.profilePath(kDefaultProfile);
    if (!QFileInfo::exists(target)) {
        if (const auto starter = services_.resources.defaultProfilePath()) {
            QFile source(*starter);
            if (source.copy(target))
                logDebug(kProfileFileReactionsCategory, QStringLiteral("Injected default config"));
            else
                logWarning(kProfileFileReactionsCategory,
                           QStringLiteral("Inject default config failed: ") + source.errorString());
        }
    }
    if (!configuration_.selectedConfigName && QFileInfo::exists(target)) {
        profiles::ClashConfiguration configuration = configuration_;
        configuration.selectedConfigName = kDefaultProfile;
        saveConfiguration(std::move(configuration));
        rebuildAPIClients();
        logDebug(kProfileFileReactionsCategory, QStringLiteral("Auto-selected default.yaml"));
        // A first launch selects the starter profile only now: the user's edits of it count.
        watchSelectedProfile();
    }
}

QString ClashController::profileDisplayName(const QString& fileName) const {
    const profiles::ProfileSource source = configuration_.sourceOf(fileName);
    if (const std::optional<QUuid>& id = source.subscriptionId()) {
        for (const profiles::SubscriptionInfo& info : services_.subscriptionStore->subscriptions()) {
            if (info.id == *id)
                return info.name;
        }
    }
    QString name = fileName;
    name.remove(QStringLiteral(".yaml"));
    name.remove(QStringLiteral(".yml"));
    return name;
}

} // namespace tarnwick::controller
