/*
 * Hands each request for the advance settings straight to the store's load(), and builds one
 * source over the two shared stores at the first call of shared().
 */
#include "menubar/profiles/ManagedSettingsSource.h"

#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/foundation/AppSettingsStore.h"

namespace tarnwick::profiles {

StoreSettingsSource::StoreSettingsSource(AppSettingsStore& app, AdvanceSettingsStore& advance)
    : app_(app)
    , advance_(advance) {}

StoreSettingsSource& StoreSettingsSource::shared() {
    static StoreSettingsSource source(AppSettingsStore::shared(), AdvanceSettingsStore::shared());
    return source;
}

AdvanceSettings StoreSettingsSource::advanceSettings() {
    return advance_.load();
}

} // namespace tarnwick::profiles
