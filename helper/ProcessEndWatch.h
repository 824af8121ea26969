#pragma once
// Runs a function once a given process has ended, on a thread of its own (through a pidfd, so a
// later process that reuses the number is never taken for it). One process is watched at a time.

#include "helper/FileUtil.h"

#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace tarnwick::helper {

class ProcessEndWatch {
public:
    ProcessEndWatch();
    ~ProcessEndWatch();
    ProcessEndWatch(const ProcessEndWatch&) = delete;
    ProcessEndWatch& operator=(const ProcessEndWatch&) = delete;

    // Watches `pid` in place of any process watched so far: `onEnd` runs on the watch's thread
    // once it has ended (at once when it has already). The errno of pidfd_open when the process
    // cannot be watched (ESRCH: it is gone already, and `onEnd` is not run), else 0.
    int watch(pid_t pid, std::function<void()> onEnd);
    // Nothing is watched any more; an `onEnd` already running is not waited for.
    void cancel();

private:
    struct Watched {
        UniqueFd pidFd;
        std::function<void()> onEnd;
    };

    void run();
    void wake();

    std::mutex mutex_;
    std::shared_ptr<Watched> watched_;
    bool stopping_ = false;
    UniqueFd wakeFd_; // an eventfd: a change for the thread to look at
    std::thread thread_;
};

} // namespace tarnwick::helper
