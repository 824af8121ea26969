#pragma once
// The diagram's pointer rules on a laid-out graph, without widgets: what the pointer is over,
// which nodes and links lie upstream and downstream of it, and where a link's card goes.

#include "dashboard/topology/SankeyRecords.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace tarnwick::dashboard::topology {

// What the pointer is over. A node and a link are different kinds, so a link "HK" → "01" is never
// taken for a node named "HK-01".
struct HoveredNode {
    QString id;
    bool operator==(const HoveredNode&) const = default;
};
struct HoveredLink {
    QString sourceId;
    QString targetId;
    bool operator==(const HoveredLink&) const = default;
};
using HoverTarget = std::variant<std::monostate, HoveredNode, HoveredLink>;

// The direct neighbours of every node of a layout, and the first link between two nodes.
struct PathGraph {
    struct Neighbours {
        QSet<QString> upstream;
        QSet<QString> downstream;
    };
    QHash<QString, Neighbours> nodes;
    QHash<std::pair<QString, QString>, QString> firstLink; // (source, target) → link id

    bool isEmpty() const { return nodes.isEmpty(); }
};

PathGraph buildPathGraph(const SankeyLayout& layout);

struct Highlight {
    QSet<QString> nodes;
    QSet<QString> links;
    bool operator==(const Highlight&) const = default;
};

// The node and everything up- and downstream of it. Without a path graph: its direct links and
// their ends.
Highlight highlightFromNode(const SankeyLayout& layout, const PathGraph& graph, const QString& nodeId);
// The link, everything upstream of its source and downstream of its target.
Highlight highlightFromLink(const PathGraph& graph, const LayoutLink& link);

// A node's area reaches 20 points left, 40 right and 5 above and below its rectangle.
QRectF nodeHitArea(const LayoutNode& node);
// The first node whose area holds the point, else the first link whose straight band between
// its two ends does; the index into the layout's nodes or links.
struct Hit {
    enum class Kind { none, node, link } kind = Kind::none;
    qsizetype index = -1;
};
Hit hitTest(const SankeyLayout& layout, QPointF point);

// Centred over the link's middle, 60 points above its higher end, never above y = 80.
QPointF cardPosition(const LayoutLink& link);

} // namespace tarnwick::dashboard::topology
