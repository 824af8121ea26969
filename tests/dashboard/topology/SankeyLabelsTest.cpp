// The room of the diagram's labels: between a node and the column to its left, never over it.
#include "dashboard/topology/SankeyLabels.h"

#include <gtest/gtest.h>

namespace tarnwick::dashboard::topology {
namespace {

LayoutNode at(const QString& id, double x, double y) {
    return {id, id, x, y, 16, 20, {}};
}

TEST(SankeyLabels, EachLabelHasTheRoomBetweenItsNodeAndTheColumnBefore) {
    SankeyLayout layout;
    // Three columns at 80, 400 and 720; two nodes in the middle one, listed out of column order.
    layout.nodes = {at("proxy", 720, 10), at("app", 80, 10), at("rule-a", 400, 10), at("rule-b", 400, 50)};
    const QList<LabelSpace> spaces = labelSpaces(layout);
    ASSERT_EQ(spaces.size(), 4);
    struct Expected {
        double left;
        double right;
    };
    const Expected expected[] = {
        {400 + 16 + 6, 720 - 6}, {0, 80 - 6}, {80 + 16 + 6, 400 - 6}, {80 + 16 + 6, 400 - 6}};
    for (qsizetype i = 0; i < spaces.size(); ++i) {
        SCOPED_TRACE(layout.nodes.at(i).id.toStdString());
        EXPECT_EQ(spaces.at(i).left, expected[i].left);
        EXPECT_EQ(spaces.at(i).right, expected[i].right);
    }
    // Columns closer than two gaps leave no room rather than a negative one.
    layout.nodes = {at("a", 80, 10), at("b", 100, 10)};
    EXPECT_EQ(labelSpaces(layout).at(1).width(), 0);
}

} // namespace
} // namespace tarnwick::dashboard::topology
