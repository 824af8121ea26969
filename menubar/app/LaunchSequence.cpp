/*
 * Starts the core in a detached task, restores network settings only when that ended connected,
 * then sets a flag and emits a signal; waitForCoreStart, handed to the helper onboarding, relies
 * on both. The coroutines that outlast a call are static and take a QPointer, because the sequence
 * may be destroyed while they are suspended, and they test it after resuming. startDeferredTasks
 * builds the polling, the script runner and the onboarding in that order, joined by callbacks. The
 * core setup dialog queues for a turn among the app's alerts and gives the turn back when it
 * closes.
 */
#include "menubar/app/LaunchSequence.h"

#include "common/async/DetachedTask.h"
#include "common/async/SignalOrDestroyed.h"
#include "common/i18n/Localization.h"
#include "menubar/app/AlertRunner.h"
#include "menubar/app/AppServices.h"
#include "menubar/controller/ClashController.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/ShellContract.h"
#include "menubar/controller/operations/ControllerOperations.h"
#include "menubar/dialogs/KernelSetupAlert.h"
#include "menubar/foundation/Logger.h"
#include "platform/admin/PkexecRunner.h"

#include <QDialog>
#include <QPointer>

namespace tarnwick::app {

namespace {

const QString kLaunchCategory = QStringLiteral("App");

// A task that ends at once, for the branches below whose target is gone: the callbacks must still
// return something that can be awaited.
QCoro::Task<void> nothing() {
    co_return;
}

} // namespace

LaunchSequence::LaunchSequence(LaunchServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services)) {}

LaunchSequence::~LaunchSequence() {
    // The polling first, then the guide, while the scripts it runs still exist.
    statusPolling_.reset();
    helperOnboarding_.reset();
}

void LaunchSequence::startCore() {
    async::runDetached(runCoreStart(this), kLaunchCategory, QStringLiteral("Core start"),
                       controller::errorTextualForm);
}

QCoro::Task<void> LaunchSequence::runCoreStart(QPointer<LaunchSequence> self) {
    controller::ClashController* clash = self->services_.controller;
    co_await clash->coreSupervisor().startCore();
    if (!self)
        co_return;
    // The settings are restored only over a live connection. Both restorations are detached, so
    // the end of the core start is announced without waiting for them, and a slow one does not
    // delay the other.
    if (controller::isConnected(clash->state().core().connectionStatus)) {
        controller::ControllerOperations& operations = clash->operations();
        async::runDetached(operations.systemProxy.restoreSystemProxyFromSettings(), kLaunchCategory,
                           QStringLiteral("System proxy restore"), controller::errorTextualForm);
        async::runDetached(
            operations.enhancedMode.restoreOrphanDNS(controller::OperationServices::defaultSavedDnsPath()),
            kLaunchCategory, QStringLiteral("DNS restore"), controller::errorTextualForm);
        logInfo(kLaunchCategory, QStringLiteral("App ready"));
    }
    // Set before the signal, so a slot that calls waitForCoreStart from within the emission
    // returns at once instead of waiting for a second signal.
    self->coreStartEnded_ = true;
    Q_EMIT self->coreStartFinished();
}

QCoro::Task<void> LaunchSequence::waitForCoreStart() {
    if (coreStartEnded_)
        co_return;
    // Reached only while the start is still running. The signal is not repeated, so a caller that
    // comes after it depends on the flag above.
    async::SignalOrDestroyed started(this, &LaunchSequence::coreStartFinished);
    co_await std::move(started);
}

void LaunchSequence::offerCoreSetup() {
    // The QPointer turns null when the dialog is deleted, and a closed dialog that still exists is
    // not visible; in both cases a new request goes on to ask for a new dialog.
    if (coreSetupBox_ && coreSetupBox_->isVisible()) {
        logInfo(kLaunchCategory, QStringLiteral("Still no core: the core's dialog comes to the front"));
        coreSetupBox_->raise();
        coreSetupBox_->activateWindow();
        return;
    }
    // The request already in the queue will show the dialog, so a second one would only bring it
    // up twice.
    if (coreSetupWaiting_)
        return;
    async::runDetached(showCoreSetupAlert(this), kLaunchCategory, QStringLiteral("Core setup alert"),
                       controller::errorTextualForm);
}

QCoro::Task<void> LaunchSequence::showCoreSetupAlert(QPointer<LaunchSequence> self) {
    const QPointer<AlertRunner> alerts(self->services_.alerts);
    const QPointer<AlertTurns> turns(&alerts->turns());
    // A core that runs (put in place and started from the dashboard) settles what it asks.
    const QString key = controller::kCoreStoppedAlertKey;
    // The count is taken before the wait and compared after it. If it reads 2 here and 3 once the
    // turn comes, the alert was withdrawn in between and the dialog is not shown.
    const quint64 withdrawals = alerts->withdrawals(key);
    self->coreSetupWaiting_ = true;
    QCoro::Task<bool> turn = turns->waitForTurn();
    // Other alerts may hold the turn for long, so the sequence and the alert runner can be gone on
    // resuming; hence the guarded pointers and the checks that follow.
    const bool granted = co_await std::move(turn);
    if (self)
        self->coreSetupWaiting_ = false;
    if (!granted || !self || !alerts)
        co_return;
    // The turn is already ours here and no dialog will give it back, so it has to be released by
    // hand or the alerts behind it would keep waiting.
    if (alerts->quitting() || alerts->withdrawals(key) != withdrawals) {
        turns->release();
        co_return;
    }
    const profiles::DataFolder& folder = self->services_.services->folder;
    QDialog* box = dialogs::KernelSetupAlert::show(folder.coreDirectory(), folder.corePath());
    alerts->adopt(box, key);
    self->coreSetupBox_ = box;
    // The turn stays taken while the dialog is open. QDialog emits finished however it is closed,
    // by a button or by done(), so the next alert can then come up.
    connect(box, &QDialog::finished, turns, &AlertTurns::release);
}

void LaunchSequence::startDeferredTasks() {
    // The callbacks below are kept by longer-lived objects and may be called late, so they capture
    // guarded pointers and fall back to a neutral answer: false, no value or an empty task.
    const QPointer<LaunchSequence> self(this);
    const QPointer<controller::ClashController> controller(services_.controller);
    statusPolling_ = std::make_unique<StatusPolling>(
        services_.services->clock(),
        StatusPollingTarget{[controller] {
                                return controller &&
                                       controller::isConnected(controller->state().core().connectionStatus);
                            },
                            [controller]() -> QCoro::Task<void> {
                                return controller ? controller->liveData().refreshMemory() : nothing();
                            },
                            [controller]() -> QCoro::Task<void> {
                                return controller ? controller->liveData().refreshConnections() : nothing();
                            }});
    statusPolling_->start();

    HelperScriptRunner::Options scripts;
    scripts.resourcesDirectory = HelperScriptRunner::installedScriptDirectory();
    // A runner passed in by the owner wins; otherwise the scripts go through pkexec. An empty
    // trustCheck is passed on as it is.
    scripts.admin = services_.helperScriptAdmin ? services_.helperScriptAdmin
                                                : std::make_shared<platform::PkexecRunner>();
    scripts.trustCheck = services_.helperScriptTrust;
    helperScripts_ = std::make_unique<HelperScriptRunner>(std::move(scripts));

    const QPointer<AlertRunner> alerts(services_.alerts);
    HelperOnboardingServices onboarding;
    onboarding.clock = &services_.services->clock();
    onboarding.defaults = services_.preferences;
    // A plain pointer, so the script runner has to be built before the onboarding and destroyed
    // after it, which the destructor's order keeps.
    onboarding.scripts = helperScripts_.get();
    onboarding.refreshHelperStatus = [controller]() -> QCoro::Task<void> {
        return controller ? controller->helper().refresh() : nothing();
    };
    onboarding.helperNeedsUpdate = [controller] {
        return controller && controller->state().helper().needsUpdate;
    };
    onboarding.helperVersion = [controller] {
        return controller ? controller->state().helper().version : std::nullopt;
    };
    onboarding.bundledHelperVersion = [controller] {
        return controller ? controller->state().helper().bundledVersion : std::nullopt;
    };
    onboarding.bundledHelperBuild = [controller] {
        return controller ? controller->state().helper().bundledBuild : std::nullopt;
    };
    // Without an alert runner the answer is -1, the same as for an alert closed with no button, so
    // it is not taken for a choice.
    onboarding.showAlert = [alerts](controller::AlertContent alert) -> QCoro::Task<int> {
        return alerts ? alerts->run(std::move(alert)) : []() -> QCoro::Task<int> { co_return -1; }();
    };
    onboarding.waitForCoreStart = [self]() -> QCoro::Task<void> {
        return self ? self->waitForCoreStart() : nothing();
    };
    onboarding.coreRan = [controller] {
        return controller && controller::isConnected(controller->state().core().connectionStatus);
    };
    onboarding.restartApp = services_.restartApp;
    helperOnboarding_ =
        std::make_unique<HelperOnboarding>(std::move(onboarding), services_.showHelperUpdateWindow);
    // Scheduled last, once the callbacks and the script runner they may need are in place.
    helperOnboarding_->scheduleHelperGuide();
    helperOnboarding_->scheduleHelperVersionCheck();
}

bool LaunchSequence::isStatusPollingActive() const {
    return statusPolling_ && statusPolling_->isActive();
}

// Does nothing before startDeferredTasks, so a quit during the launch can call it too.
void LaunchSequence::cancelStatusPolling() {
    if (statusPolling_)
        statusPolling_->cancel();
}

std::optional<QString> LaunchSequence::helperInstallBlocker() const {
    // Before the deferred tasks there is no runner to ask, so the answer is a fixed text, not
    // "none": the helper does not count as installable yet.
    if (!helperScripts_)
        return i18n::localized(QStringLiteral("helper.install.elsewhere.not_installed"));
    return helperScripts_->installBlocker();
}

} // namespace tarnwick::app

#include "moc_LaunchSequence.cpp"
