/*
 * Connects the dialogs and the updater to the running app. The dialog host answers the dialogs
 * from the controller's state and the shared stores, the restart host carries out the quit steps
 * for an update, and the dashboard process finds and ends a running dashboard by its session-bus
 * name. The presenter opens the windows and lends the restart host and the dashboard process to
 * the update checker, taking both back when it is destroyed. The controller must therefore still
 * exist at that point.
 */
#include "menubar/app/DialogWiring.h"

#include "common/async/DetachedTask.h"
#include "menubar/app/RoutineNotice.h"
#include "menubar/controller/ClashController.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/QuitSteps.h"
#include "menubar/dialogs/AddRuleAlert.h"
#include "menubar/dialogs/HelperUpdateWindow.h"
#include "menubar/dialogs/SubscriptionAlerts.h"
#include "menubar/dialogs/update/UpdateCheckWindow.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/rules/BrowserAddress.h"
#include "menubar/profiles/rules/TemporaryRuleManager.h"
#include "menubar/profiles/rules/clipboard/DesktopClipboardText.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::app {

namespace {

// The process still runs as this user.
bool ownProcessRuns(qint64 pid) {
    struct stat info {};
    const QByteArray proc = "/proc/" + QByteArray::number(pid);
    // Pids 0 and 1 are refused before anything else: kill() with 0 would signal this program's
    // whole process group, and 1 is the init process. For pid 4321 the owner of "/proc/4321" is
    // compared with this user, so a process that has ended or belongs to another user counts as
    // not running.
    return pid > 1 && ::stat(proc.constData(), &info) == 0 && info.st_uid == ::getuid();
}

} // namespace

// --- ControllerDialogHost ---

ControllerDialogHost::ControllerDialogHost(controller::ClashController& controller,
                                           profiles::DataFolder folder, QObject* parent)
    : dialogs::DialogHost(parent)
    , controller_(&controller)
    , folder_(std::move(folder)) {}

// With no controller this is an empty configuration, so a dialog can read it without a check of
// its own.
profiles::ClashConfiguration ControllerDialogHost::configuration() const {
    return controller_ ? controller_->state().profile().configuration : profiles::ClashConfiguration();
}

QList<api::ProxyGroup> ControllerDialogHost::proxyGroups() const {
    return controller_ ? controller_->state().proxies().proxyGroups : QList<api::ProxyGroup>();
}

QCoro::Task<bool> ControllerDialogHost::syncSelectedProfile(bool force) {
    // False here means that nothing was synced because there is no controller.
    if (!controller_)
        co_return false;
    co_return co_await controller_->profileSync().syncSelectedProfile(force);
}

bool ControllerDialogHost::hasApiClient() const {
    return controller_ && controller_->apiClient();
}

QCoro::Task<void> ControllerDialogHost::reloadConfig(QString path) {
    // The local shared pointer keeps the client alive until the awaited reload ends, even if the
    // controller replaces its client meanwhile. With no client the task finishes without reloading
    // and without an error, so a caller that must know asks hasApiClient() first.
    std::shared_ptr<api::ClashAPIClient> client = controller_ ? controller_->apiClient() : nullptr;
    if (!client)
        co_return;
    co_await api::reloadConfig(*client, path);
}

profiles::ConfigFileWatcher& ControllerDialogHost::configWatcher() {
    return profiles::ConfigFileWatcher::shared();
}

profiles::TemporaryRuleManager& ControllerDialogHost::temporaryRules() {
    return profiles::TemporaryRuleManager::shared();
}

QCoro::Task<bool> ControllerDialogHost::addSubscription(QString name, QString url, double updateInterval) {
    if (!controller_)
        co_return false;
    // The order changes here: the dialogs pass name before address, the profile operation takes
    // the address first. Both are strings, so the compiler would not notice a swap.
    auto task = controller_->operations().profileOperations.addSubscription(url, name, updateInterval);
    const bool selected = co_await std::move(task);
    co_return selected;
}

profiles::SubscriptionStore& ControllerDialogHost::subscriptionStore() {
    return profiles::SubscriptionStore::shared();
}

// --- QuitStepsRestartHost ---

QuitStepsRestartHost::QuitStepsRestartHost(const DialogServices& services)
    : controller_(&services.controller)
    , endSteps_(services.endSteps)
    , terminateForUpdate_(services.terminateForUpdate) {}

bool QuitStepsRestartHost::hasAppDelegate() const {
    return controller_ != nullptr;
}

api::ConnectionStatus QuitStepsRestartHost::connectionStatus() const {
    // With no controller the core counts as disconnected.
    return controller_ ? controller_->state().core().connectionStatus : api::ConnectionStatus::disconnected();
}

QCoro::Task<void> QuitStepsRestartHost::stopKernel() {
    return endSteps_.stopCore();
}

QCoro::Task<void> QuitStepsRestartHost::restoreSystemNetworkSettings() {
    return endSteps_.restoreNetwork();
}

void QuitStepsRestartHost::terminateForUpdate() {
    // Without a controller or a termination callback there is nothing to run the app's own ending,
    // so the event loop is simply told to quit.
    if (!controller_ || !terminateForUpdate_) {
        QCoreApplication::quit();
        return;
    }
    terminateForUpdate_();
}

// --- DashboardProcess ---

bool DashboardProcess::find() {
    // Cleared first, so that a failed search leaves no earlier pid behind. With 0 the two
    // terminate calls do nothing and hasTerminated() answers true.
    pid_ = 0;
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    const QDBusReply<uint> pid = bus->servicePid(kDashboardBusName);
    // The bus names the process that owns the dashboard's name; it is accepted only if it also
    // runs as this user.
    if (!pid.isValid() || !ownProcessRuns(pid.value()))
        return false;
    pid_ = pid.value();
    return true;
}

void DashboardProcess::terminate() {
    // Checked again at each signal, because the process may have ended since find().
    if (ownProcessRuns(pid_))
        ::kill(pid_t(pid_), SIGTERM);
}

bool DashboardProcess::hasTerminated() {
    return !ownProcessRuns(pid_);
}

void DashboardProcess::forceTerminate() {
    if (ownProcessRuns(pid_))
        ::kill(pid_t(pid_), SIGKILL);
}

// --- DialogPresenter ---

DialogPresenter::DialogPresenter(DialogServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , host_(services_.controller, services_.folder) {
    // The checker is absent when the controller's update checker is of another type; the presenter
    // then leaves updates alone.
    if (update::UpdateChecker* checker = updateChecker()) {
        checker->setRestartHost(&restartHost_);
        checker->setRunningDashboard(&dashboard_);
        // The menu's update item shows whether a newer version was found.
        connect(checker, &update::UpdateChecker::changed, this, [this, checker, shown = false]() mutable {
            // The lambda remembers the last value in its own copy of shown, so the menu is rebuilt
            // only when the answer flips: changes reporting false, true, true cause one rebuild,
            // at the first true.
            if (checker->hasNewVersion() == shown)
                return;
            shown = checker->hasNewVersion();
            if (services_.rebuildMenu)
                services_.rebuildMenu();
        });
    }
}

DialogPresenter::~DialogPresenter() {
    // The windows go before the checker is detached, as the update window was built on that
    // checker. Deleting a window that is already gone is harmless, since the pointer is then null.
    delete updateWindow_.data();
    delete helperUpdateWindow_.data();
    // The checker lives on with the controller; the restart steps go with this object.
    if (update::UpdateChecker* checker = updateChecker()) {
        checker->setRestartHost(nullptr);
        checker->setRunningDashboard(nullptr);
    }
}

update::UpdateChecker* DialogPresenter::updateChecker() const {
    // The controller offers its checker through a contract, while the window and the restart steps
    // need the concrete class; any other implementation gives null.
    return dynamic_cast<update::UpdateChecker*>(&services_.controller.updateChecker());
}

void DialogPresenter::checkUpdate() {
    update::UpdateChecker* checker = updateChecker();
    if (!checker)
        return;
    // A visible window is kept and only brought to the front; a hidden or closed one is replaced,
    // so that it does not come back with its old contents. The check below starts in both cases.
    if (!updateWindow_ || !updateWindow_->isVisible()) {
        delete updateWindow_.data();
        updateWindow_ = new update::UpdateCheckWindow(checker);
    }
    updateWindow_->show();
    updateWindow_->raise();
    updateWindow_->activateWindow();
    // The task runs on by itself, so this returns while the check is under way and the window is
    // already on screen.
    async::runDetached(checker->checkRecentReleases(), QStringLiteral("Update"),
                       QStringLiteral("Recent releases check"), controller::errorTextualForm);
}

void DialogPresenter::addRuleForCurrentWebsite() {
    // No browser to ask: the address on the clipboard, else the user types one.
    QString address;
    try {
        address = profiles::currentBrowserURL(profiles::DesktopClipboardText());
    } catch (const profiles::BrowserError& e) {
        // Finding no address is an ordinary case: it is logged at debug level and the dialog opens
        // with an empty field.
        logDebug(QStringLiteral("Rule"), QString::fromStdString(e.logText()));
    }
    auto* dialog = new dialogs::AddRuleAlert(address, &host_);
    // open() returns at once, so the dialog lives on the heap and deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void DialogPresenter::addSubscription() {
    // The success is routine news: in the routine box, where the switch to the new subscription
    // that follows joins it (one box that says both). A failure is an alert of its own.
    dialogs::AlertPresenter alerts =
        [show = services_.showRoutineNotice,
         otherwise = dialogs::desktopAlertPresenter()](const dialogs::MessageAlert& alert) {
            // An informational alert takes the routine box only when that callback was supplied;
            // otherwise it goes to the desktop presenter like the rest.
            if (show && alert.style == dialogs::MessageAlert::Style::informational) {
                show(alert.title, alert.text, RoutineNotice::kSubscriptionAdded);
                return;
            }
            otherwise(alert);
        };
    auto* dialog = new dialogs::AddSubscriptionAlert(&host_, std::move(alerts));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted however the dialog ends, so the menu is rebuilt after a cancel as well.
    connect(dialog, &QDialog::finished, this, [this] {
        if (services_.rebuildMenu)
            services_.rebuildMenu();
    });
    dialog->open();
}

void DialogPresenter::showHelperUpdateWindow(HelperUpdateRequest request) {
    // At most one helper window exists: a new request removes the earlier one, even if it is still
    // open.
    delete helperUpdateWindow_.data();
    dialogs::HelperUpdateWindow::Options options;
    options.onUpdate = std::move(request.onUpdate);
    options.onClose = std::move(request.onClose);
    // Copied, not moved as the request's callbacks are, because later windows need it from
    // services_ again.
    options.quit = services_.requestTermination;
    helperUpdateWindow_ = new dialogs::HelperUpdateWindow(request.currentVersion, request.newVersion,
                                                          request.newBuild, std::move(options));
    helperUpdateWindow_->show();
    helperUpdateWindow_->raise();
    helperUpdateWindow_->activateWindow();
}

} // namespace tarnwick::app

#include "moc_DialogWiring.cpp"
