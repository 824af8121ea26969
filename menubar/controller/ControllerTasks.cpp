#include "menubar/controller/ControllerTasks.h"

#include "menubar/controller/ErrorText.h"
#include "menubar/foundation/Logger.h"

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

namespace {

void resumeAll(OperationGate::State& state) {
    std::vector<std::coroutine_handle<>> waiting;
    waiting.swap(state.waiters);
    for (std::coroutine_handle<> handle : waiting)
        handle.resume();
}

} // namespace

OperationGate::OperationGate(QObject* owner) {
    // Not at this member's destruction: the owner's QPointers still point at it then.
    QObject::connect(owner, &QObject::destroyed, [state = state_] {
        state->busy = false;
        resumeAll(*state);
    });
}

void OperationGate::leave() {
    state_->busy = false;
    resumeAll(*state_);
}

} // namespace tarnwick::controller
