#pragma once
// The rules page's toolbar block: reset the rules' usage counts, not offered while the page loads.

#include "dashboard/shell/window/ToolbarBlock.h"

namespace tarnwick::dashboard {

class PageFilters;

class RulesToolbar final : public ToolbarBlock {
    Q_OBJECT
public:
    RulesToolbar(PageFilters& filters, QWidget* parent);

private:
    PageFilters& filters_;
    QToolButton* reset_ = nullptr;
};

} // namespace tarnwick::dashboard
