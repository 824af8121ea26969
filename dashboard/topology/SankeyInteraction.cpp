/*
 * Works out from a finished layout what lies under a point and which nodes and links share a flow
 * with it. The path graph turns the layout's links into neighbour sets, and the highlight
 * functions follow those sets away from the hovered node or link into one result. Hit testing
 * reads the layout itself, so a hit's index fits only the layout it was made from.
 */
#include "dashboard/topology/SankeyInteraction.h"

#include <QList>
#include <QRectF>

#include <algorithm>

namespace tarnwick::dashboard::topology {

namespace {

enum class Direction { upstream, downstream };

// Breadth over the path graph with a visited set: cycles and shared paths end, and the result
// does not depend on the order of the walk.
void walk(const PathGraph& graph, const QString& start, Direction direction, Highlight& into) {
    QList<QString> queue{start};
    QSet<QString> visited;
    while (!queue.isEmpty()) {
        const QString current = queue.takeLast();
        // Several neighbours may queue the same node before its turn comes; the first take handles
        // it.
        if (visited.contains(current))
            continue;
        visited.insert(current);
        into.nodes.insert(current);
        // A link's end that is no node of the layout is still highlighted, but the walk stops
        // there.
        const auto entry = graph.nodes.constFind(current);
        if (entry == graph.nodes.cend())
            continue;
        const QSet<QString>& next = direction == Direction::downstream ? entry->downstream : entry->upstream;
        for (const QString& n : next) {
            // Link keys run from source to target, so a step upstream has to swap the pair.
            queue.append(n);
            const auto ends =
                direction == Direction::downstream ? std::pair(current, n) : std::pair(n, current);
            const auto link = graph.firstLink.constFind(ends);
            if (link != graph.firstLink.cend())
                into.links.insert(*link);
        }
    }
}

} // namespace

PathGraph buildPathGraph(const SankeyLayout& layout) {
    PathGraph graph;
    graph.nodes.reserve(layout.nodes.size());
    for (const LayoutNode& node : layout.nodes)
        graph.nodes.insert(node.id, {});
    for (const LayoutLink& link : layout.links) {
        if (auto source = graph.nodes.find(link.sourceId); source != graph.nodes.end())
            source->downstream.insert(link.targetId);
        if (auto target = graph.nodes.find(link.targetId); target != graph.nodes.end())
            target->upstream.insert(link.sourceId);
        const std::pair<QString, QString> ends(link.sourceId, link.targetId);
        // Of several links with the same ends the first in the layout's order wins, and a walk
        // highlights that one alone.
        if (!graph.firstLink.contains(ends))
            graph.firstLink.insert(ends, link.id);
    }
    return graph;
}

Highlight highlightFromNode(const SankeyLayout& layout, const PathGraph& graph, const QString& nodeId) {
    Highlight result;
    result.nodes.insert(nodeId);
    if (graph.isEmpty()) {
        for (const LayoutLink& link : layout.links) {
            if (link.sourceId == nodeId || link.targetId == nodeId) {
                result.links.insert(link.id);
                result.nodes.insert(link.sourceId);
                result.nodes.insert(link.targetId);
            }
        }
        return result;
    }
    // Two walks, not one that turns both ways: with A → B and A → C, hovering B reaches A but not
    // its sibling C.
    walk(graph, nodeId, Direction::downstream, result);
    walk(graph, nodeId, Direction::upstream, result);
    return result;
}

Highlight highlightFromLink(const PathGraph& graph, const LayoutLink& link) {
    Highlight result;
    result.nodes = {link.sourceId, link.targetId};
    // Added by hand, because the walks start at the ends and lead away from the link.
    result.links.insert(link.id);
    walk(graph, link.sourceId, Direction::upstream, result);
    walk(graph, link.targetId, Direction::downstream, result);
    return result;
}

QRectF nodeHitArea(const LayoutNode& node) {
    return QRectF(node.x - 20, node.y - 5, node.width + 60, node.height + 10);
}

Hit hitTest(const SankeyLayout& layout, QPointF point) {
    const double px = point.x();
    const double py = point.y();
    for (qsizetype i = 0; i < layout.nodes.size(); ++i) {
        const QRectF area = nodeHitArea(layout.nodes.at(i));
        // Left and top edges inside, right and bottom outside.
        if (px >= area.left() && px < area.right() && py >= area.top() && py < area.bottom())
            return {Hit::Kind::node, i};
    }
    for (qsizetype i = 0; i < layout.links.size(); ++i) {
        const LayoutLink& l = layout.links.at(i);
        if (!(l.sourceX <= px && px <= l.targetX))
            continue;
        // Two ends at one x give no number here, and no comparison with it holds.
        const double t = (px - l.sourceX) / (l.targetX - l.sourceX);
        // With ends at x 100 and 300, a point at 150 gives t = 0.25. A centre going from 40 to 80
        // is then 50, and widths 20 and 12 give a half of 9, so y from 41 to 59 hits.
        const double centre = l.sourceY + t * (l.targetY - l.sourceY);
        const double half = l.sourceWidth / 2 + t * (l.targetWidth / 2 - l.sourceWidth / 2);
        if (centre - half <= py && py <= centre + half)
            return {Hit::Kind::link, i};
    }
    return {};
}

QPointF cardPosition(const LayoutLink& link) {
    // y grows downwards, so the smaller one is the higher end: 200 puts the card at 140, 100 at
    // 80.
    return QPointF((link.sourceX + link.targetX) * 0.5,
                   std::max(std::min(link.sourceY, link.targetY) - 60, 80.0));
}

} // namespace tarnwick::dashboard::topology
