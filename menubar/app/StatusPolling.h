#pragma once
// The launch's status polling: while the core is connected, memory and connection figures are
// refreshed, then the task sleeps 5 s; in any other state it refreshes nothing. Runs from the
// launch until a quit path cancels it; main thread.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace tarnwick::app {

struct StatusPollingTarget {
    std::function<bool()> isConnected;
    std::function<QCoro::Task<void>()> refreshMemory;
    std::function<QCoro::Task<void>()> refreshConnections;
};

class StatusPolling {
public:
    static constexpr std::chrono::milliseconds kInterval{5000};

    StatusPolling(async::Clock& clock, StatusPollingTarget target);

    // The first check runs at once; a running task is replaced.
    void start();
    void cancel() { task_.cancel(); }
    bool isActive() const { return task_.isActive(); }

private:
    static QCoro::Task<void> loop(async::Clock* clock, StatusPollingTarget target,
                                  async::CancellationToken token);

    async::Clock& clock_;
    StatusPollingTarget target_;
    async::TaskSlot task_;
};

} // namespace tarnwick::app
