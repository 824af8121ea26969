#pragma once
// Joins the core's group list ("/group") and proxy table ("/proxies") into the menu's proxy
// groups in display order, and turns the proxy table into the controller's proxy list.

#include "menubar/api/ControllerRecords.h"
#include "menubar/api/GroupRecords.h"
#include "menubar/api/ProxyRecords.h"

namespace tarnwick::api {

// The visible groups of the group list, then the "smart" groups that only the proxy table
// names, stably sorted by their position among the members of "GLOBAL" (unlisted groups last).
// Each member's delay is the last entry of its own history, else the delay found by following
// the current selections of nested groups; `nodeDelays` is keyed by the member's name as `all`
// shows it (quotes removed). Missing data never fails: it only leaves delays out.
QList<ProxyGroup> assembleProxyGroups(const ProxyGroupsResponse& groups, const ProxiesResponse& proxies);

// One entry per proxy-table key; a group's children are its members that the table lists.
QList<Proxy> buildProxies(const ProxiesResponse& proxies);

} // namespace tarnwick::api
