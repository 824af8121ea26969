#include "common/async/Clock.h"

#include <QCoro/QCoroTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace tarnwick::async {

Clock::TimePoint SystemClock::now() const {
    return std::chrono::system_clock::now();
}

QCoro::Task<void> SystemClock::sleepFor(std::chrono::milliseconds delay) {
    co_await QCoro::sleepFor(delay);
}

namespace {

// A single-shot timer that a cancellation ends early. Resumed directly (not through a queued
// call) when cancel() runs on the timer's thread, so that an owner's destructor ends the sleep
// even when no event loop runs again.
struct CancellableTimerAwaiter {
    CancellableTimerAwaiter(std::chrono::milliseconds d, CancellationToken t)
        : delay(d)
        , token(std::move(t)) {}

    std::chrono::milliseconds delay;
    CancellationToken token;
    QTimer timer;
    CancellationRegistration registration;

    bool await_ready() const noexcept { return token.isCancelled() || delay.count() <= 0; }
    void await_suspend(std::coroutine_handle<> handle) {
        timer.setSingleShot(true);
        // Queued, as QCoro's own sleep: the timer is gone once the task resumes.
        QObject::connect(
            &timer, &QTimer::timeout, &timer, [handle] { handle.resume(); }, Qt::QueuedConnection);
        QTimer* raw = &timer;
        registration = token.onCancel([raw, handle] {
            if (QThread::currentThread() == raw->thread()) {
                raw->stop();
                handle.resume();
                return;
            }
            // Another thread: hand over to the timer's (dropped if the sleep ended first).
            QMetaObject::invokeMethod(
                raw,
                [raw, handle] {
                    raw->stop();
                    handle.resume();
                },
                Qt::QueuedConnection);
        });
        timer.start(delay);
    }
    void await_resume() noexcept { registration.reset(); }
};

template <typename A> struct AwaiterRef {
    A* awaiter;
    bool await_ready() const noexcept { return awaiter->await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) { awaiter->await_suspend(handle); }
    void await_resume() noexcept { awaiter->await_resume(); }
};

} // namespace

QCoro::Task<void> SystemClock::sleepFor(std::chrono::milliseconds delay, CancellationToken token) {
    // Awaited through a pointer: GCC 12 copies an awaiter that is awaited as an lvalue.
    CancellableTimerAwaiter awaiter(delay, std::move(token));
    co_await AwaiterRef<CancellableTimerAwaiter>{&awaiter};
}

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(TimePoint start)
    : now_(start) {}

QCoro::Task<void> ManualClock::sleepFor(std::chrono::milliseconds delay) {
    co_await Awaiter{this, now_ + delay};
}

QCoro::Task<void> ManualClock::sleepFor(std::chrono::milliseconds delay, CancellationToken token) {
    co_await Awaiter{this, now_ + delay, &token};
}

void ManualClock::addSleeper(TimePoint deadline, std::coroutine_handle<> handle,
                             const CancellationToken* token) {
    const std::uint64_t id = nextSleeperId_++;
    sleepers_.push_back({deadline, handle, id, {}});
    if (token)
        sleepers_.back().registration = token->onCancel([this, id] { wakeCancelled(id); });
}

void ManualClock::wakeCancelled(std::uint64_t id) {
    auto it = std::find_if(sleepers_.begin(), sleepers_.end(), [id](const Sleeper& s) { return s.id == id; });
    if (it == sleepers_.end())
        return;
    const std::coroutine_handle<> handle = it->handle;
    sleepers_.erase(it);
    handle.resume();
}

void ManualClock::advance(std::chrono::milliseconds by) {
    const TimePoint target = now_ + by;
    // Wake one sleeper at a time: a woken task may sleep again before the target.
    for (;;) {
        auto next =
            std::min_element(sleepers_.begin(), sleepers_.end(),
                             [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
        if (next == sleepers_.end() || next->deadline > target)
            break;
        now_ = std::max(now_, next->deadline);
        const std::coroutine_handle<> handle = next->handle;
        sleepers_.erase(next);
        handle.resume();
    }
    now_ = target;
}

} // namespace tarnwick::async
