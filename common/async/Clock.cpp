#include "common/async/Clock.h"

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace tarnwick::async {

Clock::TimePoint SystemClock::now() const {
    return std::chrono::system_clock::now();
}

QCoro::Task<void> SystemClock::sleepFor(std::chrono::milliseconds delay) {
    co_await QCoro::sleepFor(delay);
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
        auto handle = next->handle;
        sleepers_.erase(next);
        handle.resume();
    }
    now_ = target;
}

} // namespace tarnwick::async
