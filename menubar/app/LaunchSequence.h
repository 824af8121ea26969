#pragma once
// What the launch starts once the status item and the menu are up: the core start (and, after a
// connection, the network settings restored from the last run), the core setup alert, the status
// polling, and the helper's guide and version check. Main thread only.

#include "menubar/app/HelperOnboarding.h"
#include "menubar/app/HelperScript.h"
#include "menubar/app/StatusPolling.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace tarnwick::controller {
class ClashController;
}
namespace tarnwick::platform {
class AdminRunner;
}

namespace tarnwick::app {

class AlertRunner;
class AppServices;

struct LaunchServices {
    // Everything here outlives the sequence.
    controller::ClashController* controller = nullptr;
    AppServices* services = nullptr;
    AlertRunner* alerts = nullptr;
    // The preferences ("hasShownHelperGuide").
    QSettings* preferences = nullptr;
    // Runs the helper scripts as root (none: pkexec); the check of the script.
    std::shared_ptr<platform::AdminRunner> helperScriptAdmin;
    std::function<std::optional<QString>(const QString& path)> helperScriptTrust;
    HelperOnboarding::UpdateWindow showHelperUpdateWindow;
    std::function<void()> restartApp;
};

class LaunchSequence final : public QObject {
    Q_OBJECT
public:
    explicit LaunchSequence(LaunchServices services, QObject* parent = nullptr);
    ~LaunchSequence() override;

    // Starts the core in a task; `coreStartFinished` follows.
    void startCore();
    // Ends once the launch's core start has ended.
    QCoro::Task<void> waitForCoreStart();
    // The core executable is missing: the setup alert, in its turn among the app's alerts; asked
    // again while it is open, it comes to the front, and one waiting for its turn is enough.
    void offerCoreSetup();
    // The status polling and the helper's guide and version check.
    void startDeferredTasks();

    bool isStatusPollingActive() const;
    void cancelStatusPolling();
    // Empty before the deferred tasks.
    HelperOnboarding* helperOnboarding() const { return helperOnboarding_.get(); }
    HelperScriptRunner* helperScripts() const { return helperScripts_.get(); }
    // Why the helper cannot be installed from this copy; none where it can.
    std::optional<QString> helperInstallBlocker() const;

Q_SIGNALS:
    // The core start task has ended (connected or not).
    void coreStartFinished();

private:
    static QCoro::Task<void> runCoreStart(QPointer<LaunchSequence> self);
    static QCoro::Task<void> showCoreSetupAlert(QPointer<LaunchSequence> self);

    LaunchServices services_;
    std::unique_ptr<StatusPolling> statusPolling_;
    std::unique_ptr<HelperScriptRunner> helperScripts_;
    std::unique_ptr<HelperOnboarding> helperOnboarding_;
    bool coreStartEnded_ = false;
    // The setup alert on screen, and whether one waits for its turn.
    QPointer<QDialog> coreSetupBox_;
    bool coreSetupWaiting_ = false;
};

} // namespace tarnwick::app
