/*
 * Keeps one optional deadline per thread; each scope saves the value it finds and puts it back
 * when destroyed, so nested scopes must end in reverse order.
 */
#include "helper/RequestDeadline.h"

namespace tarnwick::helper {

namespace {
thread_local std::optional<RequestDeadline::Clock::time_point> currentDeadline;
} // namespace

RequestDeadline::RequestDeadline(Clock::time_point deadline)
    : previous_(currentDeadline) {
    currentDeadline = deadline;
}

RequestDeadline::~RequestDeadline() {
    currentDeadline = previous_;
}

std::optional<RequestDeadline::Clock::time_point> RequestDeadline::current() {
    return currentDeadline;
}

bool RequestDeadline::passed() {
    return currentDeadline && Clock::now() >= *currentDeadline;
}

} // namespace tarnwick::helper
