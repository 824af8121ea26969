#include "helper/RelaunchScheduler.h"

#include "helper/HelperError.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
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

bool hasEnded(int pidFd, std::chrono::milliseconds wait = {}) {
    pollfd pfd{pidFd, POLLIN, 0};
    return ::poll(&pfd, 1, static_cast<int>(wait.count())) > 0;
}

std::string endText(int status) {
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

RelaunchScheduler::RelaunchScheduler(HelperLog& log, std::chrono::milliseconds delay,
                                     std::chrono::milliseconds patience, std::chrono::milliseconds watch)
    : log_(log)
    , delay_(delay)
    , patience_(patience)
    , watch_(watch) {}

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
        // This thread's own child, not detached: whether it ended at once can be seen.
        request.detach = false;
        pending_.reset();
        lock.unlock();
        try {
            watchStart(spawnProcess(request));
        } catch (const ProcessError& e) {
            log_.error("Failed to relaunch: " + e.description());
        }
        lock.lock();
    }
}

void RelaunchScheduler::watchStart(pid_t app) {
    const UniqueFd appFd(static_cast<int>(::syscall(SYS_pidfd_open, app, 0)));
    if (!appFd.valid() || !hasEnded(appFd.get(), watch_)) {
        log_.info("App relaunched");
        // Reaped whenever it ends, days later as a rule; signals stay blocked on this thread too.
        std::thread([app] {
            int status = 0;
            while (::waitpid(app, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return;
    }
    int status = 0;
    while (::waitpid(app, &status, 0) < 0 && errno == EINTR) {
    }
    log_.error("The relaunched app ended at once (" + endText(status) + ")");
}

} // namespace tarnwick::helper
