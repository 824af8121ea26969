#pragma once
// The router's page factory: the real page of each sidebar item that has one, fed from the
// toolbar's shared state; nullptr (the placeholder) for the rest.

#include "common/async/Clock.h"
#include "dashboard/configs/AppPresence.h"
#include "dashboard/shell/state/SharedEnums.h"

class QSettings;
class QWidget;

namespace tarnwick {
class AdvanceSettingsStore;
}

namespace tarnwick::dashboard {

class DashboardBridge;
class DashboardConfigManager;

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
    // The configurations and advanced settings pages; either page is a placeholder without them.
    DashboardBridge* bridge = nullptr;
    DashboardConfigManager* configManager = nullptr;
    AdvanceSettingsStore* advanceSettings = nullptr;
    configs::MainAppCheck isMainAppRunning;
};

class DashboardPages {
public:
    explicit DashboardPages(PageServices services)
        : services_(services) {}

    // Fits `PageRouter::PageFactory`; the page belongs to `parent`.
    QWidget* operator()(SidebarItem item, QWidget* parent) const;

private:
    QWidget* trafficStatistics(QWidget* parent) const;
    QWidget* configurations(QWidget* parent) const;
    QWidget* advancedSettings(QWidget* parent) const;

    PageServices services_;
};

} // namespace tarnwick::dashboard
