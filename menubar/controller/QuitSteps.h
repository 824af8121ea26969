#pragma once
// What an end of the app that stops the core does to the machine, written once: the proxy that
// is this app's turned off and DNS given back, and the core stopped. The quit and the update's
// restart await them; an end that leaves no event loop (the display gone) runs them blocking on
// the calling thread, each step within its own limit. Main thread, or the one thread left.

#include "common/async/StepDriver.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <chrono>

namespace tarnwick::controller {

class ClashController;

class QuitSteps {
public:
    // `controller` may go first: the steps then do nothing.
    explicit QuitSteps(ClashController& controller);

    // Proxy off when it is this app's, DNS restored when the managed enhanced mode hijacked it.
    QCoro::Task<void> restoreNetwork(async::StepDriver driver = {});
    // Awaited: the supervisor's stop (reads settled, then the core). Blocking: the core's process
    // ended past the supervisor, whose state nobody reads any more.
    QCoro::Task<void> stopCore(async::StepDriver driver = {});
    // Both under the blocking driver, each within `stepLimit`: the network first, since a proxy
    // left on a port nobody serves cuts every program off.
    void runBlocking(std::chrono::milliseconds stepLimit);

private:
    QPointer<ClashController> controller_;
};

} // namespace tarnwick::controller
