#include "menubar/app/StatusPolling.h"

namespace tarnwick::app {

StatusPolling::StatusPolling(async::Clock& clock, StatusPollingTarget target)
    : clock_(clock)
    , target_(std::move(target)) {}

void StatusPolling::start() {
    async::Clock* clock = &clock_;
    StatusPollingTarget target = target_;
    task_.replace([clock, target](async::CancellationToken token) { return loop(clock, target, token); });
}

QCoro::Task<void> StatusPolling::loop(async::Clock* clock, StatusPollingTarget target,
                                      async::CancellationToken token) {
    while (!token.isCancelled()) {
        if (target.isConnected()) {
            QCoro::Task<void> memory = target.refreshMemory();
            co_await std::move(memory);
            if (token.isCancelled())
                co_return;
            QCoro::Task<void> connections = target.refreshConnections();
            co_await std::move(connections);
            if (token.isCancelled())
                co_return;
        }
        // With the token: a quit, or the polling going, ends the sleep instead of leaving it
        // suspended on the clock.
        co_await clock->sleepFor(StatusPolling::kInterval, token);
    }
}

} // namespace tarnwick::app
