/*
 * Fills the toolbar block with a single control, a privacy button working on the manager passed
 * in.
 */
#include "dashboard/topology/view/TopologyToolbar.h"

namespace tarnwick::dashboard::topology {

TopologyToolbar::TopologyToolbar(PrivacyManager& privacy, QWidget* parent)
    : ToolbarBlock(QStringLiteral("toolbarBlock.Topology"), parent) {
    addControl(new PrivacyButton(privacy, this));
}

} // namespace tarnwick::dashboard::topology

#include "moc_TopologyToolbar.cpp"
