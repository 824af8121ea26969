#pragma once
// The dashboard's commands as the app receives them: the handler that carries them out on the
// controller, and the bridge that reads them off the distributed notifications. An open dashboard
// also follows what the menu shows from here. Main thread only.

#include "menubar/bridge/ControllerCommandHandler.h"
#include "menubar/bridge/DashboardCommandBridge.h"

namespace tarnwick::app {

class DashboardObservers {
public:
    // Throws std::invalid_argument when one of the app's parts is missing from `services`.
    explicit DashboardObservers(bridge::ControllerCommandServices services);
    DashboardObservers(const DashboardObservers&) = delete;
    DashboardObservers& operator=(const DashboardObservers&) = delete;

    bridge::ControllerCommandHandler& commands() { return commands_; }

private:
    bus::DistributedNotifications& notifications_;
    bridge::ControllerCommandHandler commands_;
    bridge::DashboardCommandBridge bridge_{notifications_, commands_};
};

} // namespace tarnwick::app
