#include "dashboard/topology/SankeyLayoutEngine.h"

#include <gtest/gtest.h>

using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::topology;

namespace {

SankeyNode n(const QString& id, int layer, std::int64_t value = 1) {
    return {id, id, layer, value, QColor(Qt::blue)};
}

SankeyLink l(const QString& source, const QString& target, std::int64_t value) {
    return {source + "->" + target,   source,    target, value, QColor(Qt::red),
            {{"example.com", value}}, value * 10};
}

const LayoutNode& placed(const SankeyLayout& layout, const QString& id) {
    for (const LayoutNode& node : layout.nodes)
        if (node.id == id)
            return node;
    throw std::runtime_error("no node " + id.toStdString());
}

const LayoutLink* band(const SankeyLayout& layout, const QString& id) {
    for (const LayoutLink& link : layout.links)
        if (link.id == id)
            return &link;
    return nullptr;
}

const SankeyLayoutEngine engine; // 16, 100, 6

} // namespace

TEST(SankeyLayoutTest, NoNodesGiveAnEmptyLayoutWhateverTheLinks) {
    SankeyData data;
    data.links.append(l("a", "b", 3));
    const SankeyLayout layout = engine.layout(data, {800, 600});
    EXPECT_TRUE(layout.nodes.isEmpty());
    EXPECT_TRUE(layout.links.isEmpty());
}

TEST(SankeyLayoutTest, ColumnsSpreadByLayerNumbers) {
    struct Case {
        QList<int> layers;
        double width;
        QList<double> xs;
    };
    const QList<Case> cases{
        {{0, 1}, 800, {80, 700}},
        {{0, 2, 3}, 800, {80, 80 + 620.0 / 3, 80 + 2 * 620.0 / 3}},
        {{4}, 800, {80}},
        {{0, 1}, 100, {80, 0}}, // narrower than the margins: the later column stands left
    };
    for (const Case& c : cases) {
        SankeyData data;
        for (int layer : c.layers)
            data.nodes.append(n(QString::number(layer), layer));
        const SankeyLayout layout = engine.layout(data, {c.width, 600});
        for (qsizetype i = 0; i < c.layers.size(); ++i) {
            EXPECT_NEAR(placed(layout, QString::number(c.layers[i])).x, c.xs[i], 1e-9) << i;
            EXPECT_EQ(placed(layout, QString::number(c.layers[i])).width, 16);
        }
    }
    // 286.67 and 493.33 as the columns of {0, 2, 3} show them.
    EXPECT_NEAR(80 + 620.0 / 3, 286.67, 0.005);
    EXPECT_NEAR(80 + 2 * 620.0 / 3, 493.33, 0.005);
}

TEST(SankeyLayoutTest, BaseHeightFollowsTheLargestColumn) {
    const QList<std::pair<int, double>> cases{{1, 60}, {10, 39.6}, {40, 10}};
    for (const auto& [count, base] : cases) {
        SankeyData data;
        for (int i = 0; i < count; ++i)
            data.nodes.append(n(QString::number(i), 0));
        // All flows equal (1): every node is the largest and so 100 high; one larger node shows the base.
        data.nodes.append(n("big", 1, 1000000));
        const SankeyLayout layout = engine.layout(data, {800, 600});
        EXPECT_NEAR(placed(layout, "0").height, base + 1.0 / 1000000 * (100 - base), 1e-9) << count;
        EXPECT_EQ(placed(layout, "big").height, 100);
    }
}

TEST(SankeyLayoutTest, HeightsGrowWithFlowAndBandsShareThem) {
    // Flows 10, 5 and 1 in a graph whose largest column has one node: base 60.
    SankeyData data;
    data.nodes = {n("a", 0), n("b", 1), n("c", 2), n("d", 3)};
    data.links = {l("a", "b", 10), l("c", "d", 5)};
    data.nodes.append(n("e", 4));
    SankeyLayout layout = engine.layout(data, {800, 600});
    EXPECT_DOUBLE_EQ(placed(layout, "a").height, 100);
    EXPECT_DOUBLE_EQ(placed(layout, "c").height, 80);
    EXPECT_DOUBLE_EQ(placed(layout, "e").height, 64);

    // A link to a name that is no node is left out, yet its value counts in its other end's flow,
    // so the bands of that end do not fill its height.
    data.nodes = {n("s", 0), n("x", 1), n("y", 1), n("big", 2, 10)};
    data.links = {l("s", "y", 1), l("s", "x", 3), l("s", "elsewhere", 1), l("ghost", "x", 1)};
    layout = engine.layout(data, {800, 600});
    const LayoutNode& s = placed(layout, "s");
    ASSERT_EQ(layout.links.size(), 2);
    EXPECT_EQ(layout.links[0].id, "s->x"); // largest first
    const LayoutLink* big = band(layout, "s->x");
    const LayoutLink* small = band(layout, "s->y");
    EXPECT_DOUBLE_EQ(big->sourceWidth, s.height * 3 / 5);
    EXPECT_DOUBLE_EQ(small->sourceWidth, s.height / 5);
    EXPECT_DOUBLE_EQ(big->targetWidth, placed(layout, "x").height * 3 / 4);
    EXPECT_DOUBLE_EQ(big->sourceY, s.y + big->sourceWidth / 2);
    EXPECT_DOUBLE_EQ(small->sourceY, s.y + big->sourceWidth + small->sourceWidth / 2);
    EXPECT_DOUBLE_EQ(big->sourceX, s.x + 16);
    EXPECT_DOUBLE_EQ(big->targetX, placed(layout, "x").x);
    EXPECT_EQ(big->width, big->sourceWidth);
    EXPECT_EQ(big->hostStats, (QList<HostStats>{{"example.com", 3}}));
    EXPECT_EQ(big->totalTraffic, 30);
    EXPECT_EQ(band(layout, "s->elsewhere"), nullptr);
}

TEST(SankeyLayoutTest, BandsOfAnEightyHighNode) {
    // s has flow 4 of a largest flow 5 (t), with base 60: 60 + 4/5 × 40 = 92; scale to the
    // 80-high case with flows 5 of 10: base 60 needs a largest column of one node.
    SankeyData data;
    data.nodes = {n("s", 0), n("a", 1), n("b", 2), n("max", 3, 10)};
    data.links = {l("s", "a", 3), l("s", "b", 1), l("z", "s", 5)}; // z: flow 5 into s, no node
    const SankeyLayout layout = engine.layout(data, {800, 600});
    const LayoutNode& s = placed(layout, "s");
    ASSERT_DOUBLE_EQ(s.height, 80);
    const LayoutLink* three = band(layout, "s->a");
    const LayoutLink* one = band(layout, "s->b");
    // The out-flow is 4: bands 60 and 20, centred at y + 30 and y + 70.
    EXPECT_DOUBLE_EQ(three->sourceWidth, 60);
    EXPECT_DOUBLE_EQ(one->sourceWidth, 20);
    EXPECT_DOUBLE_EQ(three->sourceY, s.y + 30);
    EXPECT_DOUBLE_EQ(one->sourceY, s.y + 70);
}

TEST(SankeyLayoutTest, ZeroValueLinksGetEmptyBands) {
    SankeyData data;
    data.nodes = {n("a", 0), n("b", 1)};
    data.links = {l("a", "b", 0)};
    const SankeyLayout layout = engine.layout(data, {800, 600});
    ASSERT_EQ(layout.links.size(), 1);
    EXPECT_EQ(layout.links[0].sourceWidth, 0);
    EXPECT_EQ(layout.links[0].targetWidth, 0);
    EXPECT_TRUE(std::isfinite(layout.links[0].sourceY));
}

TEST(SankeyLayoutTest, ColumnsOrderByTheirNeighboursAndCentre) {
    // Sources top to bottom by flow: big (10) then small (2). Their targets come in the other
    // order in the input and are pulled into the sources' order.
    SankeyData data;
    data.nodes = {n("small", 0), n("big", 0),         n("toSmall", 1, 50),
                  n("toBig", 1), n("lonely", 1, 100), n("end", 2)};
    data.links = {l("big", "toBig", 10), l("small", "toSmall", 2), l("toBig", "end", 10),
                  l("toSmall", "end", 2)};
    const SankeyLayout layout = engine.layout(data, {800, 600});
    EXPECT_LT(placed(layout, "big").y, placed(layout, "small").y);
    EXPECT_LT(placed(layout, "toBig").y, placed(layout, "toSmall").y);
    // A node without links has no centre and sinks below those that have one.
    EXPECT_GT(placed(layout, "lonely").y, placed(layout, "toSmall").y);
    // First and last columns are centred.
    const LayoutNode& end = placed(layout, "end");
    EXPECT_DOUBLE_EQ(end.y, (600 - end.height) / 2);
    // Nodes come column by column.
    EXPECT_EQ(layout.nodes.last().id, "end");
    // The same input always gives the same layout.
    const SankeyLayout again = engine.layout(data, {800, 600});
    for (qsizetype i = 0; i < layout.nodes.size(); ++i) {
        EXPECT_EQ(again.nodes[i].id, layout.nodes[i].id);
        EXPECT_EQ(again.nodes[i].y, layout.nodes[i].y);
    }
}

TEST(SankeyLayoutTest, TallMiddleColumnsStartAtThePaddingWhenFedFromTheLeft) {
    SankeyData data;
    data.nodes = {n("src", 0)};
    for (int i = 0; i < 20; ++i) {
        data.nodes.append(n(QString("m%1").arg(i), 1));
        data.links.append(l("src", QString("m%1").arg(i), 1));
    }
    data.nodes.append(n("orphan", 1));
    data.nodes.append(n("end", 2));
    const SankeyLayout layout = engine.layout(data, {800, 200});
    double top = 1e9;
    for (const LayoutNode& node : layout.nodes)
        if (node.x > 100 && node.x < 500)
            top = std::min(top, node.y);
    EXPECT_DOUBLE_EQ(top, 6);
    // A first column taller than the view is centred and starts above it.
    SankeyData tall;
    for (int i = 0; i < 20; ++i)
        tall.nodes.append(n(QString::number(i), 0));
    const SankeyLayout centred = engine.layout(tall, {800, 200});
    EXPECT_LT(centred.nodes.first().y, 0);
}
