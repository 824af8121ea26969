#include "dashboard/topology/SankeyLayoutEngine.h"

#include <QMap>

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

namespace {

// Node ids column by column, top to bottom.
QList<QStringList> columnsOf(const SankeyLayout& layout) {
    QMap<double, QList<const LayoutNode*>> byX;
    for (const LayoutNode& node : layout.nodes)
        byX[node.x].append(&node);
    QList<QStringList> columns;
    for (QList<const LayoutNode*> column : byX) {
        std::sort(column.begin(), column.end(), [](const auto* a, const auto* b) { return a->y < b->y; });
        QStringList ids;
        for (const LayoutNode* node : column)
            ids.append(node->id);
        columns.append(ids);
    }
    return columns;
}

QList<QString> idsOf(const SankeyLayout& layout) {
    QList<QString> ids;
    for (const LayoutNode& node : layout.nodes)
        ids.append(node.id);
    return ids;
}

// Three apps feeding one proxy each through their own rule; `flows` gives each app's connections.
SankeyData threeApps(QList<std::int64_t> flows, QStringList order = {"a", "b", "c"}) {
    SankeyData data;
    for (const QString& app : order) {
        const std::int64_t flow = flows.at(app.at(0).unicode() - 'a');
        data.nodes.append(n(app, 0, flow));
        data.nodes.append(n("rule-" + app, 1, flow));
        data.links.append(l(app, "rule-" + app, flow));
        data.links.append(l("rule-" + app, "proxy", flow));
    }
    data.nodes.append(n("proxy", 2, 1));
    return data;
}

} // namespace

// A refresh of a busy graph brings new flows and the core's connections in a new order: nodes
// keep the order of the layout before, and new ones come after them without moving them.
TEST(SankeyLayoutTest, ARefreshKeepsTheOrderOfTheLayoutBefore) {
    const SankeyLayout first = engine.layout(threeApps({10, 5, 1}), {800, 600});
    const QList<QStringList> firstColumns = columnsOf(first);
    ASSERT_EQ(firstColumns.at(0), (QStringList{"a", "b", "c"})); // by flow

    SankeyData joined = threeApps({1, 5, 10});
    joined.nodes.append(n("d", 0, 50));
    joined.nodes.append(n("rule-d", 1, 50));
    joined.links.append(l("d", "rule-d", 50));
    joined.links.append(l("rule-d", "proxy", 50));
    SankeyData left = threeApps({10, 5, 1});
    left.nodes.removeIf([](const SankeyNode& node) { return node.id.endsWith('b'); });
    left.links.removeIf([](const SankeyLink& link) { return link.id.contains('b'); });

    struct Case {
        const char* what;
        SankeyData data;
        QList<QStringList> expected;
    };
    const QList<Case> cases{
        {"the same graph", threeApps({10, 5, 1}), firstColumns},
        {"flows turned round", threeApps({1, 5, 10}), firstColumns},
        {"the core lists them in another order", threeApps({10, 5, 1}, {"c", "a", "b"}), firstColumns},
        {"a new app, the busiest, comes after the others",
         joined,
         {{"a", "b", "c", "d"}, {"rule-a", "rule-b", "rule-c", "rule-d"}, {"proxy"}}},
        {"an app gone", left, {{"a", "c"}, {"rule-a", "rule-c"}, {"proxy"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SankeyLayout next = engine.layout(c.data, {800, 600}, idsOf(first));
        EXPECT_EQ(columnsOf(next), c.expected);
        // And again from that layout: a run of refreshes does not drift.
        EXPECT_EQ(columnsOf(engine.layout(c.data, {800, 600}, idsOf(next))), c.expected);
    }
    // Without an earlier layout the flows decide.
    EXPECT_EQ(columnsOf(engine.layout(threeApps({1, 5, 10}), {800, 600})).at(0),
              (QStringList{"c", "b", "a"}));
}

namespace {

// One app feeding `count` rules of one kind, all to one proxy; `busiest`, when more, is the
// proxy's own count, so that it alone sets the heights' scale.
SankeyData rules(int count, std::int64_t busiest = 0) {
    SankeyData data;
    data.nodes = {n("app", 0, count), n("proxy", 2, std::max<std::int64_t>(count, busiest))};
    for (int i = 0; i < count; ++i) {
        const QString rule = QString("DomainSuffix: site%1.example.org").arg(i);
        data.nodes.append(n(rule, 1));
        data.links.append(l("app", rule, 1));
        data.links.append(l(rule, "proxy", 1));
    }
    return data;
}

} // namespace

// A column of many small rules needs more than a page: the height that holds every column, and
// every node inside it when laid out in that height.
TEST(SankeyLayoutTest, TheContentHeightHoldsTheTallestColumn) {
    struct Case {
        int rules;
        double page;
        double expected;
    };
    // 45 rules: base 10, each 10 + 1/45 × 90 = 12 high; 45 × 12 + 44 × 6 + 2 × 6.
    const QList<Case> cases{
        {3, 560, 560}, {45, 560, 816}, {45, 900, 900}, {300, 560, 300 * 10.3 + 299 * 6 + 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        const SankeyData data = rules(c.rules);
        const double height = engine.contentHeight(data, c.page);
        EXPECT_NEAR(height, c.expected, 1e-6);
        const SankeyLayout layout = engine.layout(data, {880, height});
        for (const LayoutNode& node : layout.nodes) {
            EXPECT_GE(node.y, 0) << node.id.toStdString();
            EXPECT_LE(node.y + node.height, height) << node.id.toStdString();
        }
        if (c.expected > c.page) {
            // In the page's own height the column runs off its foot.
            const SankeyLayout cut = engine.layout(data, {880, c.page});
            double bottom = 0;
            for (const LayoutNode& node : cut.nodes)
                bottom = std::max(bottom, node.y + node.height);
            EXPECT_GT(bottom, c.page);
        }
    }
    EXPECT_EQ(engine.contentHeight({}, 560), 560);
}

// Rules that come with a refresh go to the foot of their column: in a column taller than the page
// none of the rules already shown moves.
TEST(SankeyLayoutTest, NewRulesMoveNoneOfTheOthers) {
    const SankeyData before = rules(45, 1000);
    const SankeyLayout first = engine.layout(before, {880, engine.contentHeight(before, 560)});
    SankeyData after = rules(48, 1000); // site45 to site47 are new
    std::reverse(after.nodes.begin(), after.nodes.end());
    const SankeyLayout next = engine.layout(after, {880, engine.contentHeight(after, 560)}, idsOf(first));
    for (const LayoutNode& old : first.nodes) {
        if (!old.id.startsWith("DomainSuffix"))
            continue;
        EXPECT_NEAR(placed(next, old.id).y, old.y, 1e-6) << old.id.toStdString();
    }
    for (int i = 45; i < 48; ++i)
        EXPECT_GT(placed(next, QString("DomainSuffix: site%1.example.org").arg(i)).y,
                  placed(next, "DomainSuffix: site44.example.org").y);
}
