#pragma once
// One alert on screen at a time: an alert waits until the one before it has closed, so boxes
// never stack over each other. Main thread.

#include <QCoro/QCoroTask>
#include <QObject>

#include <coroutine>
#include <cstdint>
#include <deque>

namespace tarnwick::app {

class AlertTurns : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AlertTurns() override;

    // Ends when the screen is free and takes the turn; false when the turns were closed or went
    // first (the caller shows nothing and touches nothing of them). Waiters take the turn in the
    // order they came, each resumed once, from the event loop.
    QCoro::Task<bool> waitForTurn();
    // The alert that held the turn has closed: the next waiter gets it.
    void release();
    // Ends every wait with false, and every later one at once (the app is quitting).
    void close();
    bool isTaken() const { return taken_; }
    bool isClosed() const { return closed_; }

private:
    class Wait;
    // Takes `wait` out of the queue and resumes it with `granted` from the event loop.
    void settle(Wait* wait, bool granted);
    void resumeSettled(std::uint64_t id);
    void forget(Wait* wait);

    bool taken_ = false;
    bool closed_ = false;
    std::uint64_t lastId_ = 0;
    // Waits not yet answered, in order, and those answered whose resumption is posted.
    std::deque<Wait*> waiting_;
    std::deque<Wait*> settled_;
};

} // namespace tarnwick::app
