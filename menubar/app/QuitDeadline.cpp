/*
 * Waits on a detached thread for either the disarming or the time limit, and forces the exit in
 * the second case. The state is shared, so the thread can finish after the object is gone.
 */
#include "menubar/app/QuitDeadline.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tarnwick::app {

struct QuitDeadline::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool disarmed = false;
};

QuitDeadline::QuitDeadline(std::chrono::milliseconds limit, std::function<void(int)> forceExit,
                           const char* what)
    : state_(std::make_shared<State>()) {
    // Detached: a quit that ends the process by itself must not wait for this thread.
    std::thread([state = state_, limit, forceExit = std::move(forceExit), what] {
        std::unique_lock lock(state->mutex);
        // The predicate ignores spurious wakeups and also catches a disarming that came before the
        // wait began.
        if (state->wake.wait_for(lock, limit, [&] { return state->disarmed; }))
            return;
        std::fprintf(stderr, "Tarnwick: %s did not end in time, ending the process\n", what);
        // The mutex is still held, so a destructor that starts now waits until forceExit returns.
        forceExit(1);
    }).detach();
}

QuitDeadline::~QuitDeadline() {
    std::lock_guard lock(state_->mutex);
    state_->disarmed = true;
    state_->wake.notify_all();
}

} // namespace tarnwick::app
