#pragma once
// The one source of time for schedules, debounces and roll-ups; tests swap in ManualClock.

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
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) override;
    // The process-wide real clock, for services that are not given one.
    static SystemClock& instance();
};

// Time stands still until the test advances it; sleepers wake in deadline order.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 56)));
    TimePoint now() const override { return now_; }
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) override;

    // Moves time forward and resumes, in order, every sleeper whose deadline has come.
    void advance(std::chrono::milliseconds by);
    std::size_t sleeperCount() const { return sleepers_.size(); }

private:
    struct Sleeper {
        TimePoint deadline;
        std::coroutine_handle<> handle;
    };
    struct Awaiter {
        ManualClock* clock;
        TimePoint deadline;
        bool await_ready() const noexcept { return deadline <= clock->now_; }
        void await_suspend(std::coroutine_handle<> h) { clock->sleepers_.push_back({deadline, h}); }
        void await_resume() const noexcept {}
    };

    TimePoint now_;
    std::vector<Sleeper> sleepers_;
};

} // namespace tarnwick::async
