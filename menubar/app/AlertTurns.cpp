#include "menubar/app/AlertTurns.h"

#include "common/async/SignalOrDestroyed.h"

#include <QPointer>

#include <utility>

namespace tarnwick::app {

QCoro::Task<bool> AlertTurns::waitForTurn() {
    // Several waiters wake on one release: the first to run takes the turn, the others wait again.
    // Awaited by name and its result named: GCC 12 mishandles temporaries and conditions inside
    // a co_await expression.
    while (taken_) {
        async::SignalOrDestroyed release(this, &AlertTurns::released);
        const bool released = co_await std::move(release);
        if (!released)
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

#include "moc_AlertTurns.cpp"
