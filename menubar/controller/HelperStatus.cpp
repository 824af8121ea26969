/*
 * Finds out whether the helper is installed, running and out of date, and publishes it all
 * together once the version question has ended. The file checks and the status text are taken
 * before that question, so they show what stood then.
 */
#include "menubar/controller/HelperStatus.h"

#include "menubar/controller/ErrorText.h"
#include "menubar/controller/VersionCompare.h"
#include "menubar/core/HelperManager.h"
#include "menubar/foundation/Logger.h"

#include <QFileInfo>

namespace tarnwick::controller {

QCoro::Task<void> HelperStatus::refresh() {
    const auto self = env_.guard(this);
    core::HelperManager* helper = env_.services().helper;
    const bool installed = QFileInfo::exists(helper->helperPath());
    const bool running = QFileInfo::exists(helper->socketPath());
    const QString status = helper->statusDescription();
    std::optional<QString> version;
    // The socket file's presence counts as running. A helper that then fails to answer still does,
    // with no version.
    if (running) {
        try {
            version = co_await helper->getVersion();
        } catch (const std::exception& error) {
            logDebug(QStringLiteral("Helper"),
                     QStringLiteral("Helper version check failed: ") + errorTextualForm(error));
        }
        if (!self)
            co_return;
    }
    StateWriter<HelperState>& state = state_;
    state.set(&HelperState::installed, installed);
    state.set(&HelperState::running, running);
    state.set(&HelperState::status, status);
    state.set(&HelperState::version, version);
    state.set(&HelperState::bundledVersion, std::optional<QString>(kBundledVersion));
    state.set(&HelperState::bundledBuild, std::optional<int>(kBundledBuild));
    useHelper_ = installed && running;
    // An unknown version does not ask for an update. An answer of "1.2.7" compares below "1.2.8"
    // and does; the build number plays no part.
    const bool needsUpdate = version && compareVersionsNumerically(*version, kBundledVersion) < 0;
    state.set(&HelperState::needsUpdate, needsUpdate);
}

} // namespace tarnwick::controller
