// Writes of the published state from outside the controller's own parts (the operations built
// over it), each announced when the value changes.
#include "menubar/controller/ClashController.h"
#include "menubar/kernel/KernelManager.h"
#include "menubar/profiles/ClashConfigurationStore.h"

namespace tarnwick::controller {

void ClashController::setConnectionStatus(const api::ConnectionStatus& status) {
    publish(connectionStatus_, status, &ClashController::connectionStatusChanged);
}

void ClashController::setKernelEnabled(bool enabled) {
    publish(kernelEnabled_, enabled, &ClashController::kernelEnabledChanged);
}

void ClashController::setVersion(const std::optional<QString>& version) {
    publish(version_, version, &ClashController::versionChanged);
}

void ClashController::setConfiguration(const profiles::ClashConfiguration& configuration) {
    // Read before publish, because missingProfile() is worked out from configuration_ and would
    // afterwards already answer for the new selection.
    const std::optional<QString> missingBefore = missingProfile();
    publish(configuration_, configuration, &ClashController::configurationChanged);
    // The signal follows the derived answer, not a field. With missingProfile_ at "a.yaml", moving
    // the selection from "a.yaml" to "b.yaml" turns the answer into none and emits; going on to
    // "c.yaml" gives none both times and stays silent.
    if (missingProfile() != missingBefore)
        Q_EMIT missingProfileChanged();
}

std::optional<QString> ClashController::missingProfile() const {
    // A selection put back after a refused switch names the missing file again.
    if (missingProfile_ && missingProfile_ == configuration_.selectedConfigName)
        return missingProfile_;
    return std::nullopt;
}

// Takes configuration_ as it stands: setConfiguration publishes without saving, so a change meant
// to last needs this call after it.
void ClashController::storeConfiguration() {
    services_.configurationStore->save(configuration_);
    rebuildAPIClients();
}

void ClashController::setSystemProxyEnabled(bool enabled) {
    publish(systemProxyEnabled_, enabled, &ClashController::systemProxyEnabledChanged);
}

void ClashController::setExcludeSimpleHostnames(bool exclude) {
    publish(excludeSimpleHostnames_, exclude, &ClashController::excludeSimpleHostnamesChanged);
}

// Changes the progress flag alone, not systemProxyEnabled_. Nothing here clears it, so whoever
// sets it to true must also set it back when the work fails.
void ClashController::setUpdatingSystemProxy(bool updating) {
    publish(isUpdatingSystemProxy_, updating, &ClashController::isUpdatingSystemProxyChanged);
}

void ClashController::setProxyExceptionsText(const QString& text) {
    publish(proxyExceptionsText_, text, &ClashController::proxyExceptionsTextChanged);
}

// The list and the text are separate fields: setting one neither parses nor rewrites the other, so
// a caller keeps them in step.
void ClashController::setProxyExceptions(const QStringList& exceptions) {
    publish(proxyExceptions_, exceptions, &ClashController::proxyExceptionsChanged);
}

void ClashController::setProxyExceptionsStatus(const QString& status) {
    publish(proxyExceptionsStatus_, status, &ClashController::proxyExceptionsStatusChanged);
}

void ClashController::setUpdatingProxyExceptions(bool updating) {
    publish(isUpdatingProxyExceptions_, updating, &ClashController::isUpdatingProxyExceptionsChanged);
}

void ClashController::setEnhancedModeEnabled(bool enabled) {
    publish(enhancedModeEnabled_, enabled, &ClashController::enhancedModeEnabledChanged);
}

void ClashController::setUpdatingEnhancedMode(bool updating) {
    publish(isUpdatingEnhancedMode_, updating, &ClashController::isUpdatingEnhancedModeChanged);
}

void ClashController::setKernelLogLevel(const QString& level) {
    publish(kernelLogLevel_, level, &ClashController::kernelLogLevelChanged);
}

// Assigned without publish, so no signal tells listeners about new settings.
void ClashController::setEnhancedModeSettings(const EnhancedModeSettings& settings) {
    enhancedModeSettings_ = settings;
}

void ClashController::clearLastSyncedProfileModDate() {
    lastSyncedProfileModDate_.reset();
}

// The reason is taken by value so that the coroutine's frame owns it while the stop is suspended;
// a reference could outlive the caller's string. Without a manager the task ends at once.
QCoro::Task<void> ClashController::stopKernelProcess(QString privilegeReason) {
    if (kernelManager_)
        co_await kernelManager_->stop(privilegeReason);
}

QCoro::Task<bool> ClashController::elevatedLaunchAvailable() {
    if (!kernelManager_)
        co_return false;
    try {
        // Awaited inside the try, since a failure surfaces when the await resumes; handing the
        // task on unawaited would let it past the catch. False therefore means no manager, a
        // refusal or a failed check.
        co_return co_await kernelManager_->canStartWithRoot();
    } catch (const std::exception&) {
        co_return false; // the manager went away meanwhile
    }
}

void ClashController::rebuildStatusMenu() {
    shell().rebuildMenu();
}

} // namespace tarnwick::controller
