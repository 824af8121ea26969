#pragma once
// Turns the core's proxy table ("/proxies") into the controller's proxy list.

#include "common/coreapi/ProxyRecords.h"
#include "menubar/api/ControllerRecords.h"

namespace tarnwick::api {

// One entry per proxy-table key; a group's children are its members that the table lists.
QList<Proxy> buildProxies(const ProxiesResponse& proxies);

} // namespace tarnwick::api
