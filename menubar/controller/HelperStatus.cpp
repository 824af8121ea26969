// The helper's installation, running state and version as the settings window shows them.
#include "menubar/controller/ClashController.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/VersionCompare.h"
#include "menubar/kernel/HelperManager.h"
#include "menubar/services/Logger.h"

#include <QFileInfo>

namespace tarnwick::controller {

QCoro::Task<void> ClashController::refreshHelperStatus() {
    const QPointer<ClashController> self(this);
    kernel::HelperManager* helper = services_.helper;
    const bool installed = QFileInfo::exists(helper->helperPath());
    const bool running = QFileInfo::exists(helper->socketPath());
    const QString status = helper->statusDescription();
    std::optional<QString> version;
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
    publish(helperInstalled_, installed, &ClashController::helperInstalledChanged);
    publish(helperRunning_, running, &ClashController::helperRunningChanged);
    publish(helperStatus_, status, &ClashController::helperStatusChanged);
    publish(helperVersion_, version, &ClashController::helperVersionChanged);
    publish(bundledHelperVersion_, std::optional<QString>(kBundledHelperVersion),
            &ClashController::bundledHelperVersionChanged);
    publish(bundledHelperBuild_, std::optional<int>(kBundledHelperBuild),
            &ClashController::bundledHelperBuildChanged);
    useHelper_ = installed && running;
    const bool needsUpdate = version && compareVersionsNumerically(*version, kBundledHelperVersion) < 0;
    publish(helperNeedsUpdate_, needsUpdate, &ClashController::helperNeedsUpdateChanged);
}

} // namespace tarnwick::controller
