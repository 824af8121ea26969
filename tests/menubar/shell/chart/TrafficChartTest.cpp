// The traffic card's chart geometry, its figures' texts and the card's click.
#include "menubar/shell/chart/DualSpeedChart.h"
#include "menubar/shell/chart/TrafficChartCard.h"
#include "menubar/shell/chart/TrafficInfoCompact.h"

#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick::settings {
namespace {

QList<qint64> zeros(int n) {
    return QList<qint64>(n, 0);
}

// Sixty zero samples in both series set `empty` and give no points. One moving series is enough to
// change that: in the zeroUploadFlatLine case below, the zero series is drawn as a flat line
// because the other one moves.
TEST(DualSpeedChartGeometry, AnIdleChartDrawsNothing) {
    const auto geometry = dualSpeedChartGeometry(zeros(60), zeros(60), {298, 57});
    EXPECT_TRUE(geometry.empty);
    EXPECT_TRUE(geometry.uploadLine.isEmpty());
    EXPECT_TRUE(geometry.downloadLine.isEmpty());
}

struct LineCase {
    const char* name;
    QList<qint64> upload;
    QList<qint64> download;
    QSizeF size;
    // Expected points, upload then download (empty: not drawn).
    QList<QPointF> uploadPoints;
    QList<QPointF> downloadPoints;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. Without it a failing parameter would be printed as raw bytes instead of its case name.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class DualSpeedChartLines : public ::testing::TestWithParam<LineCase> {};

// Samples are spread over width / (n - 1), so three samples at width 100 stand at 0, 50 and 100. A
// height is the sample's share of its own series' maximum: with height 40, upload 10 of 20 gives 9
// of the 18 points and y = 20 - 9 = 11, while download 1000 of 2000 gives y = 20 + 9 = 29. A zero
// sample still keeps one point off the centre, at 19 or 21.
TEST_P(DualSpeedChartLines, PointsFollowTheirOwnScale) {
    const LineCase& c = GetParam();
    const auto geometry = dualSpeedChartGeometry(c.upload, c.download, c.size);
    ASSERT_FALSE(geometry.empty);
    // This has to be a fatal check, since the loop below indexes the computed line by the expected
    // line's size.
    ASSERT_EQ(geometry.uploadLine.size(), c.uploadPoints.size());
    for (qsizetype i = 0; i < c.uploadPoints.size(); ++i) {
        EXPECT_NEAR(geometry.uploadLine.at(i).x(), c.uploadPoints.at(i).x(), 1e-9) << "upload " << i;
        EXPECT_NEAR(geometry.uploadLine.at(i).y(), c.uploadPoints.at(i).y(), 1e-9) << "upload " << i;
    }
    ASSERT_EQ(geometry.downloadLine.size(), c.downloadPoints.size());
    for (qsizetype i = 0; i < c.downloadPoints.size(); ++i) {
        EXPECT_NEAR(geometry.downloadLine.at(i).x(), c.downloadPoints.at(i).x(), 1e-9) << "download " << i;
        EXPECT_NEAR(geometry.downloadLine.at(i).y(), c.downloadPoints.at(i).y(), 1e-9) << "download " << i;
    }
}

// Height 40: centre 20, 18 points on each side.
INSTANTIATE_TEST_SUITE_P(
    Cases, DualSpeedChartLines,
    ::testing::Values(
        // All-zero upload: a flat line 1 point above the centre; download fills its half and its
        // largest sample reaches 2 points from the bottom.
        LineCase{"zeroUploadFlatLine",
                 {0, 0, 0},
                 {0, 50, 100},
                 {100, 40},
                 {{0, 19}, {50, 19}, {100, 19}},
                 {{0, 21}, {50, 29}, {100, 38}}},
        // Largest sample 1: S = 1, so 1 reaches the full height.
        LineCase{"largestSampleOne", {1, 0}, {0, 1}, {10, 40}, {{0, 2}, {10, 19}}, {{0, 21}, {10, 38}}},
        // A series of one sample is not drawn; the other still is.
        LineCase{"shortSeriesLeftOut", {5}, {4, 8}, {10, 40}, {}, {{0, 29}, {10, 38}}},
        // Each series has its own scale: equal heights for very different speeds.
        LineCase{"ownScales", {10, 20}, {1000, 2000}, {30, 40}, {{0, 11}, {30, 2}}, {{0, 29}, {30, 38}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DualSpeedChartGeometry, AreasCloseAlongTheCentreLine) {
    const auto geometry = dualSpeedChartGeometry({0, 4}, {2, 2}, {20, 40});
    // Two samples give two points on the line, then two corners on the centre line at half of
    // height 40. The corners run from right to left, so the outline closes without crossing
    // itself.
    ASSERT_EQ(geometry.uploadArea.size(), 4);
    EXPECT_EQ(geometry.uploadArea.at(2), QPointF(20, 20));
    EXPECT_EQ(geometry.uploadArea.at(3), QPointF(0, 20));
    ASSERT_EQ(geometry.downloadArea.size(), 4);
    EXPECT_EQ(geometry.downloadArea.at(2), QPointF(20, 20));
}

TEST(DualSpeedBars, BarsStandOnAndHangFromTheCentre) {
    // Four upload samples at width 40 make each bar 10 wide. The two download bars keep that
    // width, so their row is 20 wide and starts at (40 - 20) / 2 = 10.
    const auto bars = dualSpeedBarsGeometry({0, 5, 10, 10}, {4, 2}, {40, 40});
    ASSERT_EQ(bars.uploadBars.size(), 4);
    // Width 40 / 4 upload samples; half height 20, 18 usable.
    EXPECT_EQ(bars.uploadBars.at(0), QRectF(0, 20, 10, 0)); // no minimum height
    // Sample 5 of a maximum of 10 is 9 of the 18 usable points tall, so its top lies at 20 - 9 =
    // 11.
    EXPECT_EQ(bars.uploadBars.at(1), QRectF(10, 11, 10, 9));
    EXPECT_EQ(bars.uploadBars.at(3), QRectF(30, 2, 10, 18));
    ASSERT_EQ(bars.downloadBars.size(), 2);
    // Download bars are as wide as upload bars, the row centred.
    EXPECT_EQ(bars.downloadBars.at(0), QRectF(10, 20, 10, 18));
    // Download scales to its own maximum of 4, so sample 2 is 9 tall. The bar starts at the centre
    // and grows downwards.
    EXPECT_EQ(bars.downloadBars.at(1), QRectF(20, 20, 10, 9));
    // The line is half a point thick and straddles the centre at 20, from 19.75 to 20.25.
    EXPECT_EQ(bars.centreLine, QRectF(0, 19.75, 40, 0.5));
}

// With no upload samples there is no slot width to derive, and each download bar takes the whole
// width of 30. Zero samples still produce bars, with height 0.
TEST(DualSpeedBars, NoUploadSamplesGiveFullWidthBars) {
    const auto bars = dualSpeedBarsGeometry({}, {0, 0}, {30, 20});
    EXPECT_TRUE(bars.uploadBars.isEmpty());
    ASSERT_EQ(bars.downloadBars.size(), 2);
    EXPECT_EQ(bars.downloadBars.at(0).width(), 30);
    EXPECT_EQ(bars.downloadBars.at(0).height(), 0);
}

TEST(TrafficInfoCompactText, SpeedDotTotal) {
    // The first argument counts in KB per second and the second in bytes: 1572864 / 1048576 = 1.5
    // MB. From 1024 KB/s on, as in the next case, the speed turns to MB with two decimals, while
    // totals keep one.
    EXPECT_EQ(TrafficInfoCompact::text(512, 1572864), "512 KB/s · 1.5 MB");
    EXPECT_EQ(TrafficInfoCompact::text(2048, 3221225472LL), "2.00 MB/s · 3.0 GB");
    EXPECT_EQ(TrafficInfoCompact::text(0, 0), "0 KB/s · 0.0 KB");
}

TEST(TrafficChartCardView, ShowsItsFiguresAndReportsAClick) {
    TrafficChartCard card;
    card.resize(298, TrafficChartCard::kHeight);
    EXPECT_EQ(card.height(), 85);
    EXPECT_EQ(card.memoryText(), "0 MB");
    TrafficCardFigures figures;
    figures.connectionCount = 42;
    // 157286400 / 1048576 = 150, shown without decimals.
    figures.memoryInUse = 157286400;
    card.setFigures(figures);
    EXPECT_EQ(card.connectionText(), "42");
    EXPECT_EQ(card.memoryText(), "150 MB");

    // The spy's count is cumulative, so the second check for 1 means that the right click added
    // nothing.
    QSignalSpy clicks(&card, &TrafficChartCard::clicked);
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(150, 40));
    EXPECT_EQ(clicks.count(), 1);
    QTest::mouseClick(&card, Qt::RightButton, {}, QPoint(150, 40));
    EXPECT_EQ(clicks.count(), 1);
}

TEST(TrafficChartCardView, AnIdleCardDrawsNoChart) {
    // Only the chart's colours tell whether the chart was drawn.
    auto countChartPixels = [](const TrafficCardFigures& figures) {
        // A new card for each call keeps the history of one measurement out of the next.
        TrafficChartCard card;
        card.resize(298, TrafficChartCard::kHeight);
        card.setFigures(figures);
        QImage image(card.size(), QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so without the fill leftover memory could be counted
        // as chart colour.
        image.fill(Qt::white);
        card.render(&image);
        int count = 0;
        const QColor download = trafficDownloadColor();
        // A tolerance on each channel still accepts pixels whose colour shifted slightly through
        // blending at the edges.
        auto near = [](int a, int b) { return std::abs(a - b) < 24; };
        for (int y = 30; y < 70; ++y) {
            for (int x = 60; x < 240; ++x) {
                const QColor pixel(image.pixel(x, y));
                count += near(pixel.red(), download.red()) && near(pixel.green(), download.green()) &&
                                 near(pixel.blue(), download.blue())
                             ? 1
                             : 0;
            }
        }
        return count;
    };
    EXPECT_EQ(countChartPixels({}), 0);
    TrafficCardFigures busy;
    // Sixty samples with values that keep changing give both series a non-zero maximum, so the
    // chart is not taken for idle.
    for (int i = 0; i < 60; ++i)
        busy.history.append(i, (i % 7) * 100);
    EXPECT_GT(countChartPixels(busy), 0);
}

} // namespace
} // namespace tarnwick::settings
