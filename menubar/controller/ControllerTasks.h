#pragma once
// Small task tools of the controller: a gate that lets later callers wait for a running
// operation, and a result within a time limit.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::controller {

// One operation at a time: the first caller enters, later callers wait until it leaves. When the
// owner goes with the gate busy, the waiting callers resume from the owner's `destroyed`, where
// their QPointers to it already read null: they end there without carrying on into it.
class OperationGate {
public:
    explicit OperationGate(QObject* owner);
    OperationGate(const OperationGate&) = delete;
    OperationGate& operator=(const OperationGate&) = delete;

    bool isBusy() const { return state_->busy; }
    void enter() { state_->busy = true; }
    // Resumes every waiting caller, in the order they came.
    void leave();

    struct State {
        bool busy = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return !state->busy; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    // Resumes when the running operation has left (at once when none runs), or when the owner
    // has gone.
    Awaiter waitUntilFree() { return Awaiter{state_}; }

private:
    // Shared with the owner's `destroyed` connection, which outlives this member.
    std::shared_ptr<State> state_ = std::make_shared<State>();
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
