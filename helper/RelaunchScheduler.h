#pragma once
// Starts the application again a few seconds after an update, on a thread of its own, while
// the old application quits. A new update before the start replaces the pending one.

#include "helper/FileUtil.h"
#include "helper/HelperLog.h"
#include "helper/ProcessRunner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace tarnwick::helper {

class RelaunchScheduler {
public:
    // An old app still running `patience` after the update is logged; at fifteen times that the
    // relaunch is given up. A new app that ends within `watch` of its start ended at once.
    explicit RelaunchScheduler(HelperLog& log, std::chrono::milliseconds delay = std::chrono::seconds(3),
                               std::chrono::milliseconds patience = std::chrono::minutes(2),
                               std::chrono::milliseconds watch = std::chrono::seconds(2));
    ~RelaunchScheduler();
    RelaunchScheduler(const RelaunchScheduler&) = delete;
    RelaunchScheduler& operator=(const RelaunchScheduler&) = delete;

    // Starts `request` once the delay has passed and the process `oldApp` (the app that asked
    // for the update; 0 for none) has ended: a new app started while the old one still holds its
    // single-instance name would end at once, and the user would be left with no app once the old
    // one ends. Logs "App relaunched" once the new app still runs `watch` after its start, "The
    // relaunched app ended at once (status 1)" when it did not, or "Failed to relaunch: <cause>"
    // when it could not start or was given up because the old app still runs.
    void schedule(SpawnRequest request, pid_t oldApp = 0);

private:
    struct Pending {
        SpawnRequest request;
        pid_t oldApp = 0;
        UniqueFd oldAppFd; // pidfd; readable once that process has ended
        bool waitLogged = false;
        bool patienceLogged = false;
    };

    void run();
    // Logs whether the started app still runs after the watch; reaps it when it ends.
    void watchStart(pid_t app);

    HelperLog& log_;
    std::chrono::milliseconds delay_;
    std::chrono::milliseconds patience_;
    std::chrono::milliseconds watch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Pending> pending_;
    std::chrono::steady_clock::time_point due_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tarnwick::helper
