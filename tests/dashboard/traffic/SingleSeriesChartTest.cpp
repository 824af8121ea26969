// The single-series chart's domains, its dot and what it draws.
#include "dashboard/traffic/widgets/SingleSeriesChart.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace tarnwick::dashboard::traffic;
namespace test = tarnwick::test;

namespace {

// The image starts fully transparent, so a pixel with any alpha afterwards was put there by
// draw(); blank() relies on this.
QImage render(const QList<qint64>& history, QSize size = QSize(200, 80)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    SingleSeriesChart::draw(painter, size, history, QColor(0, 122, 255));
    return image;
}

bool blank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
        }
    }
    return true;
}

} // namespace

TEST(SingleSeriesChartTest, DomainsCoverTheSamplesWithAtLeastOneUnitOfHeight) {
    struct Case {
        QList<qint64> history;
        qint64 xMax;
        qint64 yMax;
    };
    // xMax is the index of the last sample, so three samples give 2. yMax is the largest sample
    // but never below 1, so {0, 0, 0} and {-5, -1} both give 1 and a later division by it stays
    // valid.
    const Case cases[] = {
        {{42}, 0, 42},  {{0, 0, 0}, 2, 1}, {{1, 0, 1}, 2, 1},
        {{2, 1}, 1, 2}, {{-5, -1}, 1, 1},  {{3, 900, 7}, 2, 900},
    };
    for (const Case& c : cases) {
        const SingleSeriesChartGeometry g = singleSeriesChartGeometry(c.history, QSizeF(200, 80));
        EXPECT_EQ(g.xMax, c.xMax) << c.history.size();
        EXPECT_EQ(g.yMax, c.yMax) << c.history.size();
    }
}

TEST(SingleSeriesChartTest, TheDotSitsOnTheNewestSampleNotTheLargest) {
    const SingleSeriesChartGeometry g = singleSeriesChartGeometry({10, 100, 40}, QSizeF(200, 80));
    ASSERT_TRUE(g.dot.has_value());
    EXPECT_DOUBLE_EQ(g.dot->x(), g.plot.right());
    // The newest sample is 40 and the largest 100, so the dot sits 40 / 100 = 0.4 of the plot's
    // height above the bottom.
    EXPECT_DOUBLE_EQ(g.dot->y(), g.plot.bottom() - g.plot.height() * 0.4);
    // One sample: its dot, in the middle, and no line.
    const SingleSeriesChartGeometry one = singleSeriesChartGeometry({5}, QSizeF(200, 80));
    ASSERT_TRUE(one.dot.has_value());
    // With one sample xMax is 0, so its place can't come from index / xMax; the centre is expected
    // instead. The 5 is also the largest value, which puts the dot at the top.
    EXPECT_DOUBLE_EQ(one.dot->x(), one.plot.center().x());
    EXPECT_DOUBLE_EQ(one.dot->y(), one.plot.top());
    EXPECT_TRUE(one.line.isEmpty());
    // All zeros: the line runs along the bottom.
    const SingleSeriesChartGeometry zeros = singleSeriesChartGeometry({0, 0, 0, 0}, QSizeF(200, 80));
    // yMax is 1 here, so each zero lands at 0 / 1 of the height, on the bottom edge.
    EXPECT_DOUBLE_EQ(zeros.line.boundingRect().top(), zeros.plot.bottom());
    // The curve passes through every sample.
    const SingleSeriesChartGeometry g2 = singleSeriesChartGeometry({1, 5, 2, 8, 3}, QSizeF(400, 100));
    // Each cubic segment is three elements; its last is the next sample.
    ASSERT_EQ(g2.line.elementCount(), 1 + 3 * (g2.points.size() - 1));
    // Element 0 is the move to the first point and each cubic adds two control points and an end
    // point, so sample i is element 3 * i. Five samples give 1 + 3 * 4 = 13 elements.
    for (qsizetype i = 1; i < g2.points.size(); ++i)
        EXPECT_EQ(QPointF(g2.line.elementAt(static_cast<int>(3 * i))), g2.points[i]) << i;
    EXPECT_EQ(g2.line.currentPosition(), g2.points.last());
    EXPECT_EQ(QPointF(g2.line.elementAt(0)), g2.points.first());
}

TEST(SingleSeriesChartTest, AnEmptyHistoryDrawsNothingAndAHistoryDraws) {
    EXPECT_TRUE(blank(render({})));
    // A lone zero still has to leave pixels: an idle history is not the same as an empty one.
    EXPECT_FALSE(blank(render({0})));
    QImage image(QSize(360, 120), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    SingleSeriesChart::draw(painter, image.size(), {120, 340, 260, 800, 540, 610, 300, 90, 420, 700, 380},
                            QColor(88, 86, 214));
    // Painting must end before the image is checked and saved.
    painter.end();
    EXPECT_TRUE(test::showsSomething(image));
    EXPECT_TRUE(test::saveScreenshot(image, QStringLiteral("single-series-chart.png")));
}
