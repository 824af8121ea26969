#pragma once
// Small task tools of the controller: fire-and-forget tasks that log what escapes them, a gate
// that lets later callers wait for a running operation, and a result within a time limit.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::controller {

// Runs the task on by itself; an exception that escapes it is logged (category "App").
void detach(QCoro::Task<void> task);

// One operation at a time: the first caller enters, later callers wait until it leaves.
class OperationGate {
public:
    OperationGate() = default;
    OperationGate(const OperationGate&) = delete;
    OperationGate& operator=(const OperationGate&) = delete;

    bool isBusy() const { return busy_; }
    void enter() { busy_ = true; }
    // Resumes every waiting caller, in the order they came.
    void leave();

    struct Awaiter {
        OperationGate* gate;
        bool await_ready() const noexcept { return !gate->busy_; }
        void await_suspend(std::coroutine_handle<> handle) { gate->waiters_.push_back(handle); }
        void await_resume() const noexcept {}
    };
    // Resumes when the running operation has left (at once when none runs).
    Awaiter waitUntilFree() { return Awaiter{this}; }

private:
    bool busy_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

namespace detail {

template <typename T> struct RaceState {
    std::optional<T> value;
    bool finished = false;
    std::coroutine_handle<> waiter;
    // Ends the time limit's sleep once the race is decided, so it does not sleep on alone.
    async::CancellationToken expiry;

    void finish() {
        if (finished)
            return;
        finished = true;
        expiry.cancel();
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

template <typename T> struct RaceAwaiter {
    std::shared_ptr<RaceState<T>> state;
    bool await_ready() const noexcept { return state->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

template <typename T> QCoro::Task<void> feedRace(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state) {
    try {
        T value = co_await std::move(task);
        if (!state->finished)
            state->value.emplace(std::move(value));
    } catch (...) {
        // A failure gives no result.
    }
    state->finish();
}

template <typename T>
QCoro::Task<void> expireRace(async::Clock* clock, std::chrono::milliseconds limit,
                             std::shared_ptr<RaceState<T>> state) {
    auto sleeping = clock->sleepFor(limit, state->expiry);
    co_await std::move(sleeping);
    state->finish();
}

} // namespace detail

// The task's result when it succeeds within `limit` on `clock`; nothing when it fails or is
// slower (it then runs on and its result is dropped).
template <typename T>
QCoro::Task<std::optional<T>> resultWithin(QCoro::Task<T> task, async::Clock& clock,
                                           std::chrono::milliseconds limit) {
    auto state = std::make_shared<detail::RaceState<T>>();
    detail::feedRace<T>(std::move(task), state);
    if (!state->finished)
        detail::expireRace<T>(&clock, limit, state);
    detail::RaceAwaiter<T> finished{state}; // named: no temporary with a destructor inside co_await
    co_await finished;
    co_return std::optional<T>(state->value);
}

} // namespace tarnwick::controller
