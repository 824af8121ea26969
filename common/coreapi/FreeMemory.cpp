#include "common/coreapi/FreeMemory.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick::api {

namespace {

constexpr int kOwnMappingBytes = 256 * 1024;
constexpr int kArenas = 2;

// One thread that waits for the latest deadline and then returns the free memory.
class DelayedReturn {
public:
    DelayedReturn()
        : thread_([this](std::stop_token stop) { loop(stop); }) {}

    void request(std::chrono::milliseconds delay) {
        {
            std::lock_guard lock(mutex_);
            deadline_ = std::chrono::steady_clock::now() + delay;
        }
        changed_.notify_one();
    }

private:
    void loop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            if (!deadline_) {
                changed_.wait(lock, stop, [this] { return deadline_.has_value(); });
                continue;
            }
            const auto due = *deadline_;
            const bool moved = changed_.wait_until(lock, stop, due, [this, due] { return deadline_ != due; });
            if (moved || stop.stop_requested())
                continue;
            deadline_.reset();
            lock.unlock();
            returnFreeMemory();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::jthread thread_; // last: stopped and joined before the members it uses go
};

} // namespace

void returnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void tuneAllocatorForLargeReplies() {
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_"))
        mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, kArenas);
#endif
}

void returnFreeMemorySoon(std::chrono::milliseconds delay) {
    static DelayedReturn delayed;
    delayed.request(delay);
}

} // namespace tarnwick::api
