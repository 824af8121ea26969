#include "menubar/controller/ControllerTasks.h"

#include "menubar/controller/ErrorText.h"
#include "menubar/services/Logger.h"

namespace tarnwick::controller {

namespace {

QCoro::Task<void> guarded(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        logError(QStringLiteral("App"), QStringLiteral("Task failed: ") + errorTextualForm(error));
    }
}

} // namespace

void detach(QCoro::Task<void> task) {
    guarded(std::move(task)); // the frame lives until the task ends
}

void OperationGate::leave() {
    busy_ = false;
    std::vector<std::coroutine_handle<>> waiting;
    waiting.swap(waiters_);
    for (std::coroutine_handle<> handle : waiting)
        handle.resume();
}

} // namespace tarnwick::controller
