#pragma once
// What the managed keys and the generator read from the settings files, afresh on every read.

#include "common/settings/AdvanceSettings.h"

#include <QString>

namespace tarnwick {
class AppSettingsStore;
class AdvanceSettingsStore;
} // namespace tarnwick

namespace tarnwick::profiles {

class ManagedSettingsSource {
public:
    virtual ~ManagedSettingsSource() = default;
    virtual AdvanceSettings advanceSettings() = 0;
};

// Reads the two settings stores (each returns its cached record, the file's, or the defaults).
class StoreSettingsSource final : public ManagedSettingsSource {
public:
    StoreSettingsSource(AppSettingsStore& app, AdvanceSettingsStore& advance);
    // Over `AppSettingsStore::shared()` and `AdvanceSettingsStore::shared()`.
    static StoreSettingsSource& shared();

    AdvanceSettings advanceSettings() override;

private:
    AppSettingsStore& app_;
    AdvanceSettingsStore& advance_;
};

} // namespace tarnwick::profiles
