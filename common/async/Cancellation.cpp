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
