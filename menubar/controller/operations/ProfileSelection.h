#pragma once
// The selected profile as the operations change it: the stored selection, its runtime
// configuration synchronised or staged for a test, and the profile a refused switch leaves
// pending. `ProfileSync` implements it. Main thread only.

#include "menubar/profiles/ClashConfiguration.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick::controller {

// A runtime configuration generated for one profile into a file of its own in the staging folder,
// outside the core's home: the core tests it there, and only the one that is taken replaces
// "work/config.yaml".
struct StagedConfig {
    QString profileName;
    QString path;
};

class ProfileSelection {
public:
    virtual ~ProfileSelection() = default;

    // Publishes and saves the configuration and rebuilds the control-API clients.
    virtual void storeConfiguration(profiles::ClashConfiguration configuration) = 0;
    virtual QString profileDisplayName(const QString& fileName) const = 0;

    // Writes "work/config.yaml" from the selected profile; true when it is current. Calls run
    // one at a time in call order, so a task left to run on is still followed by later ones.
    virtual QCoro::Task<bool> syncSelectedProfile(bool force) = 0;
    // Makes the next synchronisation write the runtime configuration again.
    virtual void clearLastSyncedProfileModDate() = 0;
    // "work/config.yaml" holds the selected profile as it is now (its last synchronisation saw
    // the file's present modification date and the advanced settings saved now).
    virtual bool selectedProfileInPlace() const = 0;

    // Generates the runtime configuration of the profile `fileName` into a staging file; none
    // when the profile cannot be read or the file not written. Nothing else changes.
    virtual QCoro::Task<std::optional<StagedConfig>> stageProfile(QString fileName) = 0;
    // Why the last stageProfile gave none when the profile could not be turned into a runtime
    // configuration (for the user); none after a staging that worked or failed otherwise.
    virtual std::optional<QString> lastStageFailure() const { return std::nullopt; }
    // Puts the staged file in the place of "work/config.yaml" while it holds what was generated
    // into it, and takes it as the synchronised profile; false when it changed since or could not
    // be put there (the staged file is gone either way).
    virtual QCoro::Task<bool> installStagedProfile(StagedConfig staged) = 0;
    virtual void discardStagedProfile(const StagedConfig& staged) = 0;
    // Set by a profile switch whose runtime configuration failed validation: the watcher follows
    // that file until it becomes valid.
    virtual void setPendingSwitchConfigName(const std::optional<QString>& name) = 0;
};

} // namespace tarnwick::controller
