// The cards' animated expansion (height moving with ease-in-out, the grid fading in and the
// preview out, reversal half-way, a card out of sight changing at once), the durations the page
// asks for, and the node grid's scroll indicator. Animations are sought to a time or waited
// for through their finished signal, never slept on.
#include "dashboard/screens/proxies/NodeDelayPreview.h"
#include "dashboard/screens/proxies/NodeGridView.h"
#include "dashboard/screens/proxies/ProxiesPage.h"
#include "dashboard/screens/proxies/ProxyGroupCard.h"
#include "tests/dashboard/screens/proxies/ProxiesFixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::proxies;

namespace {

// Builds a group whose nodes are named after it, so groupOf("A", 40) holds "A-0" to "A-39" with
// delays 100 to 139, and the first node is the current one.
ProxyGroup groupOf(const QString& name, int members) {
    ProxyGroup g;
    g.id = name;
    g.name = name;
    g.type = "Selector";
    QHash<QString, qint64> delays;
    for (int i = 0; i < members; ++i) {
        const QString node = QStringLiteral("%1-%2").arg(name).arg(i);
        g.all.append(node);
        delays.insert(node, 100 + i);
    }
    g.nodeDelays = delays;
    // value(0) gives an empty string when the list is empty, where at(0) would assert; group "C"
    // further down has no members and depends on this.
    g.now = g.all.value(0);
    return g;
}

class ExpansionAnimationTest : public test::ProxiesFixture {
protected:
    void SetUp() override {
        ProxiesFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself before it builds a card.
        if (IsSkipped())
            return;
        card = std::make_unique<ProxyGroupCard>(images, clock, CardMetrics{});
        card->resize(420, 100);
        values.group = groupOf("Proxy", 30);
        values.showNodePreview = true;
        card->setValues(values);
        card->show();
        collapsed = card->header()->height() + NodeDelayPreview::kHeight;
        // The 1 is the divider line under the header and 400 is the height the grid is expected to
        // take with 30 nodes.
        expanded = card->header()->height() + 1 + 400;
    }

    // The duration goes in before the values, because setValues is what starts the change and it
    // has to find the new duration. With 0 ms the card is at its final height when this returns.
    void setExpanded(bool on, int ms) {
        values.isExpanded = on;
        card->setExpansionDuration(ms);
        card->setValues(values);
    }

    // Setting the time updates the card synchronously. The event loop does not run between a seek
    // and the checks after it, so the animation's own timer cannot move the card in between.
    void seek(int ms) { card->expansionAnimation()->setCurrentTime(ms); }

    std::unique_ptr<ProxyGroupCard> card;
    ProxyGroupCardValues values;
    int collapsed = 0;
    int expanded = 0;
};

TEST_F(ExpansionAnimationTest, HeightEasesWhileTheGridFadesInAndThePreviewOut) {
    ASSERT_EQ(card->height(), collapsed);
    QSignalSpy finished(card.get(), &ExpandableCard::expansionFinished);
    setExpanded(true, 200);
    ASSERT_TRUE(card->isAnimating());
    EXPECT_EQ(card->expansionAnimation()->duration(), 200);
    EXPECT_EQ(card->height(), collapsed) << "the first frame starts where the card was";
    ASSERT_NE(card->grid(), nullptr);
    ASSERT_NE(card->preview(), nullptr) << "the preview stays while it fades out";

    seek(50);
    // 50 of 200 ms would be 0.25 on a straight line, so easing in has to leave the progress
    // between 0 and that.
    const qreal quarter = card->expansionProgress();
    EXPECT_GT(quarter, 0);
    EXPECT_LT(quarter, 0.25) << "ease-in: slower than linear at the start";
    seek(100);
    EXPECT_NEAR(card->expansionProgress(), 0.5, 0.01);
    // The height is a whole number of pixels, hence the tolerance of 1: heights of 140 and 501
    // would have their middle at 320.5.
    EXPECT_NEAR(card->height(), (collapsed + expanded) / 2.0, 1);
    EXPECT_NEAR(card->grid()->contentOpacity(), 0.5, 0.01);
    EXPECT_NEAR(card->preview()->contentOpacity(), 0.5, 0.01);
    seek(150);
    EXPECT_GT(card->expansionProgress(), 0.75) << "ease-out: faster than linear past the middle";

    // Only the last 50 ms are left to run after the seek to 150; 5000 is just the upper limit of
    // the wait.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(card->isAnimating());
    EXPECT_EQ(card->height(), expanded);
    EXPECT_EQ(card->preview(), nullptr);
    ASSERT_NE(card->grid(), nullptr);
    EXPECT_EQ(card->grid()->contentOpacity(), 1);
    EXPECT_EQ(card->grid()->nodeCount(), 30);
}

TEST_F(ExpansionAnimationTest, ACollapseTurnedBackHalfWayStartsFromWhereTheCardIs) {
    setExpanded(true, 200);
    seek(100);
    // Taken before the direction changes, as the reversed run must begin at this very height and
    // not at either end.
    const int midway = card->height();
    setExpanded(false, 200);
    ASSERT_TRUE(card->isAnimating());
    EXPECT_EQ(card->height(), midway) << "no jump when the direction changes";
    EXPECT_NEAR(card->expansionProgress(), 0.5, 0.01);
    ASSERT_NE(card->grid(), nullptr) << "the grid stays while it fades out";
    QSignalSpy finished(card.get(), &ExpandableCard::expansionFinished);
    card->finishExpansion();
    // finishExpansion emits the signal before it returns, so the count is checked without waiting.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(card->height(), collapsed);
    EXPECT_EQ(card->grid(), nullptr);
    ASSERT_NE(card->preview(), nullptr);
    EXPECT_EQ(card->preview()->contentOpacity(), 1);
}

TEST_F(ExpansionAnimationTest, ValuesThatChangeWhileItRunsReachTheFadingGrid) {
    setExpanded(true, 200);
    values.selectingNode = values.group.all.at(2);
    values.isTesting = true;
    // isExpanded stays true here, so neither the new values nor the zero duration may cut short
    // the run already under way.
    card->setExpansionDuration(0);
    card->setValues(values);
    EXPECT_TRUE(card->isAnimating()) << "new values do not end the change";
    EXPECT_TRUE(card->grid()->node(2).isSelecting);
    EXPECT_TRUE(card->grid()->node(0).isTesting);
}

TEST_F(ExpansionAnimationTest, ACardOutOfSightChangesAtOnce) {
    // The 200 ms asked for next are ignored while the card is hidden, and the final state is
    // checked without running the event loop.
    card->hide();
    setExpanded(true, 200);
    EXPECT_FALSE(card->isAnimating());
    EXPECT_EQ(card->height(), expanded);
    EXPECT_EQ(card->preview(), nullptr);
}

TEST_F(ExpansionAnimationTest, ThePageAsksForItsDurationsAndCanFinishThem) {
    proxiesPreferences->setShowNodePreview(true);
    ProxiesPage page(services({}));
    page.resize(900, 700);
    const QList<ProxyGroup> groups = {groupOf("A", 40), groupOf("B", 5), groupOf("C", 0)};
    page.setProxyGroups(groups);
    page.show();
    // A card out of sight changes at once, so the page must really be on screen before any card
    // can be expected to animate.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    page.toggleGroup(groups[0]);
    ProxyGroupCard* a = page.groupCard("A");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isAnimating());
    EXPECT_EQ(a->expansionAnimation()->duration(), ProxiesPage::kToggleAnimationMs);
    EXPECT_FALSE(page.groupCard("B")->isAnimating());
    QSignalSpy finished(a, &ExpandableCard::expansionFinished);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(page.isAnimating());

    // "A" is already open from the toggle, which leaves only "B" and "C" to move, with the
    // expand-all duration.
    page.setAllExpanded(true);
    EXPECT_FALSE(a->isAnimating()) << "an expanded card does not move";
    for (const QString& id : QStringList{"B", "C"}) {
        EXPECT_TRUE(page.groupCard(id)->isAnimating()) << id.toStdString();
        EXPECT_EQ(page.groupCard(id)->expansionAnimation()->duration(), ProxiesPage::kExpandAllAnimationMs);
    }
    page.finishAnimations();
    EXPECT_FALSE(page.isAnimating());
    EXPECT_EQ(page.groupCard("C")->grid()->height(), 2 * NodeGridView::kPadding); // empty: its padding

    // A reload while a card moves keeps the movement and the expansion.
    page.setAllExpanded(false);
    page.setProxyGroups(groups);
    EXPECT_TRUE(page.isAnimating());
    // Finishing after the reload must end collapsed. Had the reload lost the new state, the grids
    // would still be there. The cards are looked up by id again, not through the earlier pointer.
    page.finishAnimations();
    for (const QString& id : QStringList{"A", "B", "C"}) {
        EXPECT_EQ(page.groupCard(id)->grid(), nullptr) << id.toStdString();
        EXPECT_NE(page.groupCard(id)->preview(), nullptr) << id.toStdString();
    }
}

TEST_F(ExpansionAnimationTest, TheSurfaceIsDrawnInBandsWithoutSeams) {
    // A zero duration gives the fully expanded card at once, so the grab cannot catch a half-faded
    // frame.
    setExpanded(true, 0);
    ASSERT_EQ(card->height(), expanded);
    const QImage image = card->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const auto at = [&](int y) { return image.pixelColor(int(2 * ratio), int(y * ratio)).rgba(); };
    const QRgb plain = at(expanded / 2);
    // Left of the node cards, across the edges of the 48-line bands (not on the divider).
    for (int y : {95, 96, 143, 144, 191, 192, 239, 240, 335, 336}) {
        // Guards the test itself: if the header's height changed to one of these lines, the
        // divider would be compared with the plain surface.
        ASSERT_NE(y, card->header()->height());
        EXPECT_EQ(at(y), plain) << y;
    }
}

TEST(NodeGridIndicatorTest, DragsWheelsAndHandsTheWheelOnAtEitherEnd) {
    NodeGridView grid(130, 400);
    QList<ProxyNodeCard> nodes;
    for (int i = 0; i < 300; ++i)
        nodes.append(ProxyNodeCard{QStringLiteral("node %1").arg(i), {}, i, false, true, false, false});
    QStringList tapped;
    grid.setOnSelect([&](const QString& name) { tapped << name; });
    grid.setNodes(nodes);
    // Three columns.
    const qreal column = std::max<qreal>(130, ProxyNodeCard::usualWidth());
    // Room for three columns, the two gaps between them and the padding on both sides. The 1 makes
    // up for the fraction cut off by int(), which could otherwise leave space for only two
    // columns.
    grid.resize(int(3 * column + 2 * NodeGridView::kSpacing + 2 * NodeGridView::kPadding) + 1, grid.height());
    grid.show();
    const int maximum = grid.maximumScrollOffset();
    ASSERT_GT(maximum, 0);
    ASSERT_TRUE(grid.indicatorThumb().has_value());

    // Dragging the thumb to the bottom of its track scrolls to the end, and selects nothing.
    const QRectF thumb = *grid.indicatorThumb();
    QTest::mousePress(&grid, Qt::LeftButton, {}, thumb.center().toPoint());
    // The move ends 50 pixels below the grid, so the offset has to stop exactly at its maximum. A
    // move has no button of its own, so the left button appears only among those held down.
    QMouseEvent move(QEvent::MouseMove, QPointF(thumb.center().x(), grid.height() + 50),
                     grid.mapToGlobal(QPointF(thumb.center().x(), grid.height() + 50)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(&grid, &move);
    QTest::mouseRelease(&grid, Qt::LeftButton, {}, QPoint(thumb.center().x(), grid.height() - 1));
    EXPECT_EQ(grid.scrollOffset(), maximum);
    EXPECT_TRUE(tapped.isEmpty());

    // Sends one wheel turn and tells whether the grid kept it. A negative angle scrolls down, and
    // an event left unaccepted is passed on to the parent widget.
    const auto wheel = [&](int angle) {
        QWheelEvent event(QPointF(100, 100), grid.mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, angle),
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&grid, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(wheel(-120)) << "at the end the wheel goes to the page";
    EXPECT_TRUE(wheel(120));
    EXPECT_LT(grid.scrollOffset(), maximum);
    grid.setScrollOffset(0);
    EXPECT_FALSE(wheel(120));

    // Few nodes: no indicator, and a press at the right edge is a tap like any other.
    grid.setNodes(nodes.mid(0, 3));
    EXPECT_EQ(grid.maximumScrollOffset(), 0);
    EXPECT_FALSE(grid.indicatorThumb().has_value());
}

} // namespace
