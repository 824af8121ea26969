#pragma once
// The router's page factory: the real page of each sidebar item that has one, fed from the
// shared state its toolbar block sets; nullptr (the placeholder) for the rest.

#include "common/async/Clock.h"
#include "dashboard/configs/AppPresence.h"
#include "dashboard/shell/state/SharedEnums.h"

#include <functional>
#include <memory>

class QSettings;
class QWidget;

namespace tarnwick {
class AdvanceSettingsStore;
class ImageLoader;
} // namespace tarnwick

namespace tarnwick::routemap {
struct RouteMapPageServices;
}

namespace tarnwick::api {
class ClashAPIClient;
} // namespace tarnwick::api

namespace tarnwick::dashboard {

class ActionNotices;
class DashboardState;
class PrivacyManager;
class LogStorage;
class ProcessIconService;
class ProxyIconCache;
class DashboardBridge;
class DashboardConfigManager;

class PageFilters;
class ProxiesPreferences;
class TrayMirror;

namespace overview {
class NetworkMonitor;
} // namespace overview

namespace traffic {
class TrafficIconSource;
class TrafficStatsReader;
} // namespace traffic

struct PageServices {
    PageFilters& filters;
    TrayMirror& mirror;
    ProxiesPreferences& proxiesPreferences;
    async::Clock& clock;
    QSettings& preferences;
    // One reader for every page that reads statistics.
    traffic::TrafficStatsReader& trafficReader;
    traffic::TrafficIconSource& trafficIcons;
    // The pages below keep the placeholder without the services they need.
    DashboardState* state = nullptr;
    PrivacyManager* privacy = nullptr;
    // The overview's network figures.
    overview::NetworkMonitor* networkMonitor = nullptr;
    // The topology page's own requests: a client while the dashboard is connected to the core,
    // none before.
    std::function<std::shared_ptr<api::ClashAPIClient>()> topologyClient = {};
    // The proxies and providers pages call the core through the state's client; group icons
    // load through these.
    ImageLoader* images = nullptr;
    ProxyIconCache* proxyIcons = nullptr;
    // What the route map page needs; none: its row keeps the placeholder.
    const routemap::RouteMapPageServices* routeMap = nullptr;
    // The connections, logs and rules pages (with the state and the proxy icons above): the log
    // store that outlives the logs page and the programs' icons.
    LogStorage* logStorage = nullptr;
    ProcessIconService* processIcons = nullptr;
    // The configurations and advanced settings pages; either page is a placeholder without them.
    DashboardBridge* bridge = nullptr;
    DashboardConfigManager* configManager = nullptr;
    AdvanceSettingsStore* advanceSettings = nullptr;
    configs::MainAppCheck isMainAppRunning;
    // Says where the window shows it that `action` (its title) needs the tray app, while that is
    // not running; false when it said nothing.
    std::function<bool(const QString& action)> explainNeedsTrayApp = {};
    // Where the pages' failed actions go (the window shows them); none: only the log has them.
    ActionNotices* notices = nullptr;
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
    QWidget* topology(QWidget* parent) const;
    QWidget* proxies(QWidget* parent) const;
    QWidget* providers(QWidget* parent) const;
    QWidget* routeMap(QWidget* parent) const;
    QWidget* connections(QWidget* parent) const;
    QWidget* logs(QWidget* parent) const;
    QWidget* rules(QWidget* parent) const;
    QWidget* configurations(QWidget* parent) const;
    QWidget* advancedSettings(QWidget* parent) const;
    template <typename Page> Page* reportingFailures(Page* page) const;

    PageServices services_;
};

} // namespace tarnwick::dashboard
