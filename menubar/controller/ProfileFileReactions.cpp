// Answers to outside edits and deletions of the watched profile, the pending profile's retry,
// the starter profile and profile display names.
#include "common/i18n/Localization.h"
#include "menubar/controller/CoreSupervisor.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/ProfileSync.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/ProfileError.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include <QFile>
#include <QFileInfo>

namespace tarnwick::controller {

namespace {

const QString kProfileFileReactionsCategory = QStringLiteral("Config");
// Serves both as the file the starter profile is copied to and as the name then selected, so the
// two stay in step.
const QString kDefaultProfile = QStringLiteral("default.yaml");
const QString kReloadFailedIdentifier = QStringLiteral("config.reload_failed");

// Looked up on each call instead of being held in a constant, so the title is whatever localized()
// gives at the time of the failure.
QString reloadFailedTitle() {
    return i18n::localized(QStringLiteral("notification.config.reload_failed.title"));
}

// A selected name is a profile file name; without a path the alert offers no edit.
std::optional<QString> profilePathOf(const profiles::DataFolder& folder, const QString& name) {
    try {
        // Throws for a name it cannot turn into a path; callers here are already reporting another
        // error, so the exception becomes an empty result.
        return folder.profilePath(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// A pending switch is retried first; otherwise the selected profile is applied. With the core
// stopped that is a plain synchronisation. With it running, the edit is staged, checked, installed
// and only then followed by a restart, so a bad edit leaves the running configuration alone. This
// object may be destroyed during any co_await, so `self` is tested before members are touched
// again.
QCoro::Task<void> ProfileSync::handleConfigFileChanged() {
    const auto self = env_.guard(this);
    // watchSelectedProfile() leaves the watcher alone while a name is pending, so a change
    // reported now is taken as one to the pending profile, not to the selected one.
    if (pendingSwitchConfigName_) {
        logDebug(kProfileFileReactionsCategory,
                 QStringLiteral("Retrying pending config: ") + *pendingSwitchConfigName_);
        co_await retryPendingConfig();
        co_return;
    }
    if (!env_.configuration().selectedConfigPath(env_.services().dataFolder) ||
        !env_.configuration().selectedConfigName)
        co_return;
    // A copy, because the selection can change during the waits below; it is compared with the
    // current one before the install.
    const QString name = *env_.configuration().selectedConfigName;
    logDebug(kProfileFileReactionsCategory, QStringLiteral("Config file changed: ") + name);
    // A stopped core picks the new runtime configuration up at its next start.
    if (!core_->hasCoreManager() || !core_->isCoreRunning()) {
        // Forced, so the comparison of name, modification time and settings with the last
        // synchronisation is passed over. The result is also false when this object has gone,
        // which is why `self` is tested first.
        const bool synchronised = co_await syncSelectedProfile(true);
        if (self && !synchronised) {
            const QString body = i18n::localized(QStringLiteral("notification.config.sync_failed"));
            co_await env_.notifications().send(reloadFailedTitle(), body, kReloadFailedIdentifier);
        }
        co_return;
    }
    // Taken before the first wait of this path, so that a loss during staging, checking or
    // installing shows up in the comparison after the install.
    const quint64 lossesWhenAsked = core_->networkLosses();
    // Tested in a file of its own: a switch meanwhile neither overwrites it nor is overwritten.
    const std::optional<StagedConfig> staged = co_await stageProfile(name);
    if (!self)
        co_return;
    if (!staged) {
        // stageProfile() records a text when the generation fails. A failed write or an unreadable
        // profile records none and ends in the general notification below.
        if (const std::optional<QString> failure = lastStageFailure()) {
            // The core keeps its old configuration: the user learns which file and what the parser
            // found in it, with the editor at hand.
            co_await core_->showConfigErrorAlert(
                i18n::localized(QStringLiteral("config.error.invalid")).arg(*failure),
                profilePathOf(env_.services().dataFolder, name));
            co_return;
        }
        const QString body = i18n::localized(QStringLiteral("notification.config.sync_failed"));
        co_await env_.notifications().send(reloadFailedTitle(), body, kReloadFailedIdentifier);
        co_return;
    }
    std::optional<QString> message;
    // The validator is optional. It answers with a message when it rejects the file and with
    // nothing when it accepts it.
    if (env_.services().validateConfig) {
        message = co_await env_.services().validateConfig(staged->path);
        if (!self)
            co_return;
    }
    if (message) {
        // Drops the record along with the file; each staging gets a numbered path of its own, so
        // no later one would replace them.
        discardStagedProfile(*staged);
        logError(kProfileFileReactionsCategory, QStringLiteral("Config validation failed: ") + *message);
        co_await core_->showConfigErrorAlert(*message, profilePathOf(env_.services().dataFolder, name));
        co_return;
    }
    // A selection cleared meanwhile counts as different too, since an empty optional never equals
    // a name.
    if (env_.configuration().selectedConfigName != name) {
        // Another profile was chosen meanwhile: its switch puts its own file in place.
        discardStagedProfile(*staged);
        co_return;
    }
    // Waits its turn among the synchronisations and succeeds only while the file still has the
    // size and SHA-256 recorded at staging. It takes the record and removes the file itself on
    // failure, so no discard follows.
    const bool installed = co_await installStagedProfile(*staged);
    if (!self)
        co_return;
    if (!installed) {
        // The core goes on with the configuration it runs; the edit is not in force.
        const QString body = i18n::localized(QStringLiteral("notification.config.sync_failed"));
        co_await env_.notifications().send(reloadFailedTitle(), body, kReloadFailedIdentifier);
        co_return;
    }
    if (core_->overtakenByNetworkLoss(lossesWhenAsked)) {
        // Stopped for a network lost during the check: its return starts the core with the edit.
        logInfo(kProfileFileReactionsCategory,
                QStringLiteral("Config reload waits for the network: ") + name);
        co_return;
    }
    // The installed bytes are the ones staged above, which any validator has already seen, so the
    // restart does not check them again.
    co_await core_->restartCore(RestartValidation::skip);
    if (!self)
        co_return;
    // The outcome of the restart is read from the published connection status.
    if (isConnected(env_.state.core().connectionStatus)) {
        co_await env_.notifications().notifyConfigReloaded();
        // Sending the notification was a wait as well, hence the new test of `self`; the callback
        // may be unset.
        if (self && env_.state.systemProxy().systemProxyEnabled && systemProxyWanted)
            systemProxyWanted();
    } else {
        const QString body = i18n::localized(QStringLiteral("notification.config.kernel_restart_failed"));
        co_await env_.notifications().send(reloadFailedTitle(), body, kReloadFailedIdentifier);
    }
}

// The pending name is cleared only once the profile passes. A rejected one stays pending, so the
// next edit of the file comes back here.
QCoro::Task<void> ProfileSync::retryPendingConfig() {
    const auto self = env_.guard(this);
    if (!pendingSwitchConfigName_)
        co_return;
    // Copied, as the optional is reset before the name is last used.
    const QString name = *pendingSwitchConfigName_;
    QString path;
    std::optional<QString> message;
    try {
        path = env_.services().dataFolder.profilePath(name);
    } catch (const profiles::ProfileError& error) {
        // A name without a path takes the same way out as an invalid file: `message` is set, the
        // validator is skipped and `path` stays empty.
        message = errorDescription(error);
    }
    if (!message && env_.services().validateConfig) {
        // Checks the profile file itself, not a staged runtime configuration as
        // handleConfigFileChanged() does.
        message = co_await env_.services().validateConfig(path);
        if (!self)
            co_return;
    }
    if (message) {
        logError(kProfileFileReactionsCategory, QStringLiteral("Pending config invalid: ") + *message);
        // Named first: a conditional inside a co_await expression breaks with GCC 12.
        std::optional<QString> pendingPath;
        if (!path.isEmpty())
            pendingPath = path;
        co_await core_->showConfigErrorAlert(*message, pendingPath);
        co_return;
    }
    logDebug(kProfileFileReactionsCategory, QStringLiteral("Pending config valid: ") + name);
    // Must come before the synchronisation, whose watchSelectedProfile() does nothing while a name
    // is pending.
    pendingSwitchConfigName_.reset();
    // Edited as a copy: saveConfiguration() publishes the new value and then stores it, and the
    // API clients are rebuilt after that, as in storeConfiguration().
    profiles::ClashConfiguration configuration = env_.configuration();
    configuration.selectedConfigName = name;
    saveConfiguration(std::move(configuration));
    env_.rebuildAPIClients();
    // Not forced: a name other than the last synchronised one is enough to have the runtime
    // configuration written.
    co_await syncSelectedProfile(false);
    if (!self)
        co_return;
    // A failed synchronisation returns without touching the watcher, so the new selection is
    // followed from here in that case.
    if (const auto selected = env_.configuration().selectedConfigPath(env_.services().dataFolder))
        env_.services().configWatcher->startWatching(*selected);
    co_await core_->restartCore(RestartValidation::skip);
    if (!self)
        co_return;
    if (isConnected(env_.state.core().connectionStatus)) {
        // With a port taken, the port box names the profile in use and what does not work.
        if (!core_->portsTakenAtLastCheck())
            co_await env_.notifications().notifyConfigSwitched(profileDisplayName(name));
        if (self && env_.state.systemProxy().systemProxyEnabled && systemProxyWanted)
            systemProxyWanted();
    }
}

QCoro::Task<void> ProfileSync::handleConfigFileDeleted() {
    if (!env_.configuration().selectedConfigName)
        co_return;
    // Copied, because saving below replaces the configuration it comes from.
    const QString name = *env_.configuration().selectedConfigName;
    // An editor that saves by replacing the file: it is back already.
    if (env_.services().dataFolder.profileExists(name))
        co_return;
    logWarning(kProfileFileReactionsCategory, QStringLiteral("Config deleted: ") + name);
    // Kept in a named local, so that `id` can safely refer into it for the whole block.
    const profiles::ProfileSource source = env_.configuration().sourceOf(name);
    if (const std::optional<QUuid>& id = source.subscriptionId()) {
        try {
            env_.services().subscriptionManager->removeSubscription(*id);
        } catch (const std::exception&) {
            // Already gone: nothing more to drop.
        }
    }
    profiles::ClashConfiguration configuration = env_.configuration();
    configuration.profileSources.remove(name);
    // Read from the store after the removal; the copied list could still hold the subscription
    // just dropped and would save it again. The selected name is left as it is until the alert is
    // answered.
    configuration.subscriptions = env_.services().subscriptionStore->subscriptions();
    saveConfiguration(std::move(configuration));
    env_.rebuildAPIClients();
    co_await showConfigDeletedAlert(name);
}

// The name is taken by value so the coroutine owns it across the wait. Answers 0 and 1 must match
// the button order of configDeletedAlert(); any other answer changes nothing.
QCoro::Task<void> ProfileSync::showConfigDeletedAlert(QString fileName) {
    const auto self = env_.guard(this);
    const int choice = co_await env_.shell().runAlert(configDeletedAlert(fileName));
    if (!self)
        co_return;
    if (choice == 0)
        switchToDefaultProfile();
    else if (choice == 1)
        env_.shell().terminate();
}

// If "default.yaml" was itself the deleted profile, the target is missing and the starter is
// copied back; an existing file is kept with the user's edits. The selection is not changed here
// but left to the callback.
void ProfileSync::switchToDefaultProfile() {
    const QString target = env_.services().dataFolder.profilePath(kDefaultProfile);
    if (!QFileInfo::exists(target)) {
        if (const auto starter = env_.services().resources.defaultProfilePath()) {
            QFile source(*starter);
            if (!source.copy(target))
                logWarning(kProfileFileReactionsCategory,
                           QStringLiteral("Inject default config failed: ") + source.errorString());
        }
    }
    if (profileSwitchWanted)
        profileSwitchWanted(kDefaultProfile);
}

// Two separate steps: copy the starter when the file is missing, then select it when nothing is
// selected. A first launch can do both; with "work.yaml" selected and "default.yaml" missing, the
// file is restored and the selection stays.
void ProfileSync::injectDefaultConfigIfNeeded() {
    env_.services().dataFolder.profilesDirectory();
    const QString target = env_.services().dataFolder.profilePath(kDefaultProfile);
    if (!QFileInfo::exists(target)) {
        if (const auto starter = env_.services().resources.defaultProfilePath()) {
            QFile source(*starter);
            if (source.copy(target))
                logDebug(kProfileFileReactionsCategory, QStringLiteral("Injected default config"));
            else
                logWarning(kProfileFileReactionsCategory,
                           QStringLiteral("Inject default config failed: ") + source.errorString());
        }
    }
    // The file is tested again because there may be no starter or the copy may have failed; a file
    // that was there before is selected as well.
    if (!env_.configuration().selectedConfigName && QFileInfo::exists(target)) {
        profiles::ClashConfiguration configuration = env_.configuration();
        configuration.selectedConfigName = kDefaultProfile;
        saveConfiguration(std::move(configuration));
        env_.rebuildAPIClients();
        logDebug(kProfileFileReactionsCategory, QStringLiteral("Auto-selected default.yaml"));
        // A first launch selects the starter profile only now: the user's edits of it count.
        watchSelectedProfile();
    }
}

// Prefers the subscription's name. A local profile, or one whose subscription is no longer in the
// store, falls through to its file name.
QString ProfileSync::profileDisplayName(const QString& fileName) const {
    const profiles::ProfileSource source = env_.configuration().sourceOf(fileName);
    if (const std::optional<QUuid>& id = source.subscriptionId()) {
        for (const profiles::SubscriptionInfo& info : env_.services().subscriptionStore->subscriptions()) {
            if (info.id == *id)
                return info.name;
        }
    }
    QString name = fileName;
    // "home.yaml" and "home.yml" both give "home"; the match is case-sensitive, so "home.YAML" is
    // shown as it is.
    name.remove(QStringLiteral(".yaml"));
    name.remove(QStringLiteral(".yml"));
    return name;
}

} // namespace tarnwick::controller
