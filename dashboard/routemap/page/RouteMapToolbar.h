#pragma once
// The route map's toolbar block: the time range, the colour theme's menu, the music and privacy
// mode. The music plays only while the route map is the selected page.

#include "dashboard/shell/window/ToolbarBlock.h"

namespace tarnwick::dashboard {
class PageFilters;
class SegmentedPicker;
} // namespace tarnwick::dashboard

namespace tarnwick::routemap {

class RouteMapAudioManager;
class RouteMapThemeManager;

class RouteMapToolbar final : public dashboard::ToolbarBlock {
    Q_OBJECT
public:
    // All outlive the block.
    RouteMapToolbar(dashboard::PageFilters& filters, RouteMapAudioManager& audio,
                    RouteMapThemeManager& themes, dashboard::PrivacyManager& privacy, QWidget* parent);

    // Entering the page plays when the music is on; leaving fades out and keeps the choice.
    void pageSelected(bool selected) override;

private:
    void refresh();

    dashboard::PageFilters& filters_;
    RouteMapAudioManager& audio_;
    RouteMapThemeManager& themes_;
    dashboard::SegmentedPicker* range_ = nullptr;
    QToolButton* theme_ = nullptr;
    QToolButton* music_ = nullptr;
};

} // namespace tarnwick::routemap
