#pragma once
// Where the diagram's node labels go: right-aligned, ending a gap left of their node, and no wider
// than the room between that node and the column to its left (the first column: the diagram's
// left edge), so a long name never runs over another column's labels, bars or bands.

#include "dashboard/topology/SankeyRecords.h"

#include <QList>

namespace tarnwick::dashboard::topology {

inline constexpr double kLabelGap = 6;

struct LabelSpace {
    double left = 0;
    double right = 0;
    double width() const { return right > left ? right - left : 0; }
};

// One per node of the layout, in its order.
QList<LabelSpace> labelSpaces(const SankeyLayout& layout);

} // namespace tarnwick::dashboard::topology
