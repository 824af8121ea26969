/*
 * Keeps the identity record up to date at launch. recordLaunch loads the record, fills in what is
 * still unset, counts the launch and saves once at the end. Store, clock, machine id paths and
 * name lookup are handed in; shared() wires up the real ones.
 */
#include "menubar/foundation/IdentityDataService.h"

#include "common/identity/MachineId.h"
#include "common/identity/SystemUser.h"
#include "menubar/foundation/Logger.h"

#include <chrono>

namespace tarnwick {

IdentityDataService::IdentityDataService(IdentitySettingsStore& store, async::Clock& clock,
                                         QStringList machineIdPaths, FullName fullName, Log log)
    : store_(store)
    , clock_(clock)
    , machineIdPaths_(std::move(machineIdPaths))
    , fullName_(std::move(fullName))
    , log_(std::move(log)) {}

IdentityDataService& IdentityDataService::shared() {
    // Built at the first call and kept until the program ends.
    static IdentityDataService service(IdentitySettingsStore::shared(), async::SystemClock::instance(),
                                       identity::defaultMachineIdPaths(), &identity::systemFullName,
                                       [](const QString& message) { logInfo("Identity", message); });
    return service;
}

QString IdentityDataService::generateIdentityCode() const {
    return identity::identityCodeFor(identity::machineIdentifier(
        machineIdPaths_, QString::fromLatin1(identity::kLaunchFallbackMachineId)));
}

void IdentityDataService::recordLaunch() {
    IdentitySettings settings = store_.load();
    // Zero stands for not yet recorded, so a later launch leaves the first time alone.
    if (settings.firstLaunchTimestamp == 0) {
        const auto sinceEpoch = clock_.now().time_since_epoch();
        // Seconds as a double keep the fraction: 1500 ms becomes 1.5.
        settings.firstLaunchTimestamp = std::chrono::duration<double>(sinceEpoch).count();
        log_("First launch recorded");
    }
    // Each call adds one, so call this once per launch.
    settings.launchCount += 1;
    if (settings.identityCode.isEmpty()) {
        settings.identityCode = generateIdentityCode();
        log_("Identity code generated: " + settings.identityCode);
    }
    // A name already stored is kept; if the lookup gives an empty one, the next launch asks again.
    if (settings.displayName.isEmpty() && fullName_)
        settings.displayName = fullName_();
    store_.save(settings);
}

} // namespace tarnwick
