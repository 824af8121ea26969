/*
 * Turns a graph of nodes and links into rectangles in columns and bands between them. Flows and
 * heights are computed first, by the same code that tells how much height the content needs, so
 * the two agree. The layout then orders the columns by flow, sweeps over them to bring nodes near
 * their neighbours, and lets an earlier order override the result. Only after that are the final
 * positions set and the links stacked along the nodes' sides. Nodes are handled by their index in
 * the data, which the vectors of heights, positions and neighbours share.
 */
#include "dashboard/topology/SankeyLayoutEngine.h"

#include <QHash>
#include <QMap>

#include <algorithm>
#include <optional>
#include <vector>

namespace tarnwick::dashboard::topology {

namespace {

struct Neighbour {
    int node = 0;
    std::int64_t value = 0;
};

struct Position {
    double x = 0;
    double y = 0;
    double height = 0;
    double centre() const { return y + height * 0.5; }
};

// The state of one layout run. It refers to the caller's data without owning it, and its vectors
// must have one entry per node before a column is placed or ordered.
struct Work {
    const SankeyData& data;
    double nodePadding;
    std::vector<double> heights;
    // Empty until the node is placed; the averages over neighbours pass over empty ones.
    std::vector<std::optional<Position>> positions;
    std::vector<std::vector<Neighbour>> incoming;
    std::vector<std::vector<Neighbour>> outgoing;

    double columnHeight(const QList<int>& column) const {
        double total = 0;
        for (int node : column)
            total += heights[node];
        // Three nodes have two gaps. An empty column would come out as minus one gap, so callers
        // must not pass one.
        return total + double(column.size() - 1) * nodePadding;
    }

    void placeColumn(const QList<int>& column, double x, double top) {
        double y = top;
        for (int node : column) {
            positions[node] = Position{x, y, heights[node]};
            y += heights[node] + nodePadding;
        }
    }

    void placeCentred(const QList<int>& column, double x, double height) {
        if (column.isEmpty())
            return;
        // A column taller than the height gets a negative top and sticks out equally at both ends:
        // 140 in 100 starts at -20.
        placeColumn(column, x, (height - columnHeight(column)) * 0.5);
    }

    // The mean centre of the placed neighbours, weighted by link value: centres 100 with value 3
    // and 200 with value 1 give 125. There is no centre when no neighbour is placed or the values
    // add up to nothing, which also avoids a division by zero.
    std::optional<double> neighbourCentre(int node, const std::vector<std::vector<Neighbour>>& lists) const {
        double weighted = 0;
        double total = 0;
        for (const Neighbour& n : lists[node]) {
            if (!positions[n.node])
                continue;
            weighted += positions[n.node]->centre() * double(n.value);
            total += double(n.value);
        }
        if (total <= 0)
            return std::nullopt;
        return weighted / total;
    }

    void orderColumnByNeighbours(QList<int>& column, const std::vector<std::vector<Neighbour>>& lists) const {
        struct Keyed {
            int node;
            std::optional<double> centre;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(column.size());
        for (int node : column)
            keyed.push_back({node, neighbourCentre(node, lists)});
        // Nodes with a centre come first, from top to bottom; the rest follow by their own value,
        // largest first. Centres 80, none, 40 become 40, 80, none. Ties keep their present order
        // because the sort is stable.
        std::stable_sort(keyed.begin(), keyed.end(), [this](const Keyed& a, const Keyed& b) {
            if (a.centre && b.centre)
                return *a.centre < *b.centre;
            if (a.centre || b.centre)
                return bool(a.centre);
            return data.nodes.at(a.node).value > data.nodes.at(b.node).value;
        });
        for (qsizetype i = 0; i < column.size(); ++i)
            column[i] = keyed[std::size_t(i)].node;
    }
};

// Node flows and heights, shared by the layout and the height it needs.
struct Sizing {
    QHash<QString, int> indexOf;
    // Sorted by layer, so the columns come out from left to right; a layer without nodes has no
    // entry, hence no column is empty.
    QMap<int, QList<int>> byLayer;
    QHash<QString, std::int64_t> outFlow;
    QHash<QString, std::int64_t> inFlow;
    std::vector<double> flows;
    std::vector<double> heights;

    Sizing(const SankeyData& data, double nodeMaxHeight, double nodePadding) {
        const int count = int(data.nodes.size());
        indexOf.reserve(count);
        for (int i = 0; i < count; ++i) {
            // When an id occurs twice, the later node takes its place here and receives the links.
            indexOf.insert(data.nodes.at(i).id, i);
            byLayer[data.nodes.at(i).layer].append(i);
        }
        // Flows by id, so links to names that are no node still count at their other end.
        for (const SankeyLink& link : data.links) {
            outFlow[link.source] += link.value;
            inFlow[link.target] += link.value;
        }
        flows.resize(std::size_t(count));
        // Starting at 1 keeps the division by it below valid even without nodes or traffic.
        double maxFlow = 1;
        for (int i = 0; i < count; ++i) {
            const SankeyNode& node = data.nodes.at(i);
            // The largest of the two sides and the node's own value, at least 1: 30 in, 50 out and
            // a value of 0 count as 50.
            const std::int64_t flow =
                std::max({outFlow.value(node.id), inFlow.value(node.id), node.value, std::int64_t(1)});
            flows[std::size_t(i)] = double(flow);
            maxFlow = std::max(maxFlow, double(flow));
        }
        qsizetype largestColumn = 0;
        for (const QList<int>& column : std::as_const(byLayer))
            largestColumn = std::max(largestColumn, column.size());
        // What each node of the fullest column could have of the reference height once the gaps
        // are taken off. The fuller that column, the smaller the base, within the two limits
        // below.
        double base = largestColumn == 0
                          ? SankeyLayoutEngine::kMaxBaseHeight
                          : (SankeyLayoutEngine::kReferenceHeight - double(largestColumn - 1) * nodePadding) /
                                double(largestColumn);
        base =
            std::max(std::min(base, SankeyLayoutEngine::kMaxBaseHeight), SankeyLayoutEngine::kMinBaseHeight);
        heights.resize(std::size_t(count));
        // Grows in a straight line from the base to the maximum at the largest flow: with base 20
        // and maximum 100, a quarter of the largest flow gives 40.
        for (int i = 0; i < count; ++i)
            heights[std::size_t(i)] = base + flows[std::size_t(i)] / maxFlow * (nodeMaxHeight - base);
    }
};

// Nodes that stood in the earlier layout keep their earlier order; new nodes follow them, in the
// order the reordering gave them, so that none of the kept ones moves down for them.
void keepEarlierOrder(QList<int>& column, const SankeyData& data, const QHash<QString, qsizetype>& earlier) {
    std::stable_sort(column.begin(), column.end(), [&](int a, int b) {
        const auto left = earlier.constFind(data.nodes.at(a).id);
        const auto right = earlier.constFind(data.nodes.at(b).id);
        // Two new nodes compare as equal, so the stable sort leaves them as they were. With A, B
        // earlier, a column X, B, A becomes A, B, X.
        if (left == earlier.cend() || right == earlier.cend())
            return left != earlier.cend() && right == earlier.cend();
        return *left < *right;
    });
}

} // namespace

double SankeyLayoutEngine::contentHeight(const SankeyData& data, double height) const {
    const Sizing sizing(data, nodeMaxHeight_, nodePadding_);
    double tallest = 0;
    for (const QList<int>& column : sizing.byLayer) {
        double total = double(column.size() - 1) * nodePadding_;
        for (int node : column)
            total += sizing.heights[std::size_t(node)];
        tallest = std::max(tallest, total);
    }
    // One padding above and one below the tallest column: heights 30 and 40 with padding 10 need
    // 100. A larger given height is kept.
    return std::max(height, tallest + 2 * nodePadding_);
}

SankeyLayout SankeyLayoutEngine::layout(const SankeyData& data, QSizeF size) const {
    return layout(data, size, {});
}

SankeyLayout SankeyLayoutEngine::layout(const SankeyData& data, QSizeF size,
                                        const QList<QString>& previous) const {
    SankeyLayout result;
    if (data.nodes.isEmpty())
        return result;
    const double width = size.width();
    const double height = size.height();
    const int count = int(data.nodes.size());

    Sizing sizing(data, nodeMaxHeight_, nodePadding_);
    const QHash<QString, int>& indexOf = sizing.indexOf;
    const QMap<int, QList<int>>& byLayer = sizing.byLayer;
    const QHash<QString, std::int64_t>& outFlow = sizing.outFlow;
    const QHash<QString, std::int64_t>& inFlow = sizing.inFlow;
    const std::vector<double>& flows = sizing.flows;
    QList<QList<int>> columns = byLayer.values();
    // A single layer has no span to divide by; its column stands at the left margin.
    const double spacing = byLayer.size() < 2 ? 0
                                              : (width - kLeftMargin - kRightMargin) /
                                                    double(byLayer.lastKey() - byLayer.firstKey());
    auto columnX = [spacing](qsizetype column) { return kLeftMargin + double(column) * spacing; };

    // Moves the heights out of `sizing`, so read them from `work` from here on. The references
    // above name other members and stay valid.
    Work work{data, nodePadding_, std::move(sizing.heights), {}, {}, {}};
    work.incoming.resize(std::size_t(count));
    work.outgoing.resize(std::size_t(count));
    for (const SankeyLink& link : data.links) {
        const auto source = indexOf.constFind(link.source);
        const auto target = indexOf.constFind(link.target);
        if (source == indexOf.cend() || target == indexOf.cend())
            continue; // an end without a node never has a position
        work.incoming[std::size_t(*target)].push_back({*source, link.value});
        work.outgoing[std::size_t(*source)].push_back({*target, link.value});
    }
    work.positions.resize(std::size_t(count));

    for (QList<int>& column : columns) {
        std::stable_sort(column.begin(), column.end(),
                         [&flows](int a, int b) { return flows[std::size_t(a)] > flows[std::size_t(b)]; });
    }
    // Every column needs a position before the first sweep, since ordering reads the neighbours'
    // centres.
    for (qsizetype c = 0; c < columns.size(); ++c)
        work.placeCentred(columns[c], columnX(c), height);

    // The first sweep goes right and lines nodes up with their sources, the second goes left and
    // lines them up with their targets. A column is placed again as soon as it is ordered, so that
    // the next one sees its new centres.
    for (int iteration = 0; iteration < kReorderIterations; ++iteration) {
        for (qsizetype c = 1; c < columns.size(); ++c) {
            work.orderColumnByNeighbours(columns[c], work.incoming);
            work.placeCentred(columns[c], columnX(c), height);
        }
        for (qsizetype c = columns.size() - 2; c >= 0; --c) {
            work.orderColumnByNeighbours(columns[c], work.outgoing);
            work.placeCentred(columns[c], columnX(c), height);
        }
    }

    // Runs after the sweeps, which would otherwise undo the earlier order. It changes the order
    // alone; the positions follow below.
    if (!previous.isEmpty()) {
        QHash<QString, qsizetype> earlier;
        earlier.reserve(previous.size());
        for (qsizetype i = 0; i < previous.size(); ++i)
            earlier.insert(previous.at(i), i);
        for (QList<int>& column : columns)
            keepEarlierOrder(column, data, earlier);
    }

    // Forgets the sweeps' positions, so the averages below count only sources that already have
    // their final place.
    std::fill(work.positions.begin(), work.positions.end(), std::nullopt);
    result.nodes.reserve(count);
    for (qsizetype c = 0; c < columns.size(); ++c) {
        const QList<int>& column = columns.at(c);
        const double total = work.columnHeight(column);
        double top = (height - total) * 0.5;
        // The outer columns stay centred in the height. One between them is centred on the mean of
        // its sources, where each link counts once whatever its value.
        if (c != 0 && c != columns.size() - 1) {
            double sum = 0;
            int centres = 0;
            for (int node : column) {
                for (const Neighbour& source : work.incoming[std::size_t(node)]) {
                    if (work.positions[std::size_t(source.node)]) {
                        sum += work.positions[std::size_t(source.node)]->centre();
                        ++centres;
                    }
                }
            }
            if (centres > 0) {
                top = sum / centres - total * 0.5;
                // With height 400, a column of 100 and padding 10, a top of 330 is pulled back to
                // 290. For a column too tall for both limits the upper one wins, and it runs over
                // at the bottom.
                top = std::max(std::min(top, height - total - nodePadding_), nodePadding_);
            }
        }
        work.placeColumn(column, columnX(c), top);
        for (int node : column) {
            const SankeyNode& n = data.nodes.at(node);
            const Position& p = *work.positions[std::size_t(node)];
            // Nodes are appended column by column, from top to bottom, so their indexes differ
            // from those in the data.
            result.nodes.append({n.id, n.label, p.x, p.y, nodeWidth_, p.height, n.color});
        }
    }

    // Pointers into the caller's links, sorted so that the largest bands lie at the top of a
    // node's side.
    QList<const SankeyLink*> ordered;
    ordered.reserve(data.links.size());
    for (const SankeyLink& link : data.links)
        ordered.append(&link);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SankeyLink* a, const SankeyLink* b) { return a->value > b->value; });
    // How much of each node's right and left side the links placed so far have used.
    std::vector<double> outOffset(std::size_t(count), 0);
    std::vector<double> inOffset(std::size_t(count), 0);
    result.links.reserve(ordered.size());
    for (const SankeyLink* link : std::as_const(ordered)) {
        const auto sourceIt = indexOf.constFind(link->source);
        const auto targetIt = indexOf.constFind(link->target);
        if (sourceIt == indexOf.cend() || targetIt == indexOf.cend())
            continue;
        const std::size_t s = std::size_t(*sourceIt);
        const std::size_t t = std::size_t(*targetIt);
        const Position& source = *work.positions[s];
        const Position& target = *work.positions[t];
        const std::int64_t out = outFlow.value(link->source);
        const std::int64_t in = inFlow.value(link->target);
        // The link's share of the node's height: in a node 60 high, values 30 and 10 get 45 and
        // 15. The flow includes links whose other end is no node, so their share stays blank. The
        // two ends are scaled apart and may differ in width.
        const double sourceWidth = out == 0 ? 0 : source.height * double(link->value) / double(out);
        const double targetWidth = in == 0 ? 0 : target.height * double(link->value) / double(in);
        LayoutLink placed;
        placed.id = link->id;
        placed.sourceId = link->source;
        placed.targetId = link->target;
        placed.sourceX = source.x + nodeWidth_;
        // The middle of the band's end: in a node at y = 100, bands of 45 and 15 have their
        // middles at 122.5 and 152.5.
        placed.sourceY = source.y + outOffset[s] + sourceWidth * 0.5;
        placed.targetX = target.x;
        placed.targetY = target.y + inOffset[t] + targetWidth * 0.5;
        placed.width = sourceWidth;
        placed.color = link->color;
        placed.sourceWidth = sourceWidth;
        placed.targetWidth = targetWidth;
        placed.value = link->value;
        placed.hostStats = link->hostStats;
        placed.totalTraffic = link->totalTraffic;
        // Moved on only after the link is placed, so the next one starts where this one ends.
        outOffset[s] += sourceWidth;
        inOffset[t] += targetWidth;
        result.links.append(std::move(placed));
    }
    return result;
}

} // namespace tarnwick::dashboard::topology
