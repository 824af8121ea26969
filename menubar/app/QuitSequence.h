#pragma once
// The quit: every request goes through here (the menu's quit item, the controller, signals, the
// session's end, the update restart). The core stop and the network restoration run side by side
// within a time limit; a deadline on a thread of its own ends the process when the quit has not
// ended it in time. Main thread only.

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::app {

class QuitDeadline;

class QuitSequence final : public QObject {
    Q_OBJECT
public:
    // What a terminate request answers.
    enum class Reply { now, cancel, later };

    struct Steps {
        std::chrono::milliseconds timeLimit;
        // After the time limit, this much more for the event loop to end before `forceExit`.
        std::chrono::milliseconds grace;
        // Before the stop: the dashboard told, the status polling ended.
        std::function<void()> announce;
        std::function<void()> cancelPolling;
        // The two steps that run side by side.
        std::function<QCoro::Task<void>()> stopCore;
        std::function<QCoro::Task<void>()> restoreNetwork;
        // Once the stop has begun: the alerts still waiting for their turn answered with none.
        std::function<void()> settleAlerts;
        // Once the termination goes on: the run time saved, then the event loop ended.
        std::function<void()> willTerminate;
        std::function<void()> finishTermination;
        // Called on the deadline's thread.
        std::function<void(int status)> forceExit;
    };

    explicit QuitSequence(Steps steps, QObject* parent = nullptr);
    ~QuitSequence() override;

    void request();
    Reply shouldTerminate();

    void setRestartingForUpdate(bool on) { restartingForUpdate_ = on; }
    bool isRestartingForUpdate() const { return restartingForUpdate_; }
    bool isStoppingKernel() const { return stoppingKernel_; }
    bool isTerminating() const { return terminating_; }
    // Stopping or terminating: nothing new should open.
    bool isUnderWay() const { return terminating_ || stoppingKernel_; }
    // The last quit went on because its time limit ran out.
    bool timedOut() const { return timedOut_; }

Q_SIGNALS:
    // The stop sequence ended and the termination goes on.
    void terminationProceeding();

private:
    // Answers every open alert and dialog with no button, so none holds the quit.
    static void abandonOpenDialogs();
    // Ends the waits of the alerts not yet shown, then closes those open.
    void settleAlerts();
    void armDeadline();
    void startStopSequence();
    void stopSequenceEnded(bool timedOut);
    void proceed();

    Steps steps_;
    // Armed by the first request; the owner keeps this object until last, so a destructor that
    // hangs is covered too.
    std::unique_ptr<QuitDeadline> deadline_;
    bool stoppingKernel_ = false;
    bool restartingForUpdate_ = false;
    bool terminating_ = false;
    bool timedOut_ = false;
};

} // namespace tarnwick::app
