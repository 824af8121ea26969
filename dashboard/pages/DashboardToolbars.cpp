/*
 * Builds the toolbar block for a sidebar item, or returns nullptr for an item that has none. Most
 * blocks receive the shared page filters rather than a page, so a toolbar and its page meet only
 * in that shared state: what is set there reaches the page through the filters' signals.
 */
#include "dashboard/pages/DashboardToolbars.h"

#include "dashboard/overview/OverviewToolbar.h"
#include "dashboard/routemap/page/RouteMapToolbar.h"
#include "dashboard/screens/connections/ConnectionsToolbar.h"
#include "dashboard/screens/logs/LogsToolbar.h"
#include "dashboard/screens/proxies/ProxiesToolbar.h"
#include "dashboard/screens/rules/RulesToolbar.h"
#include "dashboard/topology/view/TopologyToolbar.h"
#include "dashboard/traffic/view/TrafficToolbar.h"

namespace tarnwick::dashboard {

ToolbarBlock* DashboardToolbars::makeToolbarBlock(SidebarItem item, const ToolbarHost& host,
                                                  QWidget* parent) {
    const ToolbarServices& s = services_;
    switch (item) {
    case SidebarItem::overview:
        // The only block that takes the host; the others work from the services alone.
        return new overview::OverviewToolbar({s.mirror, s.events, s.privacy, s.bridge}, host, parent);
    case SidebarItem::logs:
        return new LogsToolbar(s.filters, parent);
    case SidebarItem::connections:
        return new ConnectionsToolbar(s.filters, parent);
    case SidebarItem::proxies:
        return new proxies::ProxiesToolbar(s.filters, s.proxiesPreferences, parent);
    case SidebarItem::providers:
        return new proxies::ProvidersToolbar(s.filters, parent);
    case SidebarItem::trafficStats:
        return new traffic::TrafficToolbar(s.filters, parent);
    case SidebarItem::topology:
        return new topology::TopologyToolbar(s.privacy, parent);
    case SidebarItem::routeMap:
        return new routemap::RouteMapToolbar(s.filters, s.audio, s.themes, s.privacy, parent);
    case SidebarItem::rules:
        return new RulesToolbar(s.filters, parent);
    // The configurations and advanced settings items end here: they have pages but no toolbar
    // block.
    default:
        return nullptr;
    }
}

} // namespace tarnwick::dashboard
