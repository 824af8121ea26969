#include "helper/RelaunchScheduler.h"

#include "helper/HelperError.h"

#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::helper {

namespace {

// How often an old app that has not ended yet is looked at again.
constexpr std::chrono::milliseconds kRecheckInterval{100};
// Patience spans after the update before the relaunch is given up.
constexpr int kPatienceRounds = 15;

std::string secondsText(std::chrono::milliseconds span) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(span).count() / 100;
    return tenths % 10 == 0 ? std::to_string(tenths / 10)
                            : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool hasEnded(int pidFd) {
    pollfd pfd{pidFd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
}

} // namespace

RelaunchScheduler::RelaunchScheduler(HelperLog& log, std::chrono::milliseconds delay,
                                     std::chrono::milliseconds patience)
    : log_(log)
    , delay_(delay)
    , patience_(patience) {}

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
    Pending pending{std::move(request), oldApp, UniqueFd(), false, false};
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
            const auto updated = due_ - delay_;
            const auto report = updated + patience_;
            const auto giveUp = updated + kPatienceRounds * patience_;
            const std::string oldApp = "The app (pid " + std::to_string(pending.oldApp) + ") still runs ";
            if (now >= giveUp) {
                log_.error("Failed to relaunch: " + oldApp + secondsText(kPatienceRounds * patience_) +
                           " s after the update, and a new one cannot start beside it");
                pending_.reset();
                continue;
            }
            if (!pending.waitLogged) {
                log_.info("Relaunch waits for the app (pid " + std::to_string(pending.oldApp) + ") to end");
                pending.waitLogged = true;
            }
            if (now >= report && !pending.patienceLogged) {
                // A stopped or hung app: the new one would meet its name taken and end at once.
                log_.warn(oldApp + secondsText(patience_) +
                          " s after the update; the new one starts once it has ended");
                pending.patienceLogged = true;
            }
            wake_.wait_until(lock, std::min(now >= report ? giveUp : report, now + kRecheckInterval));
            continue;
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
