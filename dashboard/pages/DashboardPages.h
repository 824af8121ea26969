#pragma once
// The router's page factory: the real page of each sidebar item that has one, fed from the
// toolbar's shared state; nullptr (the placeholder) for the rest.

#include "common/async/Clock.h"
#include "dashboard/shell/state/SharedEnums.h"

class QSettings;
class QWidget;

namespace tarnwick::routemap {
struct RouteMapPageServices;
}

namespace tarnwick::dashboard {

class DashboardState;
class PrivacyManager;
class ToolbarState;

namespace overview {
class NetworkMonitor;
} // namespace overview

namespace traffic {
class TrafficIconSource;
class TrafficStatsReader;
} // namespace traffic

struct PageServices {
    ToolbarState& toolbar;
    async::Clock& clock;
    QSettings& preferences;
    // One reader for every page that reads statistics.
    traffic::TrafficStatsReader& trafficReader;
    traffic::TrafficIconSource& trafficIcons;
    // The overview's sources; without them its row keeps the placeholder.
    DashboardState* state = nullptr;
    PrivacyManager* privacy = nullptr;
    overview::NetworkMonitor* networkMonitor = nullptr;
    // What the route map page needs; none: its row keeps the placeholder.
    const routemap::RouteMapPageServices* routeMap = nullptr;
};

class DashboardPages {
public:
    explicit DashboardPages(PageServices services)
        : services_(services) {}

    // Fits `PageRouter::PageFactory`; the page belongs to `parent`.
    QWidget* operator()(SidebarItem item, QWidget* parent) const;

private:
    QWidget* trafficStatistics(QWidget* parent) const;
    QWidget* overview(QWidget* parent) const;
    QWidget* routeMap(QWidget* parent) const;

    PageServices services_;
};

} // namespace tarnwick::dashboard
