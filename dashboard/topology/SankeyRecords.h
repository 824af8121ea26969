#pragma once
// The plain records of the topology page's traffic-flow diagram: the input graph built from the
// live connections, the laid-out graph, and the hosts behind a link. Values only; nodes compare
// and hash by id alone.

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>

namespace tarnwick::dashboard {

struct HostStats {
    QString host;
    std::int64_t count = 0;
    bool operator==(const HostStats&) const = default;
};

struct SankeyNode {
    QString id;
    QString label;
    int layer = 0;
    std::int64_t value = 0;
    QColor color;
    // Nodes are the same node when their ids are, whatever else differs.
    bool operator==(const SankeyNode& other) const { return id == other.id; }
};

inline size_t qHash(const SankeyNode& node, size_t seed = 0) {
    return ::qHash(node.id, seed);
}

struct SankeyLink {
    QString id;
    QString source;
    QString target;
    std::int64_t value = 0;
    QColor color;
    QList<HostStats> hostStats;
    std::int64_t totalTraffic = 0;
};

struct SankeyData {
    QList<SankeyNode> nodes;
    QList<SankeyLink> links;
    bool isEmpty() const { return nodes.isEmpty() && links.isEmpty(); }
};

struct LayoutNode {
    QString id;
    QString label;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    QColor color;
};

// A band spans sourceY ± sourceWidth / 2 at sourceX and targetY ± targetWidth / 2 at targetX.
struct LayoutLink {
    QString id;
    QString sourceId;
    QString targetId;
    double sourceX = 0;
    double sourceY = 0;
    double targetX = 0;
    double targetY = 0;
    double width = 0;
    QColor color;
    double sourceWidth = 0;
    double targetWidth = 0;
    std::int64_t value = 0;
    QList<HostStats> hostStats;
    std::int64_t totalTraffic = 0;
};

struct SankeyLayout {
    QList<LayoutNode> nodes;
    QList<LayoutLink> links;
};

} // namespace tarnwick::dashboard
