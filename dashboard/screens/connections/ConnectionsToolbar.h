#pragma once
// The connections page's toolbar block: close every connection.

#include "dashboard/shell/window/ToolbarBlock.h"

namespace tarnwick::dashboard {

class PageFilters;

class ConnectionsToolbar final : public ToolbarBlock {
    Q_OBJECT
public:
    ConnectionsToolbar(PageFilters& filters, QWidget* parent);
};

} // namespace tarnwick::dashboard
