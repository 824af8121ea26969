#include "menubar/app/AlertTurns.h"

#include <algorithm>

namespace tarnwick::app {

// One waiter's place in the queue; lives in the waiting coroutine's frame, so a frame destroyed
// while it waits leaves the queue too.
class AlertTurns::Wait {
public:
    Wait(AlertTurns* turns, std::uint64_t id)
        : turns_(turns)
        , id_(id) {}
    ~Wait() {
        if (turns_)
            turns_->forget(this);
    }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    // What is awaited: copied by the coroutine machinery, so it only points at this place.
    struct Awaiter {
        Wait* wait;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            wait->handle_ = handle;
            wait->turns_->waiting_.push_back(wait);
        }
        bool await_resume() const noexcept { return wait->granted_; }
    };
    Awaiter turn() { return Awaiter{this}; }

private:
    friend class AlertTurns;
    AlertTurns* turns_;
    std::uint64_t id_;
    std::coroutine_handle<> handle_;
    bool granted_ = false;
};

AlertTurns::~AlertTurns() {
    // What the quit did not settle ends here, inside the destruction: the waiters see false and
    // touch nothing of it. One at a time: a resumed waiter may end another's frame.
    while (!settled_.empty() || !waiting_.empty()) {
        std::deque<Wait*>& from = settled_.empty() ? waiting_ : settled_;
        Wait* wait = from.front();
        from.pop_front();
        wait->turns_ = nullptr;
        wait->granted_ = false;
        wait->handle_.resume();
    }
}

QCoro::Task<bool> AlertTurns::waitForTurn() {
    if (closed_)
        co_return false;
    if (!taken_) {
        taken_ = true;
        co_return true;
    }
    Wait wait(this, ++lastId_);
    // Named: its place in the queue lasts as long as the frame waits.
    const bool granted = co_await wait.turn();
    co_return granted;
}

void AlertTurns::release() {
    if (!taken_)
        return;
    // Handed on directly: nobody can slip in between this release and the next waiter's resumption.
    if (!waiting_.empty())
        settle(waiting_.front(), true);
    else
        taken_ = false;
}

void AlertTurns::close() {
    closed_ = true;
    while (!waiting_.empty())
        settle(waiting_.front(), false);
}

void AlertTurns::settle(Wait* wait, bool granted) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), wait));
    wait->granted_ = granted;
    settled_.push_back(wait);
    // Resumed from the event loop, not inside the caller's release: that caller carries on first.
    const std::uint64_t id = wait->id_;
    QMetaObject::invokeMethod(
        this, [this, id] { resumeSettled(id); }, Qt::QueuedConnection);
}

void AlertTurns::resumeSettled(std::uint64_t id) {
    const auto found =
        std::find_if(settled_.begin(), settled_.end(), [id](Wait* wait) { return wait->id_ == id; });
    if (found == settled_.end())
        return;
    Wait* wait = *found;
    settled_.erase(found);
    wait->turns_ = nullptr;
    wait->handle_.resume();
}

void AlertTurns::forget(Wait* wait) {
    // The waiter's frame went before its resumption: the turn it was given goes on to the next.
    if (const auto found = std::find(waiting_.begin(), waiting_.end(), wait); found != waiting_.end()) {
        waiting_.erase(found);
        return;
    }
    if (const auto found = std::find(settled_.begin(), settled_.end(), wait); found != settled_.end()) {
        settled_.erase(found);
        if (wait->granted_)
            release();
    }
}

} // namespace tarnwick::app

#include "moc_AlertTurns.cpp"
