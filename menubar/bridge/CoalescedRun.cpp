/*
 * Folds repeated requests into a loop that runs the body again only when another request came in
 * meanwhile. The flags live in a state the coroutine shares, so a run can outlast the object that
 * began it.
 */
#include "menubar/bridge/CoalescedRun.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "menubar/foundation/Logger.h"

#include <exception>

namespace tarnwick::bridge {

CoalescedRun::CoalescedRun(std::function<QCoro::Task<void>()> body, QString what)
    : state_(std::make_shared<State>()) {
    state_->body = std::move(body);
    state_->what = std::move(what);
}

CoalescedRun::~CoalescedRun() {
    // A run in progress finishes; nothing waiting starts after this.
    state_->alive = false;
}

void CoalescedRun::request() {
    if (state_->running) {
        state_->waiting = true;
        return;
    }
    // Set before the loop starts, because the body may run up to its first suspension inside this
    // very call.
    state_->running = true;
    async::runDetached(runLoop(state_), QStringLiteral("App"), state_->what);
}

bool CoalescedRun::isRunning() const {
    return state_->running;
}

bool CoalescedRun::isWaiting() const {
    return state_->waiting;
}

QCoro::Task<void> CoalescedRun::runLoop(std::shared_ptr<State> state) {
    do {
        // Cleared before the body starts: three requests during one run lead to one further pass.
        state->waiting = false;
        try {
            QCoro::Task<void> run = state->body();
            co_await std::move(run);
        } catch (const std::exception& error) {
            logError(QStringLiteral("App"),
                     state->what + QStringLiteral(" failed: ") + QString::fromStdString(logTextOf(error)));
        }
    } while (state->waiting && state->alive);
    state->running = false;
    state->waiting = false;
}

} // namespace tarnwick::bridge
