#include "common/coreapi/FreeMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using tarnwick::api::DelayedAction;

namespace {

// Counts the runs and lets a test wait for the next one.
struct Runs {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int atLeast, std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return count >= atLeast; });
    }
};

} // namespace

// The memory of a reply read every second went back only once the reads paused: each call put
// the return off again.
TEST(DelayedAction, CallsThatNeverPauseStillGetTheirRunsEveryDelay) {
    Runs runs;
    std::atomic<bool> stop = false;
    DelayedAction action([&] { runs.add(); });
    std::thread caller([&] {
        while (!stop) {
            action.request(100ms);
            std::this_thread::sleep_for(5ms); // a steady caller, far more often than the delay
        }
    });
    const bool twice = runs.waitFor(2, 30s);
    stop = true;
    caller.join();
    EXPECT_TRUE(twice) << "runs while the calls went on: " << runs.count;
}

TEST(DelayedAction, RunsAfterItsDelayAndDropsARunStillPendingWhenItGoes) {
    Runs runs;
    {
        DelayedAction action([&] { runs.add(); });
        action.request(1ms);
        ASSERT_TRUE(runs.waitFor(1, 30s));
        action.request(1ms);
        ASSERT_TRUE(runs.waitFor(2, 30s)) << "a call after a run asks for another";
        action.request(24h); // pending when the action goes: its thread ends without it
    }
    std::lock_guard lock(runs.mutex);
    EXPECT_EQ(runs.count, 2);
}
