#include "menubar/app/AlertTurns.h"

#include "common/async/SignalOrDestroyed.h"

#include <QPointer>

namespace tarnwick::app {

QCoro::Task<bool> AlertTurns::waitForTurn() {
    // Several waiters wake on one release: the first to run takes the turn, the others wait again.
    while (taken_) {
        if (!co_await async::SignalOrDestroyed(this, &AlertTurns::released))
            co_return false;
    }
    taken_ = true;
    co_return true;
}

void AlertTurns::release() {
    if (!taken_)
        return;
    taken_ = false;
    Q_EMIT released();
}

} // namespace tarnwick::app
