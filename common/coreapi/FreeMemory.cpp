#include "common/coreapi/FreeMemory.h"

#include "common/coreapi/ReplyBuffer.h"
#include "common/coreapi/ThreadParsers.h"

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
            // A pending run keeps its time: calls that never pause must not put it off for ever.
            if (deadline_)
                return;
            deadline_ = std::chrono::steady_clock::now() + delay;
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
            // Nothing moves the deadline: only the time or the stop ends this wait.
            changed_.wait_until(lock, stop, *deadline_, [] { return false; });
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

void returnFreeMemorySoon(std::chrono::milliseconds delay) {
    static DelayedAction delayed(&returnFreeMemory);
    delayed.request(delay);
}

namespace {

DelayedAction& idleBufferCheck();

void checkIdleReplyBuffers() {
    const IdleReplyBuffers idle = dropIdleReplyBuffers(std::chrono::steady_clock::now());
    if (idle.dropped)
        returnFreeMemory();
    if (idle.nextIn)
        idleBufferCheck().request(std::chrono::ceil<std::chrono::milliseconds>(*idle.nextIn));
}

// Apart from returnFreeMemorySoon's runs: a request joins a pending run, and a check half a minute
// out would hold back a return asked for in 500 ms.
DelayedAction& idleBufferCheck() {
    static DelayedAction check(&checkIdleReplyBuffers);
    return check;
}

} // namespace

void checkIdleReplyBuffersSoon(std::chrono::milliseconds delay) {
    idleBufferCheck().request(delay);
}

} // namespace tarnwick::api
