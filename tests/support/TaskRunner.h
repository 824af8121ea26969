#pragma once
// Runs a coroutine to completion from a test, with a time-out instead of a sleep.

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tarnwick::test {

struct TaskTimeout : std::runtime_error {
    TaskTimeout()
        : std::runtime_error("task did not finish in time") {}
};

// Spins the event loop until the task finishes; rethrows the task's exception.
// Throws TaskTimeout when the task is still running after `limit`.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Shared, because on a time-out the coroutine outlives this call.
    struct State {
        QEventLoop loop;
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    auto wrapper = [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<void> {
        try {
            s->value.emplace(co_await std::move(t));
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        s->loop.quit();
    };
    auto running = wrapper(std::move(task), state);
    if (!state->done) {
        QTimer::singleShot(limit, &state->loop, &QEventLoop::quit);
        state->loop.exec();
    }
    if (!state->done)
        throw TaskTimeout();
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(*state->value);
}

void runTask(QCoro::Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace tarnwick::test
