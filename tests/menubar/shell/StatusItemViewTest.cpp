// The status item's image: widths per display mode, where the icon and the speeds are drawn,
// and redrawing only when something shown changed.
#include "menubar/shell/StatusItemView.h"
#include "menubar/shell/StatusSlotImage.h"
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

// The rows of `image` with ink, as [first, last], or {-1, -1}.
std::pair<int, int> inkedRows(const QImage& image) {
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 40) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

// Trays give the item a square: the slot is drawn at its size, with two readable speed lines
// (text at least 9 pixels high) where they fit, the icon above them where it fits too, and the
// icon alone where no line would be readable.
TEST(StatusSlot, EachSlotSizeShowsWhatItCanHold) {
    const QImage icon = menuBarIconImage(4.0);
    struct Case {
        const char* name;
        bool icon;
        int side;
        bool speeds;    // two lines drawn
        bool iconAbove; // the icon's ink starts in the top rows
    };
    const Case cases[] = {
        {"icon and speed, 22", true, 22, true, false},
        {"icon and speed, 24", true, 24, true, false},
        {"icon and speed, 32", true, 32, true, true},
        {"speed only, 22", false, 22, true, false},
        {"speed only, 32", false, 32, true, false},
        {"icon and speed, 16", true, 16, false, true},
        {"speed only, 16 (icon instead)", false, 16, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusSlotContent with{icon, c.icon, true, 1536, 20480};
        StatusSlotContent without = with;
        without.showSpeed = false;
        const QImage slot = composeStatusSlot(with, c.side);
        ASSERT_EQ(slot.size(), QSize(c.side, c.side));
        const auto [first, last] = inkedRows(slot);
        ASSERT_GE(first, 0);
        EXPECT_EQ(slot == composeStatusSlot(without, c.side), !c.speeds);
        if (!c.speeds) {
            // The icon alone fills the slot.
            EXPECT_GE(last - first + 1, c.side / 2);
        } else if (c.iconAbove) {
            // The icon takes the rows above the two lines, at a size that reads.
            const auto [top, bottom] =
                inkedRows(slot.copy(0, 0, c.side, c.side - 2 * (kMinSpeedTextPixels + 1)));
            EXPECT_GE(top, 0);
            EXPECT_GE(bottom - top + 1, 8);
        }
        if (c.speeds) {
            // The lower line's ink spans at least 6 rows: a 9-pixel font's digits, not a smudge.
            const QImage lower = slot.copy(0, c.side / 2 + (c.iconAbove ? c.side / 4 - 3 : 0), c.side,
                                           c.side - c.side / 2 - (c.iconAbove ? c.side / 4 - 3 : 0));
            const auto [lf, ll] = inkedRows(lower);
            EXPECT_GE(ll - lf + 1, 6);
        }
    }
}

// "Icon and speed" in a slot with no room for the icon above the lines: arrows tell upload from
// download at the lines' left edge; with the speeds alone, or the icon above them, none.
TEST(StatusSlot, WhereTheIconHasNoRoomTheLinesCarryArrows) {
    const QImage icon = menuBarIconImage(4.0);
    const StatusSlotContent iconAndSpeed{icon, true, true, 0, 0}; // "0K": short, right-aligned
    StatusSlotContent speedOnly = iconAndSpeed;
    speedOnly.showIcon = false;
    const auto leftInk = [](const QImage& slot, int top, int bottom) {
        for (int y = top; y < bottom; ++y) {
            for (int x = 0; x < 5; ++x) {
                if (qAlpha(slot.pixel(x, y)) > 100)
                    return true;
            }
        }
        return false;
    };
    for (const QSize size : {QSize(22, 22), QSize(22, 20)}) {
        SCOPED_TRACE(size.height());
        const QImage marked = composeStatusSlot(iconAndSpeed, size);
        const QImage plain = composeStatusSlot(speedOnly, size);
        EXPECT_TRUE(leftInk(marked, 0, size.height() / 2));
        EXPECT_TRUE(leftInk(marked, size.height() / 2, size.height()));
        EXPECT_FALSE(leftInk(plain, 0, size.height()));
    }
    // At 32 pixels the icon stands above the lines, unmarked.
    const QImage tall = composeStatusSlot(iconAndSpeed, QSize(22, 32));
    EXPECT_FALSE(leftInk(tall, 32 - 2 * (kMinSpeedTextPixels + 1), 32));
}

// An XEmbed tray such as trayer keeps Qt's 22-pixel width and stretches the slot to the panel's
// height: a 22 × 32 slot has room for the icon above the two lines, and a square's lines stay
// whole in a taller one, centred.
TEST(StatusSlot, ATallSlotPutsTheIconAboveTheLines) {
    const QImage icon = menuBarIconImage(4.0);
    const StatusSlotContent iconAndSpeed{icon, true, true, 1536, 20480};
    StatusSlotContent speedOnly = iconAndSpeed;
    speedOnly.showIcon = false;
    const QSize tall(22, 32);
    const int iconRows = tall.height() - 2 * (kMinSpeedTextPixels + 1);

    const QImage withIcon = composeStatusSlot(iconAndSpeed, tall);
    ASSERT_EQ(withIcon.size(), tall);
    const auto [iconTop, iconBottom] = inkedRows(withIcon.copy(0, 0, tall.width(), iconRows));
    EXPECT_LE(iconTop, 2);
    EXPECT_GE(iconBottom - iconTop + 1, 8);
    const auto [lineTop, lineBottom] =
        inkedRows(withIcon.copy(0, iconRows + 2, tall.width(), tall.height() - iconRows - 2));
    EXPECT_GE(lineBottom - lineTop + 1, 6);

    // Without the icon: the square's two lines, centred in the height.
    const QImage lines = composeStatusSlot(speedOnly, tall);
    ASSERT_EQ(lines.size(), tall);
    EXPECT_EQ(lines.copy(0, 5, 22, 22), composeStatusSlot(speedOnly, 22));
    EXPECT_NE(lines, withIcon);

    // A square is the same drawing by either call.
    EXPECT_EQ(composeStatusSlot(iconAndSpeed, QSize(32, 32)), composeStatusSlot(iconAndSpeed, 32));
}

} // namespace
} // namespace tarnwick::shell
