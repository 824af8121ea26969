#pragma once
// The machine's wake-ups and network changes as the controller subscribes to them; the app
// connects these to its sleep/wake and network observers.

#include <QCoro/QCoroTask>

#include <functional>

namespace tarnwick::controller {

class SystemEventObservers {
public:
    // Runs on the main thread; installing a callback replaces the one installed before.
    using Callback = std::function<QCoro::Task<void>()>;

    virtual ~SystemEventObservers() = default;
    virtual void setOnWake(Callback callback) = 0;
    virtual void startWakeObserver() = 0;
    virtual void setOnNetworkChange(Callback callback) = 0;
    virtual void setOnNetworkDisconnected(Callback callback) = 0;
    virtual void setOnNetworkRestored(Callback callback) = 0;
    virtual void startNetworkObserver() = 0;
};

class NullSystemEventObservers final : public SystemEventObservers {
public:
    void setOnWake(Callback) override {}
    void startWakeObserver() override {}
    void setOnNetworkChange(Callback) override {}
    void setOnNetworkDisconnected(Callback) override {}
    void setOnNetworkRestored(Callback) override {}
    void startNetworkObserver() override {}
};

} // namespace tarnwick::controller
