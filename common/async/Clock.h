#pragma once
// The one source of time for schedules, debounces and roll-ups; tests swap in ManualClock.

#include "common/async/Cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <vector>

namespace tarnwick::async {

class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Resumes the caller after `delay` on this clock.
    virtual QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) = 0;
    // The same, but resumed at once when `token` is cancelled (inside cancel(), or right away
    // when it already is): a loop that checks its token after the sleep ends with its owner
    // instead of staying suspended until a wake-up that may never come.
    virtual QCoro::Task<void> sleepFor(std::chrono::milliseconds delay, CancellationToken token) = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) override;
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay, CancellationToken token) override;
    // The process-wide real clock, for services that are not given one.
    static SystemClock& instance();
};

// Time stands still until the test advances it; sleepers wake in deadline order. A sleeper
// whose token is cancelled wakes inside cancel(), whatever the time.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 56)));
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    TimePoint now() const override { return now_; }
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) override;
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay, CancellationToken token) override;

    // Moves time forward and resumes, in order, every sleeper whose deadline has come.
    void advance(std::chrono::milliseconds by);
    std::size_t sleeperCount() const { return sleepers_.size(); }

private:
    struct Sleeper {
        TimePoint deadline;
        std::coroutine_handle<> handle;
        std::uint64_t id = 0;
        CancellationRegistration registration;
    };
    struct Awaiter {
        ManualClock* clock;
        TimePoint deadline;
        const CancellationToken* token = nullptr;
        bool await_ready() const noexcept {
            return deadline <= clock->now_ || (token && token->isCancelled());
        }
        void await_suspend(std::coroutine_handle<> h) { clock->addSleeper(deadline, h, token); }
        void await_resume() const noexcept {}
    };
    void addSleeper(TimePoint deadline, std::coroutine_handle<> handle, const CancellationToken* token);
    void wakeCancelled(std::uint64_t id);

    TimePoint now_;
    std::vector<Sleeper> sleepers_;
    std::uint64_t nextSleeperId_ = 1;
};

} // namespace tarnwick::async
