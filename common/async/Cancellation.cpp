#include "common/async/Cancellation.h"

namespace tarnwick::async {

namespace {

QCoro::Task<void> runGuarded(QCoro::Task<void> task, std::shared_ptr<bool> finished) {
    try {
        co_await std::move(task);
    } catch (const CancelledError&) {
        // Cancelled tasks end quietly.
    }
    *finished = true;
}

} // namespace

void CancellationRegistration::reset() {
    if (!state_)
        return;
    {
        const std::lock_guard lock(state_->mutex);
        std::erase_if(state_->callbacks, [this](const auto& entry) { return entry.first == id_; });
    }
    state_.reset();
    id_ = 0;
}

void CancellationToken::cancel() {
    state_->cancelled.store(true, std::memory_order_release);
    // One at a time, each taken out under the lock: a callback may end other registrations
    // (a woken task finishing), which must then not run.
    for (;;) {
        std::function<void()> callback;
        {
            const std::lock_guard lock(state_->mutex);
            if (state_->callbacks.empty())
                return;
            callback = std::move(state_->callbacks.front().second);
            state_->callbacks.erase(state_->callbacks.begin());
        }
        callback();
    }
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const {
    {
        const std::lock_guard lock(state_->mutex);
        if (!isCancelled()) {
            const std::uint64_t id = state_->nextId++;
            state_->callbacks.emplace_back(id, std::move(callback));
            return CancellationRegistration(state_, id);
        }
    }
    callback();
    return {};
}

void TaskSlot::replace(const std::function<QCoro::Task<void>(CancellationToken)>& start) {
    cancel();
    token_ = CancellationToken();
    finished_ = std::make_shared<bool>(false);
    active_ = true;
    runGuarded(start(token_), finished_); // detached: the frame lives until the task ends
}

void TaskSlot::cancel() {
    token_.cancel();
    active_ = false;
}

} // namespace tarnwick::async
