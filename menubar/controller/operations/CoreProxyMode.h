#pragma once
// The proxy mode the running core has, taken as the one mode after the core loaded a
// configuration (a reload puts the profile's mode back); `ProxyRouting` implements it. Main
// thread only.

#include <QCoro/QCoroTask>

namespace tarnwick::controller {

class CoreProxyMode {
public:
    virtual ~CoreProxyMode() = default;

    // Reads the core's mode and shows, saves and tells it (the menu, the dashboard).
    virtual QCoro::Task<void> keepProxyModeFromCore() = 0;
};

} // namespace tarnwick::controller
