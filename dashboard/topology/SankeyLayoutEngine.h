#pragma once
// Lays a traffic-flow graph out in a given size: one column per distinct layer from left to
// right, node heights that grow with the flow through a node, an order within each column that
// pulls nodes towards the nodes they are linked with, and link bands that share each node's
// height out among its links, the largest on top. A layout depends only on the data, the size
// and the settings.

#include "dashboard/topology/SankeyRecords.h"

#include <QSizeF>

namespace tarnwick::dashboard::topology {

class SankeyLayoutEngine {
public:
    static constexpr double kLeftMargin = 80;
    static constexpr double kRightMargin = 100;
    static constexpr double kReferenceHeight = 450;
    static constexpr double kMinBaseHeight = 10;
    static constexpr double kMaxBaseHeight = 60;
    static constexpr int kReorderIterations = 3;

    SankeyLayoutEngine(double nodeWidth = 16, double nodeMaxHeight = 100, double nodePadding = 6)
        : nodeWidth_(nodeWidth)
        , nodeMaxHeight_(nodeMaxHeight)
        , nodePadding_(nodePadding) {}

    // Nodes column by column in their final order, links largest first. A link whose end is not
    // a node is left out (its value still counts in the flow of its other end); a node whose
    // links all carry 0 gets bands 0 thick.
    SankeyLayout layout(const SankeyData& data, QSizeF size) const;
    // The same, but the nodes of `previous` (an earlier layout's node ids, as it listed them) keep
    // their order within their column, so a refresh of a busy graph does not shuffle it under the
    // pointer; new nodes come after them, so none of the kept ones moves down for them.
    SankeyLayout layout(const SankeyData& data, QSizeF size, const QList<QString>& previous) const;

    // The height in which every column fits with a node gap above and below, at least `height`:
    // node heights do not shrink below their base, so a column of many nodes needs more than a page.
    double contentHeight(const SankeyData& data, double height) const;

    double nodeWidth() const { return nodeWidth_; }
    double nodeMaxHeight() const { return nodeMaxHeight_; }
    double nodePadding() const { return nodePadding_; }

private:
    double nodeWidth_;
    double nodeMaxHeight_;
    double nodePadding_;
};

} // namespace tarnwick::dashboard::topology
