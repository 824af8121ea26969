#include "menubar/controller/ControllerTasks.h"

namespace tarnwick::controller {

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
