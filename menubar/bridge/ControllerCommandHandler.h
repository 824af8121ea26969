#pragma once
// Carries the dashboard's commands out on the controller: profiles, subscriptions, the proxy
// switches, the core's log level, hot reload and restart, and the app's own windows; answers
// with the configuration list or the subscription reply. Main thread only.

#include "menubar/bridge/CoalescedRun.h"
#include "menubar/bridge/ConfigListBroadcast.h"
#include "menubar/bridge/DashboardCommandBridge.h"
#include "menubar/profiles/DataFolder.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace tarnwick::bus {
class DistributedNotifications;
}
namespace tarnwick::controller {
class ClashController;
}
namespace tarnwick::profiles {
class SubscriptionStore;
}

namespace tarnwick::bridge {

struct ControllerCommandServices {
    // Everything here outlives the handler.
    controller::ClashController* controller = nullptr;
    profiles::SubscriptionStore* subscriptions = nullptr;
    bus::DistributedNotifications* notifications = nullptr;
    profiles::DataFolder folder;
    // The moment the app's launch began.
    std::function<QDateTime()> launchTime;
    // The app's own parts the dashboard reaches; every one must be given.
    std::function<void(bool enabled)> setLaunchAtLogin;
    std::function<void()> refreshStatusBar;
    std::function<void()> openSettings;
    std::function<void()> checkUpdate;
    // Opens a file with the desktop's application for its type (never runs it); false when
    // nothing could, also when an opener started and failed.
    std::function<QCoro::Task<bool>(QString path)> openFile;
    // Says in the app that a request failed (a title and the reason): a desktop without a
    // notification service would show nothing. Empty: only the log line.
    std::function<void(const QString& title, const QString& message)> showFailure;
};

class ControllerCommandHandler final : public QObject, public DashboardCommandHandler {
    Q_OBJECT
public:
    // Throws std::invalid_argument when one of the app's parts is missing.
    explicit ControllerCommandHandler(ControllerCommandServices services, QObject* parent = nullptr);

    void handle(DashboardCommand command) override;
    // A refused import, delete, rename or open is answered with its failure; the others are only logged.
    void refused(const DashboardCommand& command, const i18n::Phrase& reason) override;

    // The state the configuration list is made of, now.
    ConfigListState configListState() const;
    // Posts "com.tarnwick.app.configsDidUpdate" with the current list.
    void broadcastConfigs();
    // From now on the list also goes out on its own, once per burst of changes, whenever what it
    // holds changes in the tray app (profiles, selection, switches, subscriptions, the core's
    // state): an open dashboard shows what the tray app shows within this delay.
    static constexpr std::chrono::milliseconds kStateBroadcastDelay{100};
    void followControllerState();

    // The handlers, one per command; the task-starting ones return once their work has ended.
    void switchConfig(const SwitchConfig& command);
    QCoro::Task<void> importConfig(ImportConfig command);
    void deleteConfig(const DeleteConfig& command);
    QCoro::Task<void> openConfigFile(OpenConfigFile command);
    void renameLocalConfig(const RenameLocalConfig& command);
    QCoro::Task<void> addSubscription(AddSubscription command);
    void editSubscription(const EditSubscription& command);
    void deleteSubscription(const DeleteSubscription& command);
    QCoro::Task<void> updateSubscription(UpdateSubscription command);
    QCoro::Task<void> updateAllSubscriptions();
    QCoro::Task<void> restartKernel();
    // Joins a reload that is waiting; at most one runs and one waits.
    void hotReloadConfig();

    const CoalescedRun& hotReloads() const { return hotReload_; }

private:
    struct Visit;

    // Runs `task` on its own; it ends early, doing nothing more, once the handler is gone.
    void start(QCoro::Task<void> task, const QString& what);
    void sayFailed(const QString& title, const QString& message) const;
    // Posts "com.tarnwick.app.commandDidEnd" for `command`; `failure` the reason the dashboard
    // shows, none when it succeeded or the user was told already.
    void postCommandEnd(const QString& command, bool success,
                        const std::optional<i18n::Phrase>& failure = std::nullopt) const;

    ControllerCommandServices services_;
    CoalescedRun hotReload_;
    QTimer broadcastSoon_;
    bool following_ = false;
};

} // namespace tarnwick::bridge
