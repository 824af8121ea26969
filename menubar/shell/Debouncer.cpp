/*
 * Numbers the triggers to restart the wait: each trigger starts its own sleep, and a sleep that
 * wakes with an outdated number ends without acting.
 */
#include "menubar/shell/Debouncer.h"

#include <QPointer>

namespace tarnwick::shell {

Debouncer::Debouncer(async::Clock& clock, std::chrono::milliseconds delay, std::function<void()> action,
                     QObject* parent)
    : QObject(parent)
    , clock_(clock)
    , delay_(delay)
    , action_(std::move(action)) {}

void Debouncer::trigger() {
    pending_ = true;
    wait(this, &clock_, delay_, ++generation_);
}

QCoro::Task<void> Debouncer::wait(QPointer<Debouncer> self, async::Clock* clock,
                                  std::chrono::milliseconds delay, quint64 generation) {
    co_await clock->sleepFor(delay);
    // A later trigger restarted the wait: only its own wait acts.
    if (!self || self->generation_ != generation)
        co_return;
    // Cleared before the action runs, so an action that calls trigger() again leaves the new wait
    // marked as pending.
    self->pending_ = false;
    if (self->action_)
        self->action_();
}

} // namespace tarnwick::shell

#include "moc_Debouncer.cpp"
