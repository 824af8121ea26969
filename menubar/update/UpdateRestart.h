#pragma once
// The app's orderly exit after an update was installed: the core stopped, the system's network
// settings restored, the dashboard ended, then the app quits; the helper starts the new one.

#include "common/async/Clock.h"
#include "menubar/api/ControllerRecords.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>

namespace tarnwick::update {

// What the restart needs of the rest of the app.
class UpdateRestartHost {
public:
    virtual ~UpdateRestartHost() = default;
    // False when the app's delegate is gone (the steps that need it are skipped).
    virtual bool hasAppDelegate() const = 0;
    virtual api::ConnectionStatus connectionStatus() const = 0;
    virtual QCoro::Task<void> stopKernel() = 0;
    virtual QCoro::Task<void> restoreSystemNetworkSettings() = 0;
    // Marks the quit as the update's (when the delegate is there) and asks the app to quit.
    virtual void terminateForUpdate() = 0;
};

// The running dashboard app, ended before the update's restart.
class RunningDashboard {
public:
    virtual ~RunningDashboard() = default;
    // Looks for the dashboard; false when it does not run.
    virtual bool find() = 0;
    virtual void terminate() = 0;
    virtual bool hasTerminated() = 0;
    virtual void forceTerminate() = 0;
};

class UpdateRestart : public QObject {
    Q_OBJECT
public:
    // `clock` outlives the restart.
    explicit UpdateRestart(async::Clock* clock, QObject* parent = nullptr);

    // The app's parts the restart uses; none until the app sets them (then the app just quits).
    void setHost(UpdateRestartHost* host) { host_ = host; }
    void setRunningDashboard(RunningDashboard* dashboard) { dashboard_ = dashboard; }

    // `beforeRestart` (the update window closes), the three shutdown steps, then
    // `cancelBackgroundTasks` and the quit. Ends early, quietly, when the restart goes.
    QCoro::Task<void> perform(std::function<void()> beforeRestart,
                              std::function<void()> cancelBackgroundTasks);

private:
    QCoro::Task<void> stopKernelForUpdate();
    QCoro::Task<void> clearSystemProxyForUpdate();
    // Politely first; by force after twenty pauses of 0.1 s.
    QCoro::Task<void> terminateDashboard();

    async::Clock* clock_;
    UpdateRestartHost* host_ = nullptr;
    RunningDashboard* dashboard_ = nullptr;
};

} // namespace tarnwick::update
