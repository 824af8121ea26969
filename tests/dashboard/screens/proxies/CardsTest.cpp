// The cards of the proxies page: delay rules, node cards, the delay preview, the node grid's
// size and columns, the group, local and provider cards' values and taps, and the group icon's
// loading against a small HTTP server on 127.0.0.1.
#include "common/names/ShownName.h"
#include "dashboard/screens/proxies/DelayRules.h"
#include "dashboard/screens/proxies/LocalProxiesCard.h"
#include "dashboard/screens/proxies/NodeDelayPreview.h"
#include "dashboard/screens/proxies/NodeGridView.h"
#include "dashboard/screens/proxies/ProviderFigures.h"
#include "dashboard/screens/proxies/ProxyGroupCard.h"
#include "dashboard/screens/proxies/ProxyGroupIconView.h"
#include "dashboard/screens/proxies/ProxyProviderCard.h"
#include "dashboard/screens/proxies/ShapedText.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/tables/PlainText.h"
#include "tests/dashboard/screens/proxies/ProxiesFixture.h"
#include "tests/support/TaskRunner.h"

#include <QApplication>
#include <QBuffer>
#include <QHostAddress>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolTip>

#include <cmath>
#include <limits>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::proxies;
using namespace std::chrono_literals;

namespace {

// The colour expected for a node without a usable delay, whether it timed out or was never
// measured.
QColor halfGray() {
    QColor gray = color(NamedColor::gray);
    gray.setAlphaF(0.5);
    return gray;
}

// The cases sit on both sides of each bound: 0 and below is a timeout, 1 to 399 green, 400 to 799
// orange, and 800 upwards red.
TEST(DelayRulesTest, ColourAndTextOfEachRange) {
    // The expected texts are English, so the language is fixed before the first one is looked up.
    i18n::setLanguage(QStringLiteral("en"));
    struct Case {
        qint64 delay;
        QColor colour;
        QString text;
    };
    const QString timeout = i18n::localized(QStringLiteral("proxy.delay.timeout"));
    const QList<Case> cases = {
        {-3, halfGray(), timeout},
        {0, halfGray(), timeout},
        {1, color(NamedColor::green), "1 ms"},
        {399, color(NamedColor::green), "399 ms"},
        {400, color(NamedColor::orange), "400 ms"},
        {799, color(NamedColor::orange), "799 ms"},
        {800, color(NamedColor::red), "800 ms"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(delayColor(c.delay), c.colour) << c.delay;
        EXPECT_EQ(delayText(c.delay), c.text) << c.delay;
    }
    // A delay that was never measured gets the same colour as a timeout, though the two are
    // different values.
    EXPECT_EQ(previewColor(std::nullopt), halfGray());
    // Guards the table above: if the lookup just gave the key back, both sides of the timeout
    // cases would be that key and still agree.
    EXPECT_NE(timeout, QStringLiteral("proxy.delay.timeout"));
}

TEST(ProxyNodeCardTest, SlotTypeAndTapRule) {
    ProxyNodeCard card;
    card.name = "HK";
    // A node whose type is unknown is labelled "Proxy" instead of leaving the line blank.
    EXPECT_EQ(card.typeText(), "Proxy");
    EXPECT_EQ(card.slot(), ProxyNodeCard::Slot::dash);
    card.nodeType = "Shadowsocks";
    // A delay of 0 is a result, the timeout, so it gets a badge; the dash stands for no delay at
    // all. A running test goes before both and shows the spinner, even with an old delay present.
    card.delay = 0;
    EXPECT_EQ(card.typeText(), "Shadowsocks");
    EXPECT_EQ(card.slot(), ProxyNodeCard::Slot::badge);
    card.isTesting = true;
    EXPECT_EQ(card.slot(), ProxyNodeCard::Slot::spinner);

    struct Tap {
        bool selectable, testing, selecting, accepts;
    };
    // A tap counts only on a selectable card that is neither being tested nor being selected. The
    // last three cases each break one of these conditions.
    for (const Tap& t : {Tap{true, false, false, true}, Tap{false, false, false, false},
                         Tap{true, true, false, false}, Tap{true, false, true, false}}) {
        ProxyNodeCard c;
        c.isSelectable = t.selectable;
        c.isTesting = t.testing;
        c.isSelecting = t.selecting;
        c.isSelected = true; // a tap on the node in use still asks
        EXPECT_EQ(c.acceptsTap(), t.accepts);
    }
}

// On the narrowest card (130 points, the 1100 pixel window) the type takes what the delay slot does
// not show: beside a dash, a spinner or a short badge a protocol's name stays whole, where the
// slot's whole 50 points used to cut it.
TEST(ProxyNodeCardTest, TheTypeTakesTheRoomTheDelaySlotDoesNotShow) {
    // The card's 130 points less 10 of padding on either side leave 110 for the type and the delay
    // slot together.
    const qreal line = 130 - 2 * 10;
    struct Case {
        const char* type;
        std::optional<qint64> delay;
        bool testing;
    };
    const Case cases[] = {{"Shadowsocks", std::nullopt, false},
                          {"Shadowsocks", 88, true},
                          {"Hysteria2", 45, false},
                          {"WireGuard", 120, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.delay.value_or(-1)));
        ProxyNodeCard card;
        card.nodeType = QString::fromLatin1(c.type);
        card.delay = c.delay;
        card.isTesting = c.testing;
        const qreal room = card.typeWidth(line);
        // The type must get more than it would beside a full slot: 110 - 50 - 4, that is more than
        // 56 points, the 4 being the gap between the two.
        EXPECT_GT(room, line - ProxyNodeCard::kDelaySlotWidth - 4);
        // Shaping with a width limit cuts the text, shaping without one does not, so equal widths
        // mean that nothing was cut.
        EXPECT_EQ(shapedText(card.typeText(), captionFont(), room).width,
                  shapedText(card.typeText(), captionFont()).width);
    }
    // A type too long for the card still stops where the badge begins.
    ProxyNodeCard tooLong;
    tooLong.nodeType = QStringLiteral("AVeryLongProtocolNameIndeed");
    tooLong.delay = 4321;
    // Type, gap and badge must fit the 110 points together, or the type would run under the badge.
    // The 0.001 allows for rounding in the sums.
    EXPECT_LE(tooLong.typeWidth(line) + badgeWidth(delayText(4321)) + 4, line + 0.001);
    EXPECT_LT(shapedText(tooLong.typeText(), captionFont(), tooLong.typeWidth(line)).width,
              shapedText(tooLong.typeText(), captionFont()).width);
}

TEST(NodeDelayPreviewTest, PictureChoiceAndBarOrder) {
    // The automatic style changes from dots to a bar at 16 nodes. The two explicit styles ignore
    // the number: dots stay at 40 nodes, and a bar is chosen even for none.
    EXPECT_FALSE(NodeDelayPreview::drawsBar(NodePreviewStyle::automatic, 15));
    EXPECT_TRUE(NodeDelayPreview::drawsBar(NodePreviewStyle::automatic, 16));
    EXPECT_FALSE(NodeDelayPreview::drawsBar(NodePreviewStyle::dot, 40));
    EXPECT_TRUE(NodeDelayPreview::drawsBar(NodePreviewStyle::bar, 0));

    const QList<std::optional<qint64>> sorted = NodeDelayPreview::barOrder({std::nullopt, 900, 0, 120});
    ASSERT_EQ(sorted.size(), 4);
    // Real delays come first from fast to slow, then the timeout, then the node never measured.
    // Sorting by the bare number would put the 0 in front, as if it were the fastest.
    EXPECT_EQ(sorted, (QList<std::optional<qint64>>{120, 900, 0, std::nullopt}));
    const QList<QColor> colours = {previewColor(sorted[0]), previewColor(sorted[1]), previewColor(sorted[2]),
                                   previewColor(sorted[3])};
    EXPECT_EQ(colours,
              (QList<QColor>{color(NamedColor::green), color(NamedColor::red), halfGray(), halfGray()}));
}

TEST(NodeDelayPreviewTest, BarSegmentsAreDrawnFastestFirst) {
    NodeDelayPreview preview;
    // The bar is inset by 12 points at either end, which leaves 400 for four nodes, 100 apiece.
    // Points 50 and 150 are thus the middles of the first two segments, well away from their
    // edges.
    preview.resize(24 + 400, NodeDelayPreview::kHeight);
    preview.setValues({std::nullopt, 900, 0, 120}, NodePreviewStyle::bar);
    const QImage image = preview.grab().toImage();
    const int y = 6 * image.devicePixelRatio();
    // Takes a position within the bar and adds the inset; the scaling by the pixel ratio is needed
    // because the grabbed image is in device pixels.
    const auto at = [&](int x) { return image.pixelColor(int((12 + x) * image.devicePixelRatio()), y); };
    EXPECT_EQ(at(50).rgb(), color(NamedColor::green).rgb());
    EXPECT_EQ(at(150).rgb(), color(NamedColor::red).rgb());
}

// With a thousand nodes the picture is costly to draw, so it is kept and painted again until its
// inputs change; renderCount tells drawing it anew from merely painting it.
TEST(NodeDelayPreviewTest, RedrawsOnlyWhenDelaysStyleOrWidthChange) {
    NodeDelayPreview preview;
    preview.resize(600, NodeDelayPreview::kHeight);
    QList<std::optional<qint64>> delays;
    for (int i = 0; i < 1000; ++i)
        delays.append(i % 7 == 0 ? std::optional<qint64>() : std::optional<qint64>(i));
    preview.setValues(delays, NodePreviewStyle::automatic);
    preview.grab();
    EXPECT_EQ(preview.renderCount(), 1);
    // Setting equal values is not a change: the values are compared, so the calls a page makes on
    // each refresh cost no new picture.
    preview.setValues(delays, NodePreviewStyle::automatic);
    preview.grab();
    preview.grab();
    EXPECT_EQ(preview.renderCount(), 1);
    preview.resize(500, NodeDelayPreview::kHeight);
    preview.grab();
    EXPECT_EQ(preview.renderCount(), 2);
    // From 3 to 5 ms the segment stays green, and still the picture is made anew: it is the delays
    // that are compared, not the colours they lead to.
    delays[3] = 5;
    preview.setValues(delays, NodePreviewStyle::automatic);
    preview.grab();
    EXPECT_EQ(preview.renderCount(), 3);
}

TEST(NodeGridViewTest, HeightAndColumns) {
    // The height allows for three columns: 40 plus 64 for each row, up to the limit of 400. Seven
    // nodes make three rows, 40 + 3 * 64 = 232; fifteen make five, 360; sixteen make six, where
    // 424 is cut to 400.
    EXPECT_EQ(NodeGridView::gridHeight(0, 400), 40);
    EXPECT_EQ(NodeGridView::gridHeight(7, 400), 232);
    EXPECT_EQ(NodeGridView::gridHeight(15, 400), 360);
    EXPECT_EQ(NodeGridView::gridHeight(16, 400), 400);
    EXPECT_EQ(NodeGridView::gridHeight(1000, 400), 400);
    // A further column needs its 130 points and a gap of 8, so the steps lie at 2 * 130 + 8 = 268,
    // then 406 and 544. One point less keeps the lower number, and a width below a single column
    // still gives one.
    const QList<QPair<qreal, int>> widths = {{100, 1}, {267, 1}, {268, 2}, {405, 2},
                                             {406, 3}, {543, 3}, {544, 4}};
    for (const auto& [width, columns] : widths)
        EXPECT_EQ(NodeGridView::columnsFor(width, 130), columns) << width;
}

// Eight nodes: as many rows as the grid's width makes, no empty band under the last one, and at
// most the height three columns would take. A column is never narrower than a card that shows a
// long type whole beside a three-digit delay.
TEST(NodeGridViewTest, TheGridIsAsHighAsItsRowsAndItsCardsShowTheirType) {
    QList<ProxyNodeCard> nodes;
    for (int i = 0; i < 8; ++i)
        nodes.append(ProxyNodeCard{QStringLiteral("node %1").arg(i), QStringLiteral("Shadowsocks"), 337,
                                   false, true, false, false});
    NodeGridView grid(130, 400);
    grid.setNodes(nodes);
    grid.show();
    // The grid widens its columns past the 130 asked for when a usual card needs more, so the test
    // must work out its widths from the larger of the two.
    const qreal column = std::max<qreal>(130, ProxyNodeCard::usualWidth());
    // The smallest whole width that holds this many columns with the gaps between them and the
    // padding at both ends. It is rounded up, since losing a fraction of a point would cost a
    // column.
    const auto widthFor = [&](int columns) {
        return int(std::ceil(columns * column + (columns - 1) * NodeGridView::kSpacing +
                             2 * NodeGridView::kPadding));
    };
    struct Case {
        int columns;
        int height;
    };
    // Eight nodes in n rows take 8 + 64 * n points: one row 72, two 136, three 200. Two columns
    // make four rows, 264 points, and one column makes eight; both are held at 232, the height
    // allowed for three columns.
    const QList<Case> cases{{8, 72}, {5, 136}, {4, 136}, {3, 200}, {2, 232}, {1, 232}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        // Only the width is the test's choice. The grid sets its own height as a result of the
        // resize, and that is checked next.
        grid.resize(widthFor(c.columns), grid.height());
        EXPECT_EQ(grid.columnCount(), c.columns);
        EXPECT_EQ(grid.height(), c.height);
        const ProxyNodeCard& card = nodes.first();
        const qreal line = grid.cardRect(0).width() - 20;
        const ShapedText type = shapedText(card.typeText(), captionFont(), card.typeWidth(line));
        // The shaped text equals the full type only when no ellipsis has replaced its end.
        EXPECT_EQ(type.text.text(), card.typeText());
    }
}

TEST(NodeGridViewTest, PaintsOnlyWhatIsInSightAndScrolls) {
    NodeGridView grid(130, 400);
    QList<ProxyNodeCard> nodes;
    for (int i = 0; i < 1000; ++i)
        nodes.append(ProxyNodeCard{QStringLiteral("node %1").arg(i), {}, i, false, true, false, false});
    grid.setNodes(nodes);
    const qreal column = std::max<qreal>(130, ProxyNodeCard::usualWidth());
    // One point more than the rounded-down sum, so that a fraction lost in the conversion cannot
    // drop the second column.
    grid.resize(int(2 * column + NodeGridView::kSpacing + 2 * NodeGridView::kPadding) + 1, grid.height());
    grid.show();
    EXPECT_EQ(grid.height(), 400);
    EXPECT_EQ(grid.columnCount(), 2);
    QStringList tapped;
    grid.setOnSelect([&](const QString& name) { tapped << name; });
    QTest::mouseClick(&grid, Qt::LeftButton, {}, grid.cardRect(3).center().toPoint());
    EXPECT_EQ(tapped, QStringList{"node 3"});
    // cardRect gives positions in the widget and follows the scroll offset. Without scrolling to
    // the end, the centre of card 999 would lie far below the 400 points in view and the click
    // would miss it.
    grid.setScrollOffset(grid.maximumScrollOffset());
    QTest::mouseClick(&grid, Qt::LeftButton, {}, grid.cardRect(999).center().toPoint());
    EXPECT_EQ(tapped, (QStringList{"node 3", "node 999"}));
}

// Two long names that differ only at their end read the same once cut: pointing at either card
// shows its whole name, literally (a name is the core's text, not markup); a name shown whole and
// the gap between cards show no tip.
TEST(NodeGridViewTest, ANameCutAtTheTailShowsWholeInTheCardsTip) {
    const QString prefix = QStringLiteral("\U0001F1FA\U0001F1F8 美国 洛杉矶 IPLC 高速专线 <b>US</b>-000");
    const QList<ProxyNodeCard> nodes{
        {prefix + QStringLiteral("2"), QStringLiteral("Trojan"), 120, false, true, false, false},
        {prefix + QStringLiteral("7"), QStringLiteral("Trojan"), 120, false, true, false, false},
        {QStringLiteral("hk-01"), QStringLiteral("Trojan"), 120, false, true, false, false},
    };
    NodeGridView grid(130, 400);
    grid.setNodes(nodes);
    const qreal column = std::max<qreal>(130, ProxyNodeCard::usualWidth());
    grid.resize(int(3 * column + 2 * NodeGridView::kSpacing + 2 * NodeGridView::kPadding), grid.height());
    grid.show();
    ASSERT_EQ(grid.columnCount(), 3);
    // Sends the tooltip event directly, so no hovering time is involved, and returns the text
    // shown or nothing. The tip of the previous call must be gone first, or it would be taken for
    // this one's.
    const auto tipAt = [&](QPoint at) {
        // A tip goes after a short fade.
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        QHelpEvent help(QEvent::ToolTip, at, grid.mapToGlobal(at));
        QCoreApplication::sendEvent(&grid, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        // Makes sure the name really is cut at this width. Otherwise the missing tip would be
        // correct and the check below would fail for the wrong reason.
        ASSERT_FALSE(nodes[index].cutName(grid.cardRect(index)).isEmpty()) << "cut on the card";
        EXPECT_EQ(tipAt(grid.cardRect(index).center().toPoint()),
                  plainToolTip(names::shownName(nodes[index].name)));
    }
    EXPECT_EQ(nodes[2].cutName(grid.cardRect(2)), QString());
    EXPECT_EQ(tipAt(grid.cardRect(2).center().toPoint()), QString());
    // Half a gap to the right of the first card lies between two cards, where there is no name to
    // show.
    const QRectF first = grid.cardRect(0);
    EXPECT_EQ(tipAt(QPoint(int(first.right() + NodeGridView::kSpacing / 2), int(first.center().y()))),
              QString());
}

ProxyGroup group(QString name, QString type, QList<QString> all) {
    ProxyGroup g;
    // The id is copied before the name is moved from; after the move `name` may no longer hold its
    // text.
    g.id = name;
    g.name = std::move(name);
    g.type = std::move(type);
    g.all = std::move(all);
    return g;
}

TEST(ProxyGroupCardValuesTest, CurrentNodeDelayAndNodeCards) {
    ProxyGroup g = group("Proxy", "Selector", {"A", "B", "C"});
    g.fixed = QString();
    g.now = "B";
    g.nodeDelays = QHash<QString, qint64>{{"A", 120}, {"B", 0}};
    g.nodeTypes = QHash<QString, QString>{{"A", "Shadowsocks"}};
    EXPECT_EQ(ProxyGroupCard::currentNode(g), "B");
    // B is in the delay table with 0, so the answer is a timeout and not "no delay".
    EXPECT_EQ(ProxyGroupCard::currentDelay(g), 0);
    // A fixed node goes before the one the core reports as current: with A fixed and B as `now`,
    // both node and delay are those of A, 120 ms.
    g.fixed = "A";
    EXPECT_EQ(ProxyGroupCard::currentNode(g), "A");
    EXPECT_EQ(ProxyGroupCard::currentDelay(g), 120);
    g.fixed.reset();
    g.now.reset();
    EXPECT_EQ(ProxyGroupCard::currentNode(g), std::nullopt);

    ProxyGroupCardValues values;
    values.group = g;
    values.group.now = "B";
    // Set from the start, but the header leaves it out until showFinalNode is true, as the two
    // comparisons show.
    values.group.finalNode = "Z";
    values.selectingNode = "C";
    HeaderContent header = ProxyGroupCard::headerContent(values);
    EXPECT_EQ(std::get<CurrentNodeLine>(header.secondLine), (CurrentNodeLine{"B", std::nullopt}));
    values.showFinalNode = true;
    header = ProxyGroupCard::headerContent(values);
    EXPECT_EQ(std::get<CurrentNodeLine>(header.secondLine), (CurrentNodeLine{"B", "Z"}));
    EXPECT_EQ(header.count, 3);
    EXPECT_EQ(std::get<TestFace>(header.trailing), (TestFace{false, 0}));

    // What a card lacks in the group's tables stays empty: B has no known type and C no delay. B
    // is marked as the node in use and C as the one being switched to.
    QList<ProxyNodeCard> cards = ProxyGroupCard::nodeCards(values);
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0].nodeType, "Shadowsocks");
    EXPECT_EQ(cards[1].nodeType, std::nullopt);
    EXPECT_EQ(cards[2].delay, std::nullopt);
    EXPECT_TRUE(cards[1].isSelected);
    EXPECT_TRUE(cards[2].isSelecting);
    EXPECT_TRUE(cards[0].isSelectable);
    // A test of the group marks all its cards as testing, whichever node is in use. The type
    // changes in the same step; that an automatic group takes no selection even without a test is
    // checked in GroupCardTest.
    values.isTesting = true;
    values.group.type = "URLTest";
    cards = ProxyGroupCard::nodeCards(values);
    for (const ProxyNodeCard& card : cards) {
        EXPECT_TRUE(card.isTesting);
        EXPECT_FALSE(card.isSelectable);
    }
    // The delays keep the group's own order, one for each node, with an empty value for C. Sorting
    // them is left to the preview.
    EXPECT_EQ(ProxyGroupCard::previewDelays(values.group),
              (QList<std::optional<qint64>>{120, 0, std::nullopt}));
}

class GroupCardTest : public test::ProxiesFixture {};

TEST_F(GroupCardTest, TapsTestsAndSelectionsGoBackToTheOwner) {
    ProxyGroupCard card(images, clock, CardMetrics{});
    card.resize(420, 100);
    int taps = 0;
    int tests = 0;
    QStringList selected;
    card.setOnTap([&] { ++taps; });
    card.setOnTestDelay([&] { ++tests; });
    card.setOnSelectNode([&](const QString& node) { selected << node; });
    ProxyGroupCardValues values;
    values.group = group("Proxy", "Selector", {"A", "B", "C", "D", "E", "F", "G"});
    values.showNodePreview = true;
    card.setValues(values);
    card.show();
    ASSERT_NE(card.preview(), nullptr);
    EXPECT_EQ(card.grid(), nullptr);

    CardHeader* header = card.header();
    // The header has two targets: the button starts the delay test, and the rest opens or closes
    // the card. The counts of one each show that a click on the button does not count as a tap as
    // well.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(200, header->height() / 2));
    QTest::mouseClick(header, Qt::LeftButton, {}, header->buttonRect().center().toPoint());
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(tests, 1);

    values.isTesting = true;
    card.setValues(values);
    QTest::mouseClick(header, Qt::LeftButton, {}, header->buttonRect().center().toPoint());
    EXPECT_EQ(tests, 1) << "the button is disabled while the test runs";

    values.isTesting = false;
    values.isExpanded = true;
    card.setValues(values);
    // The preview stands in for the grid on a closed card, so opening the card replaces one with
    // the other. Pointers taken from preview() or grid() earlier must not be used after such a
    // change.
    EXPECT_EQ(card.preview(), nullptr) << "no preview while expanded";
    ASSERT_NE(card.grid(), nullptr);
    // As high as its rows at the card's width, never more than 232 for seven nodes.
    EXPECT_EQ(card.grid()->height(),
              std::min(232, qRound(card.grid()->cardRect(6).bottom() + NodeGridView::kPadding)));
    // Lets pending layout events run, so that the card's position used for the click is the final
    // one.
    QTest::qWait(0);
    QTest::mouseClick(card.grid(), Qt::LeftButton, {}, card.grid()->cardRect(1).center().toPoint());
    EXPECT_EQ(selected, QStringList{"B"});

    // Another spelling of an automatic type than the "URLTest" used above; both must be taken as
    // automatic.
    values.group.type = "url-test";
    card.setValues(values);
    QTest::mouseClick(card.grid(), Qt::LeftButton, {}, card.grid()->cardRect(1).center().toPoint());
    EXPECT_EQ(selected, QStringList{"B"}) << "an automatic group selects nothing";
}

TEST(LocalProxiesCardTest, BestDelayCountsOnlyMeasuredNodes) {
    auto node = [](QString name, std::optional<QList<DelayHistory>> history) {
        ProxyNode n;
        n.name = std::move(name);
        n.type = "Http";
        n.history = std::move(history);
        return n;
    };
    // Node a has an older delay of 400 but its latest is 0, a timeout, so it does not count. The
    // best of the others is 90; d and e were never measured.
    const QList<ProxyNode> proxies = {
        node("a", QList<DelayHistory>{{"t", 400}, {"t", 0}}), node("b", QList<DelayHistory>{{"t", 250}}),
        node("c", QList<DelayHistory>{{"t", 90}}), node("d", QList<DelayHistory>{}), node("e", std::nullopt)};
    EXPECT_EQ(LocalProxiesCard::bestDelay(proxies), 90);
    EXPECT_EQ(delayText(90), "90 ms");
    EXPECT_EQ(delayColor(90), color(NamedColor::green));
    // With a timeout as the only result there is no best delay, rather than a best of 0 or the
    // outdated 400.
    EXPECT_EQ(LocalProxiesCard::bestDelay({proxies[0]}), std::nullopt);
    const QList<ProxyNodeCard> cards = LocalProxiesCard::nodeCards(proxies);
    EXPECT_EQ(cards[3].delay, std::nullopt);
    EXPECT_EQ(cards[4].delay, std::nullopt);
    // Local nodes belong to no group, so there is nothing a tap could select.
    for (const ProxyNodeCard& card : cards)
        EXPECT_FALSE(card.acceptsTap());

    LocalProxiesCardValues values;
    values.proxies = proxies;
    values.isTesting = true;
    EXPECT_EQ(std::get<TestFace>(LocalProxiesCard::headerContent(values).trailing), (TestFace{true, 90}));
    // The count covers all five nodes, including those that timed out or have no history.
    EXPECT_EQ(LocalProxiesCard::headerContent(values).count, 5);
}

class LocalCardWidgetTest : public test::ProxiesFixture {};

TEST_F(LocalCardWidgetTest, AnEmptyListShowsNoPreview) {
    LocalProxiesCard card(images, clock, CardMetrics{});
    LocalProxiesCardValues values;
    values.showNodePreview = true;
    card.setValues(values);
    // The preview is asked for but left out, as there are no nodes to draw.
    EXPECT_EQ(card.preview(), nullptr);
    EXPECT_EQ(std::get<TestFace>(card.header()->content().trailing), (TestFace{false, std::nullopt}));
    values.isExpanded = true;
    card.setValues(values);
    ASSERT_NE(card.grid(), nullptr);
    // Only its padding, within the 40 points an empty grid may take.
    EXPECT_EQ(card.grid()->height(), 2 * NodeGridView::kPadding);
}

TEST(ProviderFiguresTest, UsageAndExpiryTexts) {
    i18n::setLanguage(QStringLiteral("en"));
    // Upload and download are added: 1 GB + 0.5 GB of 10 GB is 15%. The units step by 1024, and
    // these sizes show three digits, hence "1.50" beside "10.0".
    EXPECT_EQ(usageText(SubscriptionInfo{1073741824, 536870912, 10737418240, 0}), "1.50 GB / 10.0 GB (15%)");
    // A total of zero gives 0% instead of a division by zero, and use beyond the total is not held
    // at 100, as the 200% below shows.
    EXPECT_EQ(usageText(SubscriptionInfo{0, 0, 0, 0}), "0 B / 0 B (0%)");
    EXPECT_EQ(usageText(SubscriptionInfo{2048, 0, 1024, 0}), "2.00 KB / 1.00 KB (200%)");
    const qint64 max = std::numeric_limits<qint64>::max();
    // The sum stops at the largest value. Plain addition of the two would overflow a signed
    // number, which is undefined and commonly turns out negative. That largest value is just short
    // of 8 EB and rounds to it.
    EXPECT_EQ(usedBytes(SubscriptionInfo{max, max, 0, 0}), max);
    EXPECT_TRUE(usageText(SubscriptionInfo{max, max, 0, 0}).startsWith("8.00 EB / "));

    const QDateTime now = QDateTime::currentDateTime();
    const qint64 secs = now.toSecsSinceEpoch();
    // An expiry of zero or less means that the subscription has no end, not that it ended in 1970.
    EXPECT_EQ(expiryText(0, now), i18n::localized("provider.neverexpires"));
    EXPECT_EQ(expiryText(-5, now), i18n::localized("provider.neverexpires"));
    // The ten extra minutes keep the time left clearly above ten whole days, so a part of a day is
    // seen to be dropped.
    EXPECT_EQ(expiryText(secs + 10 * 86400 + 600, now), "Expires in 10 days");
    EXPECT_EQ(expiryText(secs + 30 * 86400 + 600, now), "Expires in 30 days");
    EXPECT_EQ(expiryText(secs + 12 * 3600, now), i18n::localized("provider.expirestoday"));
    // Half a day ago must not read as today: divided into whole days, -12 hours gives 0 just as
    // +12 hours does, so the sign has to be looked at separately.
    EXPECT_EQ(expiryText(secs - 12 * 3600, now), i18n::localized("provider.expired"));
    EXPECT_EQ(expiryText(secs - 36 * 3600, now), i18n::localized("provider.expired"));
    // Up to 30 days the text counts the days; from 31 it gives the date, in local time.
    const qint64 later = secs + 31 * 86400 + 3600;
    EXPECT_EQ(expiryText(later, now),
              "Expires on " + QDateTime::fromSecsSinceEpoch(later).toString("yyyy-MM-dd"));
}

class ProviderCardTest : public test::ProxiesFixture {};

TEST_F(ProviderCardTest, HeaderRowsPreviewAndUpdateButton) {
    ProxyProviderCard card(images, clock, CardMetrics{});
    card.resize(420, 100);
    int updates = 0;
    card.setOnUpdate([&] { ++updates; });
    ProxyProviderCardValues values;
    values.provider.name = "sub";
    values.provider.vehicleType = "HTTP";
    values.provider.proxies = {ProxyInfo{"n1", "Vmess", QList<DelayHistory>{{"t", 100}}},
                               ProxyInfo{"n2", "Vmess", {}}};
    values.showNodePreview = true;
    card.setValues(values);
    card.show();
    // Without figures from the subscription the second line holds no value at all, as opposed to a
    // row reading zero.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(card.header()->content().secondLine))
        << "no usage row without subscription figures";
    ASSERT_NE(card.preview(), nullptr);
    // One entry per node in the provider's order, with n2 empty because it has no history.
    EXPECT_EQ(card.preview()->delays(), (QList<std::optional<qint64>>{100, std::nullopt}));

    values.provider.subscriptionInfo = SubscriptionInfo{1073741824, 536870912, 10737418240, 0};
    card.setValues(values);
    EXPECT_EQ(std::get<UsageLine>(card.header()->content().secondLine),
              (UsageLine{i18n::localized("provider.neverexpires"), "1.50 GB / 10.0 GB (15%)"}));

    QTest::mouseClick(card.header(), Qt::LeftButton, {}, card.header()->buttonRect().center().toPoint());
    EXPECT_EQ(updates, 1);
    // While an update runs the button takes no clicks, so the count stays at 1 and a second update
    // cannot be started on top of the first.
    values.isUpdating = true;
    card.setValues(values);
    QTest::mouseClick(card.header(), Qt::LeftButton, {}, card.header()->buttonRect().center().toPoint());
    EXPECT_EQ(updates, 1);

    values.isExpanded = true;
    card.setValues(values);
    EXPECT_EQ(card.preview(), nullptr);
    ASSERT_NE(card.grid(), nullptr);
    EXPECT_EQ(card.grid()->node(1).delay, std::nullopt);
}

// Answers GET requests with a small PNG; requests for held paths wait until released.
class IconServer : public QTcpServer {
public:
    IconServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several connections, so all that are pending
            // are taken.
            while (QTcpSocket* socket = nextPendingConnection()) {
                // The socket is also the context of the connection, so the handler goes away with
                // it and cannot run on a deleted socket.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->readAll();
                    // The path is the second word of the request line, "/a.png" in "GET /a.png
                    // HTTP/1.1". value() gives an empty path when there is no second word.
                    const QByteArray path = head.split(' ').value(1);
                    // Noted before the answer is given or held back, so a test can wait until a
                    // held request has arrived.
                    paths << path;
                    if (held.contains(path))
                        waiting.insert(path, socket);
                    else
                        answer(socket, path);
                });
            }
        });
    }
    void answer(QTcpSocket* socket, const QByteArray& path) {
        QImage image(8, 8, QImage::Format_ARGB32);
        // The colour depends on the path, so a loaded image tells which address it came from.
        image.fill(path.contains("red") ? Qt::red : Qt::blue);
        QByteArray png;
        QBuffer buffer(&png);
        image.save(&buffer, "PNG");
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(png.size()) + "\r\n\r\n" + png);
        // Closes only after the bytes written above have been sent, so the picture is not cut
        // short.
        socket->disconnectFromHost();
    }
    // Answers a held request once. Nothing happens for a path that is not waiting or whose socket
    // has gone in the meantime, since the pointer is then null.
    void release(const QByteArray& path) {
        if (QPointer<QTcpSocket> socket = waiting.take(path))
            answer(socket, path);
    }
    // Usable only once the server listens, as the port is not known before.
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

    QList<QByteArray> paths;
    QSet<QByteArray> held;
    QHash<QByteArray, QPointer<QTcpSocket>> waiting;
};

class GroupIconTest : public test::ProxiesFixture {
protected:
    void SetUp() override {
        ProxiesFixture::SetUp();
        // A skip in the base's SetUp ends only that function, so this one has to stop by itself.
        if (IsSkipped())
            return;
        // Port 0 lets the system pick a free one, so test runs side by side do not collide.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    }
    IconServer server;
};

TEST_F(GroupIconTest, AnEmptyAddressOrAViewGoneWithinTheWaitAsksNothing) {
    {
        ProxyGroupIconView view(images, clock, 28);
        view.setIconURL(QString());
        // On the heap so that it can be deleted in the middle of its wait: 100 ms pass before and
        // 100 after, together more than the 150 that set off a load elsewhere in these tests.
        auto* gone = new ProxyGroupIconView(images, clock, 28);
        gone->setIconURL(server.url("/a.png"));
        clock.advance(100ms);
        delete gone;
        clock.advance(100ms);
    }
    // A request that was sent would reach the server within this load's time.
    ProxyGroupIconView probe(images, clock, 28);
    probe.setIconURL(server.url("/probe.png"));
    clock.advance(150ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.loadedImage().has_value(); }, 10000));
    // The probe's request alone has arrived, so neither the view without an address nor the
    // deleted one sent anything.
    EXPECT_EQ(server.paths, QList<QByteArray>{"/probe.png"});
}

TEST_F(GroupIconTest, ALateAnswerForAnOldAddressIsDropped) {
    ProxyGroupIconView view(images, clock, 28);
    // Must be set before the address is, or the server would answer at once and there would be no
    // late answer to drop.
    server.held.insert("/old-blue.png");
    view.setIconURL(server.url("/old-blue.png"));
    clock.advance(150ms);
    // The old request has to be on its way before the address changes; otherwise the wait would
    // simply be restarted and one request sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.paths.contains("/old-blue.png"); }, 10000));
    view.setIconURL(server.url("/new-red.png"));
    clock.advance(150ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.loadedImage().has_value(); }, 10000));
    server.release("/old-blue.png");
    // Joins the download still in flight, so the old answer has arrived when this returns.
    const std::optional<QImage> old = test::runTask(images.loadImage(server.url("/old-blue.png")), 10s);
    ASSERT_TRUE(old.has_value());
    // Gives the view its chance to take the late answer, so that the check below does not pass
    // merely because nothing was delivered yet.
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.loadedImage().has_value());
    // Red is the new address's picture; had the late answer been accepted, the pixel would be
    // blue.
    EXPECT_EQ(view.loadedImage()->pixelColor(0, 0), QColor(Qt::red));
}

} // namespace

namespace {

// The lowest row with ink in columns [from, to) of `image` (white ground), -1 for none.
int lowestInk(const QImage& image, int from, int to) {
    for (int y = image.height() - 1; y >= 0; --y) {
        // The bounds are held within the image, so a caller may pass a range that reaches past its
        // edges.
        for (int x = std::max(0, from); x < std::min(image.width(), to); ++x) {
            // Counts only fairly dark pixels as ink, so the faint grey of smoothed edges does not
            // shift the result by a row.
            if (qGray(image.pixel(x, y)) < 160)
                return y;
        }
    }
    return -1;
}

} // namespace

TEST(ShapedTextTest, TextsOfOneRowShareABaselineWhateverFallbackFontsTheyNeed) {
    QFont font = QApplication::font();
    font.setPixelSize(15);
    const QRectF row(0, 0, 400, 28);
    const ShapedText latin = shapedText(QStringLiteral("Auto"), font);
    const ShapedText mixed = shapedText(QStringLiteral("自动选择 Auto"), font);
    // The Chinese characters may come from a fallback font with other metrics. A baseline taken
    // from each text's own ascent would then differ between the two rows.
    EXPECT_DOUBLE_EQ(shapedBaseline(latin, row), shapedBaseline(mixed, row));
    EXPECT_GE(mixed.lineAscent, mixed.ascent);
    // Drawn: the Latin letters stand on the same row in both, however tall the CJK font is.
    const auto draw = [&](const ShapedText& text) {
        QImage image(400, 28, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        drawShaped(painter, text, row, Qt::AlignLeft);
        return image;
    };
    const QImage alone = draw(latin);
    const QImage beside = draw(mixed);
    // The mixed text ends in the same "Auto" as the plain one, so those letters begin where the
    // difference of the widths ends. Rounding up keeps the Chinese characters, which may reach
    // lower, out of the comparison.
    const int latinFrom = static_cast<int>(std::ceil(mixed.width - latin.width));
    // Two empty pictures would both give -1 and agree, so there must be ink before the rows are
    // compared.
    ASSERT_GE(lowestInk(alone, 0, 400), 0);
    EXPECT_EQ(lowestInk(beside, latinFrom, 400), lowestInk(alone, 0, 400));
}
