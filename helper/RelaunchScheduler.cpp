#include "helper/RelaunchScheduler.h"

#include "helper/HelperError.h"

#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::helper {

namespace {

// How often an old app that has not ended yet is looked at again.
constexpr std::chrono::milliseconds kRecheckInterval{100};

bool hasEnded(int pidFd) {
    pollfd pfd{pidFd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
}

} // namespace

RelaunchScheduler::RelaunchScheduler(HelperLog& log, std::chrono::milliseconds delay,
                                     std::chrono::milliseconds longestWait)
    : log_(log)
    , delay_(delay)
    , longestWait_(longestWait) {}

RelaunchScheduler::~RelaunchScheduler() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void RelaunchScheduler::schedule(SpawnRequest request, pid_t oldApp) {
    Pending pending{std::move(request), oldApp, UniqueFd(), false};
    // Taken now, while the request's sender is connected: the pid names that process, not a
    // later one that reuses the number. Without it the start waits for the delay only.
    if (oldApp > 0)
        pending.oldAppFd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, oldApp, 0)));
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(pending);
        due_ = std::chrono::steady_clock::now() + delay_;
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void RelaunchScheduler::run() {
    // Signals (SIGCHLD above all) stay with the main thread, whose accept loop reacts to them.
    // Programs started from here get an empty mask of their own (spawnProcess).
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
        if (stopping_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now < due_) {
            wake_.wait_until(lock, due_);
            continue;
        }
        Pending& pending = *pending_;
        if (pending.oldAppFd.valid() && !hasEnded(pending.oldAppFd.get())) {
            const auto giveUp = due_ - delay_ + longestWait_;
            if (now < giveUp) {
                if (!pending.waitLogged) {
                    log_.info("Relaunch waits for the app (pid " + std::to_string(pending.oldApp) +
                              ") to end");
                    pending.waitLogged = true;
                }
                wake_.wait_until(lock, std::min(giveUp, now + kRecheckInterval));
                continue;
            }
            log_.warn("The app (pid " + std::to_string(pending.oldApp) + ") still runs " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(longestWait_).count()) +
                      " s after the update; starting the new one anyway");
        }
        SpawnRequest request = std::move(pending.request);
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
