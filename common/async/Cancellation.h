#pragma once
// Cooperative cancellation: a task checks its token after every co_await; TaskSlot holds the
// one running task of a kind and cancels it when it is replaced or destroyed.

#include "common/error/Error.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <functional>
#include <memory>

namespace tarnwick::async {

class CancelledError : public Error {
public:
    CancelledError()
        : Error(ErrorCategory::Cancelled, "Cancelled") {}
};

class CancellationToken {
public:
    CancellationToken()
        : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    bool isCancelled() const { return flag_->load(std::memory_order_acquire); }
    void throwIfCancelled() const {
        if (isCancelled())
            throw CancelledError();
    }
    void cancel() { flag_->store(true, std::memory_order_release); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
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
