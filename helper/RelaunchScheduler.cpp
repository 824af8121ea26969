#include "helper/RelaunchScheduler.h"

#include "helper/HelperError.h"

#include <csignal>
#include <pthread.h>

namespace tarnwick::helper {

RelaunchScheduler::RelaunchScheduler(HelperLog& log, std::chrono::milliseconds delay)
    : log_(log)
    , delay_(delay) {}

RelaunchScheduler::~RelaunchScheduler() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void RelaunchScheduler::schedule(SpawnRequest request) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(request);
        due_ = std::chrono::steady_clock::now() + delay_;
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void RelaunchScheduler::run() {
    // Signals (SIGCHLD above all) stay with the main thread, whose accept loop reacts to them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
        if (stopping_)
            return;
        if (std::chrono::steady_clock::now() < due_) {
            wake_.wait_until(lock, due_);
            continue;
        }
        SpawnRequest request = std::move(*pending_);
        pending_.reset();
        lock.unlock();
        try {
            spawnProcess(request);
            log_.info("App relaunched");
        } catch (const ProcessError& e) {
            log_.error("Failed to relaunch: " + e.description());
        }
        lock.lock();
    }
}

} // namespace tarnwick::helper
