/*
 * Undoes the network changes and stops the core as coroutines that either suspend or block,
 * depending on the driver passed in. The controller is held weakly, so each step checks it before
 * use.
 */
#include "menubar/controller/QuitSteps.h"

#include "menubar/controller/ClashController.h"
#include "menubar/controller/operations/ControllerOperations.h"
#include "menubar/core/KernelManager.h"
#include "menubar/foundation/Logger.h"

namespace tarnwick::controller {

namespace {

// A blocking step that waited on the event loop would never end here: said, and left.
void expectEnded(const QCoro::Task<void>& step, const char* name) {
    // A QCoro task starts running when called, so a step that never suspended is already finished
    // here.
    if (!step.isReady())
        logWarning(QStringLiteral("App"),
                   QStringLiteral("Quit step left unfinished: ") + QString::fromLatin1(name));
}

} // namespace

QuitSteps::QuitSteps(ClashController& controller)
    : controller_(&controller) {}

QCoro::Task<void> QuitSteps::restoreNetwork(async::StepDriver driver) {
    if (controller_)
        co_await controller_->operations().systemProxy.restoreSystemNetworkSettings(driver);
}

QCoro::Task<void> QuitSteps::stopCore(async::StepDriver driver) {
    if (!controller_)
        co_return;
    if (driver.isBlocking()) {
        if (core::KernelManager* manager = controller_->coreSupervisor().coreManager())
            manager->stopAtOnce(driver.remaining());
        // Leaves even when there is no manager: the supervisor's stop below is awaited and could
        // need an event loop.
        co_return;
    }
    co_await controller_->coreSupervisor().stopCore();
}

void QuitSteps::runBlocking(std::chrono::milliseconds stepLimit) {
    expectEnded(restoreNetwork(async::StepDriver::blocking(stepLimit)), "network");
    // A fresh driver gives this step the full limit again: 3000 ms allows about 6000 ms for both.
    expectEnded(stopCore(async::StepDriver::blocking(stepLimit)), "core");
}

} // namespace tarnwick::controller
