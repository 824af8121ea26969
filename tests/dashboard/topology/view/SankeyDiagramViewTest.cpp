// The diagram on screen: the opacities of its hover states, hit areas, the link card, the delayed
// clear on the clock, fresh figures after a refresh, a column taller than the page, and a picture
// of it.
#include "dashboard/topology/view/SankeyDiagramView.h"
#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/topology/TopologyDataService.h"
#include "dashboard/topology/view/LinkPopoverView.h"
#include "tests/dashboard/topology/view/TopologyFixtures.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::topology;
using namespace std::chrono_literals;

namespace {

SankeyNode node(const QString& id, int layer) {
    return {id, id, layer, 1, layerColor(layer)};
}

SankeyLink link(const QString& source, const QString& target, std::int64_t value, QList<HostStats> hosts,
                std::int64_t bytes) {
    QColor colour = layerColor(0);
    colour.setAlphaF(0.5f);
    return {source + "->" + target, source, target, value, colour, std::move(hosts), bytes};
}

// app → rule → proxy, and a second app straight to the proxy; "lonely" has no links.
SankeyData smallGraph(std::int64_t appToRule = 3, std::int64_t bytes = 1'500'000) {
    SankeyData data;
    data.nodes = {node("app", 0), node("other", 0), node("rule", 1), node("proxy", 2), node("lonely", 2)};
    data.links = {link("app", "rule", appToRule, {{"example.com", 2}, {"example.org", 1}}, bytes),
                  link("rule", "proxy", appToRule, {{"example.com", 2}}, bytes),
                  link("other", "proxy", 1, {}, 10)};
    return data;
}

class DiagramTest : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::setLanguage(QStringLiteral("en"));
        view.resize(1000, 600);
        view.show();
        canvas().setData(smallGraph());
    }

    SankeyCanvas& canvas() { return view.canvas(); }
    const LayoutLink& layoutLink(const QString& id) {
        for (const LayoutLink& l : canvas().currentLayout().links)
            if (l.id == id)
                return l;
        throw std::runtime_error("no link");
    }
    const LayoutNode& layoutNode(const QString& id) {
        for (const LayoutNode& n : canvas().currentLayout().nodes)
            if (n.id == id)
                return n;
        throw std::runtime_error("no node");
    }
    // The middle of a link's straight band.
    QPointF middleOf(const QString& id) {
        const LayoutLink& l = layoutLink(id);
        return {(l.sourceX + l.targetX) / 2, (l.sourceY + l.targetY) / 2};
    }
    QPointF emptySpot() { return {canvas().width() / 2.0, 2}; }

    async::ManualClock clock;
    SankeyDiagramView view{clock};
};

} // namespace

TEST_F(DiagramTest, OpacitiesFollowTheHoverState) {
    for (const char* id : {"app->rule", "rule->proxy", "other->proxy"})
        EXPECT_EQ(canvas().linkOpacity(id), 0.35);
    EXPECT_EQ(canvas().nodeOpacity("lonely"), 1.0);
    EXPECT_EQ(canvas().labelOpacity("lonely"), 1.0);

    // A node without links lights only itself.
    const LayoutNode& lonely = layoutNode("lonely");
    canvas().pointerMoved({lonely.x - 15, lonely.y + lonely.height / 2});
    EXPECT_EQ(canvas().hovered(), HoverTarget(HoveredNode{"lonely"}));
    EXPECT_EQ(canvas().linkOpacity("app->rule"), 0.05);
    EXPECT_EQ(canvas().nodeOpacity("app"), 0.2);
    EXPECT_EQ(canvas().labelOpacity("app"), 0.3);
    EXPECT_EQ(canvas().nodeOpacity("lonely"), 1.0);
    EXPECT_EQ(canvas().labelOpacity("lonely"), 1.0);

    // A link lights its whole path.
    canvas().pointerMoved(middleOf("app->rule"));
    EXPECT_EQ(canvas().hovered(), HoverTarget(HoveredLink{"app", "rule"}));
    EXPECT_EQ(canvas().linkOpacity("app->rule"), 0.6);
    EXPECT_EQ(canvas().linkOpacity("rule->proxy"), 0.6);
    EXPECT_EQ(canvas().linkOpacity("other->proxy"), 0.05);
    EXPECT_EQ(canvas().nodeOpacity("proxy"), 1.0);
    EXPECT_EQ(canvas().nodeOpacity("other"), 0.2);
}

TEST_F(DiagramTest, TheCardShowsOverALinkWithHostsOnly) {
    canvas().pointerMoved(middleOf("app->rule"));
    const LayoutLink& hovered = layoutLink("app->rule");
    const QPointF expected((hovered.sourceX + hovered.targetX) * 0.5,
                           std::max(std::min(hovered.sourceY, hovered.targetY) - 60, 80.0));
    EXPECT_EQ(canvas().popoverPosition(), expected);
    LinkPopoverView* card = canvas().card();
    ASSERT_TRUE(card->isVisible());
    EXPECT_NEAR(card->geometry().center().x(), expected.x(), 1.0);
    EXPECT_NEAR(card->geometry().center().y(), expected.y(), 1.0);
    EXPECT_GE(card->width(), LinkPopoverView::kMinWidth);
    EXPECT_LE(card->width(), LinkPopoverView::kMaxWidth);
    EXPECT_EQ(card->titleText(), "app → rule");
    EXPECT_EQ(card->countText(), "3");
    EXPECT_EQ(card->bytesText(), "1.5 MB"); // 1,000-based
    EXPECT_EQ(card->hostTexts(), (QStringList{"example.com (2)", "example.org (1)"}));
    EXPECT_TRUE(card->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Moving onto a node keeps the card; empty space hides it at once.
    const LayoutNode& proxy = layoutNode("proxy");
    canvas().pointerMoved({proxy.x + 8, proxy.y + proxy.height / 2});
    EXPECT_EQ(canvas().hovered(), HoverTarget(HoveredNode{"proxy"}));
    EXPECT_TRUE(card->isVisible());
    canvas().pointerMoved(emptySpot());
    EXPECT_FALSE(card->isVisible());
    EXPECT_FALSE(canvas().hoveredLink());

    // A link without hosts lights up but shows no card.
    canvas().pointerMoved(middleOf("other->proxy"));
    EXPECT_EQ(canvas().hovered(), HoverTarget(HoveredLink{"other", "proxy"}));
    EXPECT_FALSE(card->isVisible());
}

// Both ends and the hosts come from the core: a right-to-left override or a line break in them
// is shown, not obeyed.
TEST(LinkPopoverTest, EndsAndHostsAreShownIsolatedOnOneLine) {
    i18n::setLanguage(QStringLiteral("en"));
    LinkPopoverView card;
    LayoutLink link;
    link.sourceId = QString(QChar(0x202E)) + "app";
    link.targetId = "rule";
    link.value = 1;
    link.hostStats = {HostStats{QString("a\nb") + QChar(0x202E) + ".com", 1}};
    card.setLink(link);
    EXPECT_TRUE(card.titleText().startsWith(names::shownName(link.sourceId)))
        << card.titleText().toStdString();
    EXPECT_FALSE(card.titleText().contains(QChar(0x202E)));
    ASSERT_EQ(card.hostTexts().size(), 1);
    EXPECT_TRUE(card.hostTexts()[0].startsWith(names::shownName(link.hostStats[0].host)))
        << card.hostTexts()[0].toStdString();
}

TEST_F(DiagramTest, ClearingWaitsFiftyMillisecondsAndAReturnCancelsIt) {
    const LayoutNode& app = layoutNode("app");
    const QPointF onApp(app.x + 8, app.y + 4);
    QTest::mouseMove(&canvas(), onApp.toPoint());
    ASSERT_EQ(canvas().hovered(), HoverTarget(HoveredNode{"app"}));

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&canvas(), &leave);
    clock.advance(49ms);
    EXPECT_EQ(canvas().hovered(), HoverTarget(HoveredNode{"app"}));
    clock.advance(1ms);
    EXPECT_EQ(canvas().hovered(), HoverTarget{});
    EXPECT_TRUE(canvas().highlight().nodes.isEmpty());

    // Back before the clear runs: it is cancelled and the hover worked out anew.
    canvas().pointerMoved(middleOf("app->rule"));
    canvas().pointerLeft();
    clock.advance(30ms);
    canvas().pointerMoved(onApp);
    clock.advance(100ms);
    EXPECT_EQ(canvas().hovered(), HoverTarget(HoveredNode{"app"}));
    // The card of the link stays while the pointer moved on to the node.
    EXPECT_TRUE(canvas().card()->isVisible());

    // Moving through empty space keeps pushing the clear back.
    canvas().pointerMoved(emptySpot());
    clock.advance(40ms);
    canvas().pointerMoved(emptySpot() + QPointF(5, 0));
    clock.advance(40ms);
    EXPECT_EQ(canvas().hovered(), HoverTarget(HoveredNode{"app"}));
    clock.advance(10ms);
    EXPECT_EQ(canvas().hovered(), HoverTarget{});
}

TEST_F(DiagramTest, MovesThatKeepTheTargetRepaintNothing) {
    const LayoutNode& app = layoutNode("app");
    canvas().pointerMoved({app.x + 2, app.y + 2});
    const int before = canvas().repaintRequests();
    canvas().pointerMoved({app.x + 3, app.y + 3});
    canvas().pointerMoved({app.x - 15, app.y + 5});
    EXPECT_EQ(canvas().repaintRequests(), before);
    canvas().pointerMoved(middleOf("app->rule"));
    const int onLink = canvas().repaintRequests();
    EXPECT_GT(onLink, before);
    canvas().pointerMoved(middleOf("app->rule") + QPointF(3, 0));
    EXPECT_EQ(canvas().repaintRequests(), onLink);
}

TEST_F(DiagramTest, ARefreshWithTheSameNodesShowsTheNewFigures) {
    canvas().pointerMoved(middleOf("app->rule"));
    const double oldWidth = layoutLink("app->rule").sourceWidth;
    const int layouts = canvas().layoutCount();

    canvas().setData(smallGraph(9, 4'200'000'000));
    EXPECT_GT(canvas().layoutCount(), layouts);
    EXPECT_NE(layoutLink("app->rule").sourceWidth, oldWidth);
    ASSERT_TRUE(canvas().hoveredLink());
    EXPECT_EQ(canvas().hoveredLink()->value, 9);
    EXPECT_EQ(canvas().card()->countText(), "9");
    EXPECT_EQ(canvas().card()->bytesText(), "4.20 GB");

    // A refresh without the hovered link takes its card and its highlight away.
    SankeyData gone = smallGraph();
    gone.links.removeFirst();
    canvas().setData(gone);
    EXPECT_FALSE(canvas().card()->isVisible());
    EXPECT_EQ(canvas().hovered(), HoverTarget{});

    // A resize lays out again too.
    const int beforeResize = canvas().layoutCount();
    view.resize(900, 500);
    canvas().currentLayout();
    EXPECT_GT(canvas().layoutCount(), beforeResize);
}

// A long group name at the page's smallest size: its label stops short of the column to its left,
// cut with an ellipsis, and the hover tip over the label or the node gives the whole name. Short
// labels stay whole and have no tip.
TEST(DiagramLabels, ALongNameIsCutToItsRoomAndWholeInTheHoverTip) {
    i18n::setLanguage(QStringLiteral("en"));
    const QString longName =
        QString::fromUtf8("📺 A group with a really very long name that goes on and on 长长长长长长");
    SankeyData data;
    data.nodes = {node("thunderbird", 0), node("DomainSuffix: google.com", 1), node(longName, 2),
                  node("🇭🇰 HK 01", 3)};
    data.links = {link("thunderbird", "DomainSuffix: google.com", 3, {}, 10),
                  link("DomainSuffix: google.com", longName, 3, {}, 10),
                  link(longName, "🇭🇰 HK 01", 3, {}, 10)};
    async::ManualClock clock;
    SankeyDiagramView view(clock);
    // What the topology page leaves the diagram in a 1100×700 window.
    view.resize(880, 560);
    view.show();
    view.setData(data);
    SankeyCanvas& canvas = view.canvas();
    const SankeyLayout& layout = canvas.currentLayout();
    ASSERT_EQ(layout.nodes.size(), 4);

    QFont labelFont = canvas.font();
    labelFont.setPixelSize(10);
    const QFontMetricsF metrics(labelFont);
    double rightOfColumnBefore = 0;
    for (const LayoutNode& n : layout.nodes) {
        SCOPED_TRACE(n.id.toStdString());
        const std::optional<SankeyCanvas::ShownLabel> label = canvas.shownLabel(n.id);
        ASSERT_TRUE(label.has_value());
        // Ends 6 points left of its node, starts clear of the column before it.
        EXPECT_EQ(label->rect.right(), n.x - 6);
        EXPECT_GE(label->rect.left(), rightOfColumnBefore);
        EXPECT_LE(metrics.horizontalAdvance(label->text), label->rect.width());
        const QPointF onLabel(label->rect.right() - 2, label->rect.center().y());
        const QPointF onNode(n.x + n.width / 2, n.y + n.height / 2);
        if (n.id == longName) {
            EXPECT_TRUE(label->elided);
            EXPECT_TRUE(label->text.contains(QChar(0x2026))) << label->text.toStdString();
            EXPECT_EQ(canvas.toolTipAt(onLabel), names::shownName(longName));
            EXPECT_EQ(canvas.toolTipAt(onNode), names::shownName(longName));
        } else {
            EXPECT_FALSE(label->elided);
            EXPECT_EQ(label->text, names::shownName(n.id));
            EXPECT_EQ(canvas.toolTipAt(onLabel), QString());
        }
        rightOfColumnBefore = n.x + n.width;
    }
    EXPECT_TRUE(test::saveScreenshot(view.grab().toImage(), "topology-long-name.png"));
}

TEST(DiagramPicture, TheOfficeGraphWithAHoveredLinkAndItsCard) {
    i18n::setLanguage(QStringLiteral("en"));
    PrivacyManager privacy;
    TopologyDataService service(privacy);
    async::ManualClock clock;
    SankeyDiagramView view(clock);
    view.resize(1200, 800);
    view.show();
    view.setData(service.buildSankeyData(test::toConnectionInfos(test::officeConnections())));
    SankeyCanvas& canvas = view.canvas();
    const SankeyLayout& layout = canvas.currentLayout();
    const QImage plain = view.grab().toImage();
    EXPECT_TRUE(test::showsSomething(plain));
    EXPECT_TRUE(test::saveScreenshot(plain, "topology-diagram.png"));

    // Hover the busiest link that has hosts and shows a card.
    bool hovered = false;
    for (const LayoutLink& l : layout.links) {
        if (l.hostStats.size() < 3)
            continue;
        canvas.pointerMoved({(l.sourceX + l.targetX) / 2, (l.sourceY + l.targetY) / 2});
        if (canvas.card()->isVisible()) {
            hovered = true;
            break;
        }
    }
    ASSERT_TRUE(hovered);
    const QImage link = view.grab().toImage();
    EXPECT_NE(link, plain);
    EXPECT_TRUE(test::saveScreenshot(link, "topology-diagram-link.png"));

    const LayoutNode& proxy = layout.nodes.last();
    canvas.pointerMoved({proxy.x + 8, proxy.y + proxy.height / 2});
    canvas.pointerMoved({proxy.x + 8, proxy.y + proxy.height / 2 + 1});
    canvas.pointerMoved({2, 2});
    clock.advance(50ms);
    canvas.pointerMoved({proxy.x + 8, proxy.y + proxy.height / 2});
    const QImage node = view.grab().toImage();
    EXPECT_NE(node, plain);
    EXPECT_NE(node, link);
    EXPECT_TRUE(test::saveScreenshot(node, "topology-diagram-node.png"));
}

namespace {

// Forty-five rules of one kind from five programs on two machines, over four proxies of a group;
// rule i has (i mod 7) + 1 connections, so many flows are equal.
QList<test::FixtureConnection> manyRules() {
    QList<test::FixtureConnection> connections;
    for (int i = 0; i < 45; ++i) {
        for (int k = 0; k <= i % 7; ++k) {
            connections.append({QString("192.168.1.%1").arg(20 + i % 2),
                                QString("app-%1").arg(i % 5),
                                QString("www.site%1.example.org").arg(i),
                                "DomainSuffix",
                                QString("site%1.example.org").arg(i),
                                {QString("HK-0%1").arg(i % 4), "Proxy"},
                                1000,
                                20'000});
        }
    }
    return connections;
}

QList<QStringList> columnOrder(const SankeyLayout& layout) {
    QMap<double, QList<const LayoutNode*>> byX;
    for (const LayoutNode& n : layout.nodes)
        byX[n.x].append(&n);
    QList<QStringList> columns;
    for (QList<const LayoutNode*> column : byX) {
        std::sort(column.begin(), column.end(), [](const auto* a, const auto* b) { return a->y < b->y; });
        QStringList ids;
        for (const LayoutNode* n : column)
            ids.append(n->id);
        columns.append(ids);
    }
    return columns;
}

} // namespace

// The page at 1100×700 with a rule column taller than the page: it scrolls, by the wheel too, to
// its last node; each rule's label shows its own value.
TEST(DiagramManyRules, AColumnTallerThanThePageScrollsAndItsLabelsDiffer) {
    i18n::setLanguage(QStringLiteral("en"));
    PrivacyManager privacy;
    TopologyDataService service(privacy);
    async::ManualClock clock;
    SankeyDiagramView view(clock);
    view.resize(880, 560);
    view.show();
    view.setData(service.buildSankeyData(test::toConnectionInfos(manyRules())));
    SankeyCanvas& canvas = view.canvas();
    QScrollBar* bar = view.scrollArea().verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 5000));

    const SankeyLayout& layout = canvas.currentLayout();
    double bottom = 0;
    const LayoutNode* lowest = nullptr;
    for (const LayoutNode& n : layout.nodes) {
        EXPECT_GE(n.y, 0) << n.id.toStdString();
        if (n.y + n.height > bottom) {
            bottom = n.y + n.height;
            lowest = &n;
        }
    }
    ASSERT_NE(lowest, nullptr);
    EXPECT_LE(bottom, canvas.height());
    EXPECT_GT(bottom, view.height()); // the page alone could not show it

    // It opens at the middle, where the first and last columns stand.
    EXPECT_EQ(bar->value(), bar->maximum() / 2);
    const LayoutNode& first = layout.nodes.first();
    const QPoint firstInView =
        canvas.mapTo(view.scrollArea().viewport(), QPointF(first.x, first.y + first.height / 2).toPoint());
    EXPECT_TRUE(view.scrollArea().viewport()->rect().contains(firstInView));

    // The wheel over the diagram scrolls it; at the end the lowest node is in view.
    const int opened = bar->value();
    QWheelEvent wheel(QPointF(300, 200), canvas.mapToGlobal(QPointF(300, 200)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&canvas, &wheel);
    // The canvas passes it on, and the scroll around it takes it (Qt hands a wheel the canvas
    // ignores on to its parents).
    EXPECT_FALSE(wheel.isAccepted());
    QWidget* viewport = view.scrollArea().viewport();
    const QPointF inViewport = canvas.mapTo(viewport, QPointF(300, 200));
    QWheelEvent passedOn(inViewport, viewport->mapToGlobal(inViewport), QPoint(), QPoint(0, -120),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &passedOn);
    EXPECT_GT(bar->value(), opened);
    bar->setValue(bar->maximum());
    const QPoint foot = canvas.mapTo(view.scrollArea().viewport(), QPointF(lowest->x, bottom).toPoint());
    EXPECT_LE(foot.y(), view.scrollArea().viewport()->height());
    EXPECT_GE(foot.y(), 0);

    // Every rule's label is cut to its room yet shows its own value.
    int rules = 0;
    for (const LayoutNode& n : layout.nodes) {
        if (!n.id.startsWith("DomainSuffix: "))
            continue;
        ++rules;
        const std::optional<SankeyCanvas::ShownLabel> label = canvas.shownLabel(n.id);
        ASSERT_TRUE(label.has_value());
        const QString value = n.id.mid(n.id.indexOf("site"));
        const QString number = value.left(value.indexOf('.') + 1); // "site35."
        EXPECT_TRUE(label->text.contains(number)) << label->text.toStdString();
    }
    EXPECT_EQ(rules, 45);
}

// The core lists the same connections in another order at the next refresh: nothing moves, the
// hovered rule is still the one under the pointer, and its tip stays; the tip goes when the
// pointer leaves, and when its node is gone from a refresh.
TEST(DiagramManyRules, ARefreshOfTheSameNodesMovesNothingUnderThePointer) {
    i18n::setLanguage(QStringLiteral("en"));
    PrivacyManager privacy;
    TopologyDataService service(privacy);
    async::ManualClock clock;
    SankeyDiagramView view(clock);
    view.resize(880, 560);
    view.show();
    QList<test::FixtureConnection> connections = manyRules();
    view.setData(service.buildSankeyData(test::toConnectionInfos(connections)));
    SankeyCanvas& canvas = view.canvas();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.scrollArea().verticalScrollBar()->maximum() > 0; }, 5000));
    const QList<QStringList> before = columnOrder(canvas.currentLayout());

    const QString rule = "DomainSuffix: site12.example.org";
    const std::optional<SankeyCanvas::ShownLabel> label = canvas.shownLabel(rule);
    ASSERT_TRUE(label && label->elided);
    const QPointF onLabel(label->rect.right() - 2, label->rect.center().y());
    canvas.pointerMoved(onLabel);
    ASSERT_EQ(canvas.hovered(), HoverTarget(HoveredNode{rule}));
    QHelpEvent help(QEvent::ToolTip, onLabel.toPoint(), canvas.mapToGlobal(onLabel.toPoint()));
    QCoreApplication::sendEvent(&canvas, &help);
    EXPECT_EQ(canvas.tipNode(), rule);

    std::reverse(connections.begin(), connections.end());
    connections[3].download += 5'000'000;
    view.setData(service.buildSankeyData(test::toConnectionInfos(connections)));
    EXPECT_EQ(columnOrder(canvas.currentLayout()), before);
    EXPECT_EQ(canvas.hovered(), HoverTarget(HoveredNode{rule}));
    const Hit hit = hitTest(canvas.currentLayout(), onLabel);
    ASSERT_EQ(hit.kind, Hit::Kind::node);
    EXPECT_EQ(canvas.currentLayout().nodes.at(hit.index).id, rule);
    EXPECT_EQ(canvas.toolTipAt(onLabel), names::shownName(rule));
    EXPECT_EQ(canvas.tipNode(), rule);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&canvas, &leave);
    EXPECT_FALSE(canvas.tipNode());
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));

    // A tip whose node a refresh takes away goes with it.
    canvas.pointerMoved(onLabel);
    QCoreApplication::sendEvent(&canvas, &help);
    ASSERT_EQ(canvas.tipNode(), rule);
    connections.removeIf([](const test::FixtureConnection& c) { return c.payload == "site12.example.org"; });
    view.setData(service.buildSankeyData(test::toConnectionInfos(connections)));
    EXPECT_FALSE(canvas.tipNode());
}

// New rules from a new program make the column taller: they go to its foot, and the rules in
// view stay where they were on screen.
TEST(DiagramManyRules, RulesThatComeWithARefreshMoveNoneInView) {
    i18n::setLanguage(QStringLiteral("en"));
    PrivacyManager privacy;
    TopologyDataService service(privacy);
    async::ManualClock clock;
    SankeyDiagramView view(clock);
    view.resize(880, 560);
    view.show();
    QList<test::FixtureConnection> connections = manyRules();
    view.setData(service.buildSankeyData(test::toConnectionInfos(connections)));
    SankeyCanvas& canvas = view.canvas();
    QScrollBar* bar = view.scrollArea().verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 5000));
    QWidget* viewport = view.scrollArea().viewport();
    QMap<QString, int> before;
    for (const LayoutNode& n : canvas.currentLayout().nodes) {
        const int y = canvas.mapTo(viewport, QPointF(n.x, n.y).toPoint()).y();
        if (n.id.startsWith("DomainSuffix") && y >= 0 && y < viewport->height())
            before.insert(n.id, y);
    }
    ASSERT_GT(before.size(), 10);
    const int range = bar->maximum();

    for (int i = 45; i < 65; ++i)
        connections.append({"10.0.0.9",
                            "app-new",
                            QString("www.site%1.example.org").arg(i),
                            "DomainSuffix",
                            QString("site%1.example.org").arg(i),
                            {"HK-09"},
                            1000,
                            20'000});
    view.setData(service.buildSankeyData(test::toConnectionInfos(connections)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > range + 200; }, 5000));
    for (const LayoutNode& n : canvas.currentLayout().nodes) {
        if (before.contains(n.id)) {
            EXPECT_NEAR(canvas.mapTo(viewport, QPointF(n.x, n.y).toPoint()).y(), before.value(n.id), 3)
                << n.id.toStdString();
        }
    }
}
