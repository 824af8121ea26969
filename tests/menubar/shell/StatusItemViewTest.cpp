// The status item's image: widths per display mode, where the icon and the speeds are drawn,
// and redrawing only when something shown changed.
#include "menubar/shell/StatusItemView.h"
#include "menubar/shell/SymbolIcons.h"

#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

// Whether any pixel in the columns [from, to) is not transparent.
bool inked(const QImage& image, int from, int to) {
    for (int x = from; x < to && x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
        }
    }
    return false;
}

class StatusItemViewTest : public ::testing::Test {
protected:
    StatusItemView view{menuBarIconImage(1.0), 22, 1.0};
    QList<int> deliveredWidths;
    void SetUp() override {
        view.setStatusItem([this](const QImage&, int width) { deliveredWidths.append(width); });
    }
};

TEST_F(StatusItemViewTest, WidthsAndLayoutPerDisplayMode) {
    struct Case {
        const char* name;
        bool speed;
        bool icon;
        int width;
        bool iconInk;
        bool textInk;
    };
    const Case cases[] = {
        {"icon and speed", true, true, 74, true, true},
        {"icon only", false, true, 26, true, false},
        {"speed only", true, false, 48, false, true},
        {"neither", false, false, 26, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.configureDisplay(c.speed, c.icon);
        view.updateSpeed(2048, 512000);
        EXPECT_EQ(view.width(), c.width);
        EXPECT_EQ(deliveredWidths.last(), c.width);
        const QImage& image = view.image();
        EXPECT_EQ(image.size(), QSize(c.width, 22));
        EXPECT_EQ(inked(image, 0, 26), c.iconInk || (c.textInk && !c.icon));
        if (c.icon && c.speed) {
            EXPECT_TRUE(inked(image, 26, 74));
        }
        // The text ends 3 points before the right edge.
        EXPECT_FALSE(inked(image, c.width - 2, c.width));
    }
}

TEST_F(StatusItemViewTest, RedrawsOnlyWhenTheShownTextChanges) {
    view.configureDisplay(true, true);
    const int start = view.renderCount();
    view.updateSpeed(100, 200);
    EXPECT_EQ(view.renderCount(), start + 1);
    view.updateSpeed(100, 200);
    view.refreshIcon();
    view.configureDisplay(true, true);
    EXPECT_EQ(view.renderCount(), start + 1);
    view.updateSpeed(100, 201);
    EXPECT_EQ(view.renderCount(), start + 2);
    EXPECT_EQ(view.uploadText(), "100KB/s");
    EXPECT_EQ(view.downloadText(), "201KB/s");
}

TEST_F(StatusItemViewTest, HiddenSpeedsKeepTheirLastTexts) {
    view.configureDisplay(true, true);
    view.updateSpeed(300, 400);
    view.configureDisplay(false, true);
    const int renders = view.renderCount();
    view.updateSpeed(9999, 9999);
    EXPECT_EQ(view.renderCount(), renders);
    EXPECT_EQ(view.uploadText(), "300KB/s");
    view.configureDisplay(true, true);
    EXPECT_EQ(view.downloadText(), "400KB/s");
}

TEST(StatusItemViewWithoutIcon, KeepsTheIconSquareBlank) {
    StatusItemView view{QImage(), 22, 1.0};
    view.configureDisplay(true, true);
    view.updateSpeed(1, 1);
    EXPECT_EQ(view.width(), 74);
    EXPECT_FALSE(inked(view.image(), 0, 26));
    EXPECT_TRUE(inked(view.image(), 26, 74));
}

TEST(StatusItemViewPixelRatio, DrawsAtTheScreensDensity) {
    StatusItemView view{menuBarIconImage(2.0), 22, 2.0};
    view.configureDisplay(true, true);
    EXPECT_EQ(view.image().size(), QSize(148, 44));
    EXPECT_DOUBLE_EQ(view.image().devicePixelRatio(), 2.0);
}

} // namespace
} // namespace tarnwick::shell
