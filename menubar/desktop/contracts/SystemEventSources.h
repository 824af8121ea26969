#pragma once
// The machine's wake-ups and network changes as the app's observers report them; the
// controller subscribes through these without linking the observers' desktop back ends.

#include <QCoro/QCoroTask>

#include <functional>

namespace tarnwick {

class WakeEventSource {
public:
    // Runs on the main thread.
    using Callback = std::function<QCoro::Task<void>()>;

    virtual ~WakeEventSource() = default;
    // After each wake-up; replaces the callback installed before.
    virtual void setOnWake(Callback callback) = 0;
    virtual void start() = 0;
};

class NetworkEventSource {
public:
    // Runs on the main thread.
    using Callback = std::function<QCoro::Task<void>()>;

    virtual ~NetworkEventSource() = default;
    // Each replaces the callback installed before.
    virtual void setOnNetworkChange(Callback callback) = 0;
    virtual void setOnNetworkDisconnected(Callback callback) = 0;
    virtual void setOnNetworkRestored(Callback callback) = 0;
    virtual void start() = 0;
};

} // namespace tarnwick
