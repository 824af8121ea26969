#pragma once
// Starts the application again a few seconds after an update, on a thread of its own, while
// the old application quits. A new update before the delay has passed replaces the pending start.

#include "helper/HelperLog.h"
#include "helper/ProcessRunner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::helper {

class RelaunchScheduler {
public:
    explicit RelaunchScheduler(HelperLog& log, std::chrono::milliseconds delay = std::chrono::seconds(3));
    ~RelaunchScheduler();
    RelaunchScheduler(const RelaunchScheduler&) = delete;
    RelaunchScheduler& operator=(const RelaunchScheduler&) = delete;

    // Logs "App relaunched" or "Failed to relaunch: <cause>" when the start has been tried.
    void schedule(SpawnRequest request);

private:
    void run();

    HelperLog& log_;
    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<SpawnRequest> pending_;
    std::chrono::steady_clock::time_point due_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tarnwick::helper
