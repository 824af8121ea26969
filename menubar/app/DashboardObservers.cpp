#include "menubar/app/DashboardObservers.h"

namespace tarnwick::app {

DashboardObservers::DashboardObservers(bridge::ControllerCommandServices services)
    : notifications_(*services.notifications)
    , commands_(std::move(services)) {
    // An open dashboard follows what the menu shows (profiles, switches, the core's state).
    commands_.followControllerState();
}

} // namespace tarnwick::app
