#pragma once
// The router's page factory: the real page of each sidebar item that has one, fed from the
// toolbar's shared state; nullptr (the placeholder) for the rest.

#include "common/async/Clock.h"
#include "dashboard/shell/state/SharedEnums.h"

class QSettings;
class QWidget;

namespace tarnwick::dashboard {

class DashboardState;
class LogStorage;
class ProcessIconService;
class ProxyIconCache;
class ToolbarState;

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
    // The connections, logs and rules pages: the core's client and the connection count, the
    // log store that outlives the logs page, the icons of programs and proxy groups.
    DashboardState& dashboardState;
    LogStorage& logStorage;
    ProcessIconService* processIcons = nullptr;
    ProxyIconCache* groupIcons = nullptr;
};

class DashboardPages {
public:
    explicit DashboardPages(PageServices services)
        : services_(services) {}

    // Fits `PageRouter::PageFactory`; the page belongs to `parent`.
    QWidget* operator()(SidebarItem item, QWidget* parent) const;

private:
    QWidget* trafficStatistics(QWidget* parent) const;
    QWidget* connections(QWidget* parent) const;
    QWidget* logs(QWidget* parent) const;
    QWidget* rules(QWidget* parent) const;

    PageServices services_;
};

} // namespace tarnwick::dashboard
