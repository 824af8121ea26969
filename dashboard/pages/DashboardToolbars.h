#pragma once
// The window's toolbar provider: each page's own block, fed from the shared state the pages read.

#include "dashboard/shell/window/ToolbarBlock.h"

namespace tarnwick::routemap {
class RouteMapAudioManager;
class RouteMapThemeManager;
} // namespace tarnwick::routemap

namespace tarnwick::dashboard {

class DashboardBridge;
class EventManager;
class PageFilters;
class ProxiesPreferences;
class TrayMirror;

struct ToolbarServices {
    PageFilters& filters;
    TrayMirror& mirror;
    ProxiesPreferences& proxiesPreferences;
    EventManager& events;
    PrivacyManager& privacy;
    DashboardBridge& bridge;
    routemap::RouteMapAudioManager& audio;
    routemap::RouteMapThemeManager& themes;
};

class DashboardToolbars final : public ToolbarProvider {
public:
    // The services outlive the window the blocks go into.
    explicit DashboardToolbars(ToolbarServices services)
        : services_(services) {}

    ToolbarBlock* makeToolbarBlock(SidebarItem item, const ToolbarHost& host, QWidget* parent) override;

private:
    ToolbarServices services_;
};

} // namespace tarnwick::dashboard
