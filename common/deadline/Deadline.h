#pragma once
// The time a blocking wait (poll, a timed signal wait) may take so that it never ends before its
// deadline: whole milliseconds, rounded up. A wait that times out looks at the clock again
// before it gives up, since a timer may fire a little early.

#include <algorithm>
#include <chrono>
#include <climits>

namespace tarnwick {

// Milliseconds from `now` to `deadline`, rounded up; 0 once it has come.
inline std::chrono::milliseconds timeLeftUntil(std::chrono::steady_clock::time_point deadline,
                                               std::chrono::steady_clock::time_point now) {
    if (deadline <= now)
        return std::chrono::milliseconds::zero();
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

inline std::chrono::milliseconds timeLeftUntil(std::chrono::steady_clock::time_point deadline) {
    return timeLeftUntil(deadline, std::chrono::steady_clock::now());
}

// The same as a poll(2) time-out, capped to what an int holds.
inline int pollTimeoutUntil(std::chrono::steady_clock::time_point deadline,
                            std::chrono::steady_clock::time_point now) {
    return static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(timeLeftUntil(deadline, now).count(), INT_MAX));
}

inline int pollTimeoutUntil(std::chrono::steady_clock::time_point deadline) {
    return pollTimeoutUntil(deadline, std::chrono::steady_clock::now());
}

} // namespace tarnwick
