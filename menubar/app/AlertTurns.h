#pragma once
// One alert on screen at a time: an alert waits until the one before it has closed, so boxes
// never stack over each other. Main thread.

#include <QCoro/QCoroTask>
#include <QObject>

namespace tarnwick::app {

class AlertTurns : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Ends when the screen is free and takes the turn; false when the turns went first (the
    // caller shows nothing and touches nothing of them).
    QCoro::Task<bool> waitForTurn();
    // The alert that held the turn has closed.
    void release();
    bool isTaken() const { return taken_; }

Q_SIGNALS:
    void released();

private:
    bool taken_ = false;
};

} // namespace tarnwick::app
