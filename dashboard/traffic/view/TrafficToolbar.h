#pragma once
// The traffic statistics page's toolbar block: the category picker and a refresh.

#include "dashboard/shell/window/ToolbarBlock.h"

namespace tarnwick::dashboard {

class PageFilters;
class SegmentedPicker;

namespace traffic {

class TrafficToolbar final : public ToolbarBlock {
    Q_OBJECT
public:
    TrafficToolbar(PageFilters& filters, QWidget* parent);

private:
    PageFilters& filters_;
    SegmentedPicker* category_ = nullptr;
};

} // namespace traffic
} // namespace tarnwick::dashboard
