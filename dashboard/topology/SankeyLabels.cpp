#include "dashboard/topology/SankeyLabels.h"

#include <algorithm>

namespace tarnwick::dashboard::topology {

QList<LabelSpace> labelSpaces(const SankeyLayout& layout) {
    // The right edges of the columns: a handful, however many nodes.
    QList<double> columnRights;
    for (const LayoutNode& node : layout.nodes) {
        const double right = node.x + node.width;
        if (!columnRights.contains(right))
            columnRights.append(right);
    }
    QList<LabelSpace> spaces;
    spaces.reserve(layout.nodes.size());
    for (const LayoutNode& node : layout.nodes) {
        LabelSpace space{0, node.x - kLabelGap};
        for (double right : std::as_const(columnRights)) {
            if (right < node.x)
                space.left = std::max(space.left, right + kLabelGap);
        }
        spaces.append(space);
    }
    return spaces;
}

} // namespace tarnwick::dashboard::topology
