#include "menubar/controller/CoreReadGate.h"

#include <QCoro/QCoroTimer>

namespace tarnwick::controller {

namespace {

// How often the reads under way are looked at while a stop waits for them.
constexpr std::chrono::milliseconds kSettleCheck{20};

} // namespace

std::optional<CoreReadGate::Pass> CoreReadGate::enter() const {
    if (!state_->open)
        return std::nullopt;
    return std::optional<Pass>(std::in_place, state_);
}

QCoro::Task<void> CoreReadGate::closeAndSettle(std::chrono::milliseconds limit,
                                               async::CancellationToken lifetime) {
    const std::shared_ptr<State> state = state_;
    state->open = false;
    // Wall-clock time: the reads end on the core's time, whatever clock the controller keeps.
    for (auto waited = std::chrono::milliseconds(0); state->reading > 0 && waited < limit;
         waited += kSettleCheck) {
        co_await QCoro::sleepFor(kSettleCheck);
        if (lifetime.isCancelled())
            co_return;
    }
}

} // namespace tarnwick::controller
