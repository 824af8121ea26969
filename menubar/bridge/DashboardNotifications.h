#pragma once
// The dashboard's notification names and keys (shared with the dashboard in common/bus), under
// short names for the bridge.

#include "common/bus/DashboardNotifications.h"

namespace tarnwick::bridge {

namespace command = bus::dashboard::command;
namespace event = bus::dashboard::event;
namespace key = bus::dashboard::key;

} // namespace tarnwick::bridge
