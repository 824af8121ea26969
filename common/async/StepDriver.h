#pragma once
// How a step runs: awaited on the event loop, or blocking on the calling thread within a time
// limit, for an end of the process that leaves the event loop no further turn. A step is written
// once as a coroutine and runs under either: under the blocking driver every call it awaits has
// ended before it is awaited, so the step has run to its end when the call that started it
// returns.

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>

namespace tarnwick::async {

class StepDriver {
public:
    // Awaited.
    StepDriver() = default;
    static StepDriver blocking(std::chrono::milliseconds limit) { return StepDriver(limit); }

    bool isBlocking() const { return blocking_; }
    // What is left of a blocking step's limit; at least a millisecond, so a last try is made.
    std::chrono::milliseconds remaining() const {
        return std::max(std::chrono::milliseconds(deadline_.remainingTime()), std::chrono::milliseconds(1));
    }
    const QDeadlineTimer& deadline() const { return deadline_; }

private:
    explicit StepDriver(std::chrono::milliseconds limit)
        : blocking_(true)
        , deadline_(limit) {}

    bool blocking_ = false;
    QDeadlineTimer deadline_{QDeadlineTimer::Forever};
};

// A blocking step's result, as an awaitable that has already ended.
template <typename T> QCoro::Task<T> endedWith(T value) {
    co_return value;
}

} // namespace tarnwick::async
