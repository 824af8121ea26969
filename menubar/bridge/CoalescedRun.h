#pragma once
// Runs an operation that may be asked for faster than it completes: at most one run at a time
// and one waiting; further requests while one waits join it.

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tarnwick::bridge {

class CoalescedRun {
public:
    // `body` is started on the caller's thread; an exception that escapes it is logged under
    // `what` and ends that run only.
    CoalescedRun(std::function<QCoro::Task<void>()> body, QString what);
    ~CoalescedRun();
    CoalescedRun(const CoalescedRun&) = delete;
    CoalescedRun& operator=(const CoalescedRun&) = delete;

    void request();
    bool isRunning() const;
    bool isWaiting() const;

private:
    struct State {
        std::function<QCoro::Task<void>()> body;
        QString what;
        bool running = false;
        bool waiting = false;
        bool alive = true;
    };
    static QCoro::Task<void> runLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

} // namespace tarnwick::bridge
