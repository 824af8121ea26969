#pragma once
// The selected profile as the core runs it: the runtime configuration written from it only when
// it or the saved advanced settings changed, profiles staged for a test outside the core's home
// before they replace it (only as they were generated), their groups
// and providers read ahead of the core for the menu, and the answers to outside edits and deletions of the
// watched profile. Reading, generating and writing run on the sync worker, one synchronisation at a time.
// Main thread only.

#include "common/async/SerialWorker.h"
#include "common/settings/AdvanceSettings.h"
#include "menubar/controller/ControllerEnvironment.h"
#include "menubar/controller/ControllerTasks.h"
#include "menubar/controller/operations/ProfileSelection.h"
#include "menubar/profiles/RuntimeConfigGenerator.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QThread;

namespace tarnwick::test {
struct SavedStateSeam;
}

namespace tarnwick::controller {

class ClashController;

class CoreSupervisor;

// A profile's visible proxy groups and its proxy providers, in file order, read for the menu
// before the core runs.
struct ProfilePreload {
    QList<api::ProxyGroup> visibleGroups;
    QStringList providers;
    // False when the profile was read and has no "proxy-providers" at all: the core then has no
    // provider with subscription figures. None when the profile could not be read.
    std::optional<bool> declaresProviders;
};

// Reads them (blocking: runs where the profile is read).
ProfilePreload readProfilePreload(const QString& profilePath);
// The same from a profile's bytes (UTF-8) whose groups a generation has already read.
ProfilePreload profilePreloadOf(const QByteArray& profile, const QList<api::ProxyGroup>& groups);

class ProfileSync : public ProfileSelection {
public:
    explicit ProfileSync(ControllerEnvironment& env)
        : env_(env) {}
    ProfileSync(const ProfileSync&) = delete;
    ProfileSync& operator=(const ProfileSync&) = delete;

    // The core's restarts and the configuration error alert, which the file reactions use.
    void setCoreSupervisor(CoreSupervisor& core) { core_ = &core; }

    // What the file reactions ask of the operations, wired by the composition: the system proxy
    // set again after a reload or a pending switch took effect while it is on, and a switch to
    // the starter profile. Nothing happens while unset.
    std::function<void()> systemProxyWanted;
    std::function<void(QString fileName)> profileSwitchWanted;
    // The groups read from a profile ahead of the core, for the menu.
    std::function<void(const QList<api::ProxyGroup>& groups)> groupsPreloaded;

    // --- the profile state, which this part alone writes ---
    // Publishes and stores the configuration.
    void saveConfiguration(profiles::ClashConfiguration configuration);
    // The same, and new control-API clients for the configuration's socket and secret.
    void storeConfiguration(profiles::ClashConfiguration configuration) override;
    // The core's socket moves to `socketPath` (the runtime folder checked for this launch) when
    // the configuration names another; stored, with new clients.
    void useSocketPath(const QString& socketPath);
    // The selected profile whose file was gone when the core was launched; none when it was there.
    void noteMissingAtLaunch(std::optional<QString> missing);

    // Writes the runtime configuration from the selected profile when it or the saved advanced
    // settings changed (or `force`);
    // true when "config.yaml" is current. Calls run one at a time in call order; the profile is
    // read, turned into the runtime configuration and written on the sync worker.
    QCoro::Task<bool> syncSelectedProfile(bool force) override;
    QCoro::Task<std::optional<StagedConfig>> stageProfile(QString fileName) override;
    std::optional<QString> lastStageFailure() const override { return lastStageFailure_; }
    QCoro::Task<bool> installStagedProfile(StagedConfig staged) override;
    void discardStagedProfile(const StagedConfig& staged) override;
    bool selectedProfileInPlace() const override;
    // Makes the next synchronisation write the runtime configuration again.
    void clearLastSyncedProfileModDate() override { lastSyncedProfileModDate_.reset(); }
    const std::optional<QString>& lastSyncedProfileName() const { return lastSyncedProfileName_; }
    // The selected profile is being checked and written for the core.
    bool isSyncing() const { return syncGate_.isBusy(); }
    // The advanced settings the runtime configuration in place was generated from.
    const std::optional<AdvanceSettings>& syncedAdvanceSettings() const { return lastSyncedAdvanceSettings_; }
    // The advanced settings saved now are not those of `generatedFrom`.
    bool advanceSettingsDifferFrom(const std::optional<AdvanceSettings>& generatedFrom) const {
        return savedAdvanceSettings() != generatedFrom;
    }
    // Why the last synchronisation of the selected profile wrote nothing, until one succeeds.
    const std::optional<QString>& lastSyncFailure() const { return lastSyncFailure_; }
    void preloadProxyGroups(const QString& profilePath);
    // The worker thread of the synchronisations.
    QThread* syncThread() { return syncWorker_.thread(); }

    // Where the last preload put the groups and providers.
    const QHash<QString, int>& proxyGroupOrder() const { return proxyGroupOrder_; }
    const QHash<QString, int>& proxyProviderOrder() const { return proxyProviderOrder_; }
    // Whether the synchronised profile declares proxy providers; none when not known.
    const std::optional<bool>& declaresProviders() const { return syncedProfileDeclaresProviders_; }

    // Set by a profile switch whose runtime configuration failed validation: the watcher follows
    // that file until it becomes valid.
    const std::optional<QString>& pendingSwitchConfigName() const { return pendingSwitchConfigName_; }
    void setPendingSwitchConfigName(const std::optional<QString>& name) override {
        pendingSwitchConfigName_ = name;
    }
    // Gives up the pending switch and watches the selected profile again.
    void abandonPendingSwitch();
    // Points the watcher at the selected profile, unless a pending profile is being watched.
    void watchSelectedProfile();

    // --- answers to the watched file ---
    QCoro::Task<void> handleConfigFileChanged();
    QCoro::Task<void> retryPendingConfig();
    QCoro::Task<void> handleConfigFileDeleted();
    QCoro::Task<void> showConfigDeletedAlert(QString fileName);
    void switchToDefaultProfile();
    void injectDefaultConfigIfNeeded();
    QString profileDisplayName(const QString& fileName) const override;

private:
    // The stored configuration as the app starts with it; tests set it to drive what follows.
    friend class ClashController;
    friend struct test::SavedStateSeam;
    void publishConfiguration(const profiles::ClashConfiguration& configuration);

    QCoro::Task<bool> synchroniseSelectedProfile(bool force);
    // The generation's maker for the profile `fileName`: a subscription's is read as downloaded.
    RuntimeConfigWork runtimeConfigWork(const QString& fileName) const;
    // The advanced settings as saved now, which the dashboard also writes; none without a store.
    std::optional<AdvanceSettings> savedAdvanceSettings() const;
    // The runtime configuration was generated from the advanced settings saved now.
    bool advanceSettingsUnchangedSinceSync() const;
    void applyProfilePreload(const ProfilePreload& preload);

    ControllerEnvironment& env_;
    StateWriter<ProfileState> state_{env_.state.claim<ProfileState>()};
    CoreSupervisor* core_ = nullptr;

    std::optional<QString> lastSyncedProfileName_;
    std::optional<QString> lastSyncFailure_;
    std::optional<QString> lastStageFailure_;
    std::optional<std::chrono::nanoseconds> lastSyncedProfileModDate_;
    std::optional<AdvanceSettings> lastSyncedAdvanceSettings_;
    // What a staged runtime configuration takes over when it is installed, by staged path.
    struct StagedRecord {
        std::optional<std::chrono::nanoseconds> profileModified;
        std::optional<AdvanceSettings> advanceSettings;
        std::optional<profiles::GeneratedConfig> generated;
        ProfilePreload preload;
        // What was written into the staged file: only those bytes are installed.
        QByteArray digest;
        qint64 size = 0;
    };
    QHash<QString, StagedRecord> stagedConfigs_;
    quint64 stagedRuns_ = 0;
    std::optional<QString> pendingSwitchConfigName_;
    QHash<QString, int> proxyGroupOrder_;
    QHash<QString, int> proxyProviderOrder_;
    std::optional<bool> syncedProfileDeclaresProviders_;

    // One profile synchronisation at a time; its file work runs on the worker.
    OperationGate syncGate_{&env_.owner()};
    async::SerialWorker syncWorker_{QStringLiteral("ProfileSync")};
};

} // namespace tarnwick::controller
