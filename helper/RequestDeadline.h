#pragma once
// The deadline of the request the current thread serves. Every tool run and the update copy
// stop at it, so the helper answers before its client gives up and never applies a change after
// reporting a failure.

#include <chrono>
#include <optional>

namespace tarnwick::helper {

class RequestDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // Sets the deadline for this thread until the scope ends.
    explicit RequestDeadline(Clock::time_point deadline);
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    // None outside a request (the relaunch thread, unit tests).
    static std::optional<Clock::time_point> current();
    static bool passed();

private:
    std::optional<Clock::time_point> previous_;
};

} // namespace tarnwick::helper
