#pragma once
// The topology page's toolbar block: privacy mode.

#include "dashboard/shell/window/ToolbarBlock.h"

namespace tarnwick::dashboard::topology {

class TopologyToolbar final : public ToolbarBlock {
    Q_OBJECT
public:
    TopologyToolbar(PrivacyManager& privacy, QWidget* parent);
};

} // namespace tarnwick::dashboard::topology
