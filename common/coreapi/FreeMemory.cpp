#include "common/coreapi/FreeMemory.h"

#include "common/coreapi/ReplyBuffer.h"
#include "common/coreapi/ThreadParsers.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#endif

namespace tarnwick::api {

struct DelayedAction::State {
    explicit State(std::function<void()> action)
        : action_(std::move(action))
        , thread_([this](std::stop_token stop) { loop(stop); }) {}

    void request(std::chrono::milliseconds delay) {
        {
            std::lock_guard lock(mutex_);
            const auto due = std::chrono::steady_clock::now() + delay;
            // A pending run keeps its time, unless this call wants it sooner: calls that never
            // pause must not put it off for ever, and a late check must not hold back a return.
            if (deadline_ && *deadline_ <= due)
                return;
            deadline_ = due;
        }
        changed_.notify_one();
    }

private:
    void loop(std::stop_token stop) {
#if defined(__GLIBC__)
        // Named apart from the main thread, whose name it would carry: its work shows on its own.
        pthread_setname_np(pthread_self(), "FreeMemory");
#endif
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            if (!changed_.wait(lock, stop, [this] { return deadline_.has_value(); }))
                continue;
            // Only an earlier request moves the deadline; the wait then starts again.
            const auto due = *deadline_;
            if (changed_.wait_until(lock, stop, due, [this, due] { return deadline_ && *deadline_ < due; }))
                continue;
            if (stop.stop_requested())
                continue;
            // Cleared before the run: what a request during it asks for may come after it.
            deadline_.reset();
            lock.unlock();
            action_();
            lock.lock();
        }
    }

    const std::function<void()> action_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::jthread thread_; // last: stopped and joined before the members it uses go
};

DelayedAction::DelayedAction(std::function<void()> action)
    : state_(std::make_unique<State>(std::move(action))) {}

DelayedAction::~DelayedAction() = default;

void DelayedAction::request(std::chrono::milliseconds delay) {
    state_->request(delay);
}

void returnFreeMemory() {
    dropIdleSharedParsers(kParserIdleBeforeDrop);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

namespace {

// Whether the pending run was asked to return free memory, not only to look at idle buffers.
std::atomic<bool> returnAsked{false};

DelayedAction& pendingReturns();

void runPendingReturns() {
    const IdleReplyBuffers idle = dropIdleReplyBuffers(std::chrono::steady_clock::now());
    if (returnAsked.exchange(false) || idle.dropped)
        returnFreeMemory();
    if (idle.nextIn)
        pendingReturns().request(std::chrono::ceil<std::chrono::milliseconds>(*idle.nextIn));
}

DelayedAction& pendingReturns() {
    static DelayedAction pending(&runPendingReturns);
    return pending;
}

} // namespace

void returnFreeMemorySoon(std::chrono::milliseconds delay) {
    returnAsked.store(true);
    pendingReturns().request(delay);
}

void checkIdleReplyBuffersSoon(std::chrono::milliseconds delay) {
    pendingReturns().request(delay);
}

} // namespace tarnwick::api
