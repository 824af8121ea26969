/*
 * Checks which nodes and links light up together, what lies under the pointer, where the card
 * stands and how hover targets compare. The layouts are written by hand, so the expected numbers
 * depend on no layout engine. Highlighting takes a path graph built from the layout first; an
 * empty graph is also accepted and gives a narrower result.
 */
#include "dashboard/topology/SankeyInteraction.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::topology;

namespace {

// x and y are the top left corner and the width is fixed at 16, so node a at x 80 ends at 96,
// where its link begins.
LayoutNode layoutNode(const QString& id, double x, double y, double height = 40) {
    return {id, id, x, y, 16, height, QColor(Qt::blue)};
}

// The points are the middle of the band at each end, and sw and tw its thickness there. The id has
// the form "a->b", which the tests compare as text.
LayoutLink layoutLink(const QString& source, const QString& target, QPointF from, QPointF to, double sw,
                      double tw) {
    LayoutLink l;
    l.id = source + "->" + target;
    l.sourceId = source;
    l.targetId = target;
    l.sourceX = from.x();
    l.sourceY = from.y();
    l.targetX = to.x();
    l.targetY = to.y();
    l.sourceWidth = sw;
    l.targetWidth = tw;
    l.width = sw;
    l.value = 1;
    return l;
}

// a → b → c, and d → b; e alone.
SankeyLayout chain() {
    SankeyLayout layout;
    // The order matters: hit tests expect positions in these lists, with a as node 0, a->b as link
    // 0 and d->b as link 1.
    layout.nodes = {layoutNode("a", 80, 100), layoutNode("d", 80, 300), layoutNode("b", 400, 100),
                    layoutNode("c", 700, 100), layoutNode("e", 700, 400)};
    layout.links = {layoutLink("a", "b", {96, 120}, {400, 120}, 20, 20),
                    layoutLink("d", "b", {96, 320}, {400, 130}, 20, 10),
                    layoutLink("b", "c", {416, 120}, {700, 120}, 40, 40)};
    return layout;
}

} // namespace

TEST(SankeyInteractionTest, WalksFollowThePathsUpAndDown) {
    const SankeyLayout layout = chain();
    const PathGraph graph = buildPathGraph(layout);
    EXPECT_EQ(graph.nodes.value("b").upstream, (QSet<QString>{"a", "d"}));
    EXPECT_EQ(graph.nodes.value("b").downstream, (QSet<QString>{"c"}));

    // The walk goes down from a through b to c but does not turn back up at b, so d stays dark.
    const Highlight fromA = highlightFromNode(layout, graph, "a");
    EXPECT_EQ(fromA.nodes, (QSet<QString>{"a", "b", "c"}));
    EXPECT_EQ(fromA.links, (QSet<QString>{"a->b", "b->c"}));

    // From the middle the walk goes both ways and takes in all three links.
    const Highlight fromB = highlightFromNode(layout, graph, "b");
    EXPECT_EQ(fromB.nodes, (QSet<QString>{"a", "b", "c", "d"}));
    EXPECT_EQ(fromB.links.size(), 3);

    // A node without links highlights only itself.
    EXPECT_EQ(highlightFromNode(layout, graph, "e"), (Highlight{{"e"}, {}}));

    // A link: upstream of its source, downstream of its target; not the sibling d → b.
    const Highlight fromLink = highlightFromLink(graph, layout.links[0]);
    EXPECT_EQ(fromLink.nodes, (QSet<QString>{"a", "b", "c"}));
    EXPECT_EQ(fromLink.links, (QSet<QString>{"a->b", "b->c"}));
}

TEST(SankeyInteractionTest, WithoutAPathGraphOnlyDirectNeighboursLight) {
    const SankeyLayout layout = chain();
    // With an empty graph only the links that touch a count, so c, two links away, is left out.
    const Highlight fromB = highlightFromNode(layout, PathGraph{}, "a");
    EXPECT_EQ(fromB.nodes, (QSet<QString>{"a", "b"}));
    EXPECT_EQ(fromB.links, (QSet<QString>{"a->b"}));
    // Only the link's own two ends light; b->c does not follow, although it starts at b.
    EXPECT_EQ(highlightFromLink(PathGraph{}, layout.links[0]).nodes, (QSet<QString>{"a", "b"}));
}

TEST(SankeyInteractionTest, CyclesEndTheWalk) {
    SankeyLayout layout;
    layout.nodes = {layoutNode("x", 80, 100), layoutNode("y", 400, 100)};
    // A loop of two nodes and a link from x to itself: a walk that did not remember where it had
    // been would not end.
    layout.links = {layoutLink("x", "y", {96, 110}, {400, 110}, 10, 10),
                    layoutLink("y", "x", {416, 130}, {80, 130}, 10, 10),
                    layoutLink("x", "x", {96, 135}, {80, 135}, 5, 5)};
    const PathGraph graph = buildPathGraph(layout);
    const Highlight h = highlightFromNode(layout, graph, "x");
    EXPECT_EQ(h.nodes, (QSet<QString>{"x", "y"}));
    // All three links light, the one from x to itself included.
    EXPECT_EQ(h.links.size(), 3);
}

TEST(SankeyInteractionTest, HitTestingNodesBeforeLinks) {
    const SankeyLayout layout = chain();
    struct Case {
        const char* name;
        QPointF point;
        Hit::Kind kind;
        // Position in the layout's nodes or links, depending on kind; -1 when nothing is hit.
        qsizetype index;
    };
    // Node a covers x 80 to 96 and y 100 to 140. Its area reaches 20 to the left, so 60 hits and
    // 59 misses; on the right 131 is still inside and 136 falls through to the link. Above, 95
    // hits, while 145 below misses. For the bent link, x 248 is halfway between 96 and 400, where
    // the middle of the band lies at (320 + 130) / 2 = 225.
    const QList<Case> cases{
        {"15 points left of a node", {65, 120}, Hit::Kind::node, 0},
        {"20 points left is the edge, inside", {60, 120}, Hit::Kind::node, 0},
        {"21 points left", {59, 120}, Hit::Kind::none, -1},
        {"35 points right of its right edge", {131, 120}, Hit::Kind::node, 0},
        {"40 points right is outside", {136, 120}, Hit::Kind::link, 0},
        {"5 above", {85, 95}, Hit::Kind::node, 0},
        {"below by 5 is outside", {85, 145}, Hit::Kind::none, -1},
        {"on a link in the open", {250, 125}, Hit::Kind::link, 0},
        {"the straight band of a bent link", {248, 225}, Hit::Kind::link, 1},
        {"empty space", {250, 60}, Hit::Kind::none, -1},
    };
    for (const Case& c : cases) {
        const Hit hit = hitTest(layout, c.point);
        EXPECT_EQ(hit.kind, c.kind) << c.name;
        EXPECT_EQ(hit.index, c.index) << c.name;
    }
    // Where a node's widened area and a link overlap, the node wins.
    EXPECT_EQ(hitTest(layout, {385, 120}).kind, Hit::Kind::node);
}

TEST(SankeyInteractionTest, ALinkWithBothEndsAtOneXIsNeverHit) {
    SankeyLayout layout;
    // The point tested is the exact middle of a band 50 thick, and there are no nodes to hit
    // instead. With no horizontal run between the ends, there is no share of the way across to
    // work out.
    layout.links = {layoutLink("a", "b", {300, 100}, {300, 100}, 50, 50)};
    EXPECT_EQ(hitTest(layout, {300, 100}).kind, Hit::Kind::none);
}

TEST(SankeyInteractionTest, TheCardStandsAboveTheLinkButNeverAbove80) {
    // x is halfway between the ends, (100 + 500) / 2 = 300. The second case only lifts the source
    // from 300 to 100, and the card then stops at y 80, since smaller values are higher up.
    EXPECT_EQ(cardPosition(layoutLink("a", "b", {100, 300}, {500, 200}, 10, 10)), QPointF(300, 140));
    EXPECT_EQ(cardPosition(layoutLink("a", "b", {100, 100}, {500, 200}, 10, 10)), QPointF(300, 80));
}

TEST(SankeyInteractionTest, NodesAndLinksAreDifferentTargets) {
    // The node's id and the link's two ends read alike once joined with a dash, so the comparison
    // has to tell the kinds apart, not just the text.
    const HoverTarget node = HoveredNode{"HK-01"};
    const HoverTarget linkTarget = HoveredLink{"HK", "01"};
    EXPECT_NE(node, linkTarget);
    EXPECT_EQ(linkTarget, (HoverTarget{HoveredLink{"HK", "01"}}));
}
