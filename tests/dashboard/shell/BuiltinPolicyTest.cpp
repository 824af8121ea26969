/*
 * Checks the built-in policies from raw name to type, title, colour and badge. Raw names are
 * matched exactly, and a name that matches nothing gives neither a type nor a badge. Badges are
 * compared by cache key to show that they are shared, and by pixel to show what was drawn. Names
 * inside a longer text are replaced by their titles, and the last test draws all types onto one
 * sheet.
 */
#include "dashboard/shell/BuiltinProxyHelper.h"

#include "common/i18n/Localization.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

TEST(BuiltinPolicyTest, OnlyTheExactNamesArePoliciesAndHaveTitlesInBothLanguages) {
    EXPECT_EQ(builtin::proxyTypeFromRaw("DIRECT"), builtin::ProxyType::direct);
    // Near misses in case, in surrounding spaces and in length, plus the empty text. None may be
    // taken for the policy it resembles.
    for (const char* other : {"direct", "Direct", " DIRECT", "DIRECT ", "", "REJECT-drop"}) {
        EXPECT_FALSE(builtin::proxyTypeFromRaw(other)) << other;
        EXPECT_FALSE(builtin::badgeImage(other)) << other;
    }
    // Keeps the loop from passing on a short list. The badge sheet further down also has room for
    // just five columns.
    ASSERT_EQ(builtin::allProxyTypes().size(), 5);
    for (builtin::ProxyType type : builtin::allProxyTypes()) {
        EXPECT_EQ(builtin::proxyTypeFromRaw(builtin::rawValue(type)), type);
        EXPECT_TRUE(i18n::hasKey("en", builtin::titleKey(type)));
        EXPECT_TRUE(i18n::hasKey("zh-Hans", builtin::titleKey(type)));
    }
    EXPECT_EQ(builtin::badgeColor(builtin::ProxyType::pass), NamedColor::orange);
    EXPECT_EQ(builtin::badgeColor(builtin::ProxyType::compatible), NamedColor::blue);
}

TEST(BuiltinPolicyTest, BadgesAreMadeOncePerPolicy) {
    const auto first = builtin::badgeImage("REJECT");
    const auto second = builtin::badgeImage("REJECT");
    const auto drop = builtin::badgeImage("REJECT-DROP");
    ASSERT_TRUE(first && second && drop);
    // Equal cache keys mean the second call handed back the same icon data and did not draw it
    // anew.
    EXPECT_EQ(first->cacheKey(), second->cacheKey());
    EXPECT_NE(first->cacheKey(), drop->cacheKey());
    // Both red: the corner just inside the rounding shows the fill.
    const QImage reject = first->pixmap(QSize(16, 16), 1.0).toImage();
    const QImage rejectDrop = drop->pixmap(QSize(16, 16), 1.0).toImage();
    EXPECT_EQ(QColor(reject.pixel(2, 8)), color(NamedColor::red));
    EXPECT_EQ(QColor(rejectDrop.pixel(2, 8)), color(NamedColor::red));
    // The glyph is white: the cross's middle, drawn large enough to cover whole pixels.
    const QImage large = first->pixmap(QSize(64, 64), 1.0).toImage();
    EXPECT_EQ(QColor(large.pixel(32, 32)), QColor(Qt::white));
}

TEST(BuiltinPolicyTest, NamesInATextReadInTheUsersLanguageLongestFirst) {
    const QString drop = builtin::displayName(builtin::ProxyType::rejectDrop);
    const QString direct = builtin::displayName(builtin::ProxyType::direct);
    // REJECT is the beginning of REJECT-DROP. If the shorter name were replaced first, the result
    // would be its title followed by "-DROP".
    EXPECT_EQ(builtin::localizeNames("REJECT-DROP"), drop);
    EXPECT_EQ(builtin::localizeNames(QString::fromUtf8("香港 01 → DIRECT")),
              QString::fromUtf8("香港 01 → ") + direct);
    EXPECT_EQ(builtin::localizeNames("Proxy → Auto"), "Proxy → Auto");
    EXPECT_EQ(builtin::localizeNames("direct Direct"), "direct Direct");
    // Inside a longer name too: the replacement is by substring.
    EXPECT_EQ(builtin::localizeNames("MYDIRECTX"), "MY" + direct + "X");
}

TEST(BuiltinPolicyTest, DrawingABadgeReportsSuccessEvenForAnUnknownSymbol) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_TRUE(builtin::drawBadge(painter, NamedColor::blue, "no.such.symbol", QRectF(0, 0, 16, 16), 4));
    painter.end();
    // The fill is there although no glyph could be drawn over it, so true does not mean that the
    // symbol was found.
    EXPECT_EQ(QColor(image.pixel(8, 8)), color(NamedColor::blue));
}

// Every type's badge at 16, 32 and 64 px: drawn at that size, and no two types alike (a sheet of
// them when asked for).
TEST(BuiltinPolicyTest, EachTypesBadgeIsItsOwnAtThreeSizes) {
    const QList<int> sizes = {16, 32, 64};
    // Five columns of 72 and a margin of 8 make 368 pixels. The height is the top margin, the
    // three badge sizes and a gap of 8 after each row, 144 in all.
    QImage sheet(QSize(5 * 72 + 8, 8 + 16 + 32 + 64 + 24), QImage::Format_ARGB32);
    sheet.fill(QColor(0xf4, 0xf4, 0xf4));
    QPainter painter(&sheet);
    int y = 8;
    for (int size : sizes) {
        int x = 8;
        // Started afresh for each size, since badges need to differ from the others of their own
        // size.
        QList<QImage> drawn;
        for (builtin::ProxyType type : builtin::allProxyTypes()) {
            const QString name = builtin::rawValue(type);
            const QPixmap pixmap = builtin::badgeImage(name)->pixmap(QSize(size, size), 1.0);
            EXPECT_EQ(pixmap.size(), QSize(size, size)) << name.toStdString();
            const QImage image = pixmap.toImage();
            EXPECT_TRUE(test::showsSomething(image)) << name.toStdString() << " at " << size;
            EXPECT_FALSE(drawn.contains(image)) << name.toStdString() << " at " << size;
            drawn.append(image);
            painter.drawPixmap(x, y, pixmap);
            x += 72;
        }
        // Rows start at 8, 32 and 72, and the last step ends at 144, the sheet's height.
        y += size + 8;
    }
    painter.end();
    EXPECT_TRUE(test::saveScreenshot(sheet, "dashboard-policy-badges.png"));
}
