#pragma once
// Cooperative cancellation: a task checks its token after every co_await; TaskSlot holds the
// one running task of a kind and cancels it when it is replaced or destroyed. A wait that would
// otherwise outlive its owner (a sleep, see Clock) registers a callback that ends it on cancel().

#include "common/error/Error.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick::async {

class CancelledError : public Error {
public:
    CancelledError()
        : Error(ErrorCategory::Cancelled, "Cancelled") {}
};

namespace detail {
struct CancellationState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    std::uint64_t nextId = 1;
};
} // namespace detail

// A callback's interest in a token; it is dropped (and never runs afterwards) when this ends.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    ~CancellationRegistration() { reset(); }
    CancellationRegistration(CancellationRegistration&& other) noexcept
        : state_(std::move(other.state_))
        , id_(std::exchange(other.id_, 0)) {}
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<detail::CancellationState> state, std::uint64_t id)
        : state_(std::move(state))
        , id_(id) {}

    std::shared_ptr<detail::CancellationState> state_;
    std::uint64_t id_ = 0;
};

class CancellationToken {
public:
    CancellationToken()
        : state_(std::make_shared<detail::CancellationState>()) {}
    bool isCancelled() const { return state_->cancelled.load(std::memory_order_acquire); }
    void throwIfCancelled() const {
        if (isCancelled())
            throw CancelledError();
    }
    // Marks the token, then runs the registered callbacks one after the other on this thread.
    void cancel();
    // Runs `callback` once, on the thread that cancels the token; at once (here) when it already
    // is cancelled, and then the registration is empty.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    std::shared_ptr<detail::CancellationState> state_;
};

class TaskSlot {
public:
    TaskSlot() = default;
    ~TaskSlot() { cancel(); }
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;

    // Cancels the running task, then starts `start(token)` in its place. The task runs on
    // after this call returns (detached) and must stop at its next check once cancelled.
    void replace(const std::function<QCoro::Task<void>(CancellationToken)>& start);
    void cancel();
    bool isActive() const { return active_ && !token_.isCancelled() && !*finished_; }

private:
    CancellationToken token_;
    std::shared_ptr<bool> finished_ = std::make_shared<bool>(true);
    bool active_ = false;
};

} // namespace tarnwick::async
