#pragma once
// What the managed keys and the generator read from the settings files, afresh on every read.

#include "common/settings/AdvanceSettings.h"

#include <QString>

namespace tarnwick::profiles {

class ManagedSettingsSource {
public:
    virtual ~ManagedSettingsSource() = default;
    // `kernelLogLevel` of the app settings.
    virtual QString coreLogLevel() = 0;
    virtual AdvanceSettings advanceSettings() = 0;
};

// Reads `AppSettingsStore::shared()` and `AdvanceSettingsStore::shared()`.
class StoreSettingsSource final : public ManagedSettingsSource {
public:
    static StoreSettingsSource& shared();
    QString coreLogLevel() override;
    AdvanceSettings advanceSettings() override;
};

} // namespace tarnwick::profiles
