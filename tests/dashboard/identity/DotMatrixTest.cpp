// The dot-matrix pictures, their noise and their geometry.
#include "dashboard/identity/DotMatrix.h"

#include <gtest/gtest.h>

using namespace tarnwick::dashboard::identity;

namespace {

// Dots are numbered row by row, so index % 12 is the column and index / 12 the row: dot 13 is row
// 1, column 1.
constexpr int kCols = 12;

QSet<int> lit(DotMatrixMode mode, const QString& name = {}, double seed = 0.5) {
    return litDots(mode, name, seed, kCols);
}

} // namespace

TEST(DotMatrix, NumbersLightTheirDigitsAndKeepTheGapColumnsDark) {
    // The sum of the three digits' dots: 16 for the 5, 15 for the 2 and 20 for the 0.
    EXPECT_EQ(lit(DotMatrixMode::number520).size(), 51);
    EXPECT_EQ(lit(DotMatrixMode::number111).size(), 36);
    // Modes that are not numbers give an empty text and are skipped.
    for (const DotMatrixMode mode : kAllDotMatrixModes) {
        const QString number = numberText(mode);
        if (number.isEmpty())
            continue;
        SCOPED_TRACE(number.toStdString());
        EXPECT_EQ(numberMode(number), mode);
        for (const int index : lit(mode)) {
            const int column = index % kCols;
            // Each digit is three columns wide and followed by one dark column, so the digits take
            // columns 0-2, 4-6 and 8-10.
            EXPECT_NE(column, 3);
            EXPECT_NE(column, 7);
            EXPECT_NE(column, 11);
            EXPECT_LT(index / kCols, 9);
        }
    }
    // Both nines light (the 9 is ours), the same dots shifted by eight columns.
    const QSet<int> nineOneNine = lit(DotMatrixMode::number919);
    QSet<int> first;
    QSet<int> last;
    for (const int index : nineOneNine) {
        // Taking 8 off an index moves the third digit onto the first in the same row: 20 (row 1,
        // column 8) becomes 12 (row 1, column 0).
        if (index % kCols <= 2)
            first.insert(index);
        if (index % kCols >= 8)
            last.insert(index - 8);
    }
    // Two empty sets would also be equal, so the comparison proves something only if dots were
    // found.
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first, last);
    EXPECT_FALSE(numberMode("5200").has_value());
    EXPECT_FALSE(numberMode("").has_value());
    // A character without a glyph adds no dots, and anything after the third digit is ignored.
    EXPECT_EQ(digitGlyphs("4").size(), 0);
    EXPECT_EQ(digitGlyphs("5x0").size(), 16 + 20);
    EXPECT_EQ(digitGlyphs("5205"), digitGlyphs("520"));
}

TEST(DotMatrix, LetterGlyphsMatchTheirDotCounts) {
    // In alphabetical order, from 26 dots for A to 21 for Z.
    const int counts[] = {26, 33, 21, 24, 25, 19, 25, 23, 17, 17, 19, 15, 24,
                          24, 24, 21, 28, 26, 23, 15, 21, 16, 24, 15, 12, 21};
    for (int i = 0; i < 26; ++i) {
        const QString letter(QChar('A' + i));
        SCOPED_TRACE(letter.toStdString());
        const Glyph glyph = letterGlyph(letter);
        EXPECT_EQ(glyph.size(), counts[i]);
        for (const Dot& dot : glyph)
            EXPECT_LT(dot.column, 10);
    }
    EXPECT_EQ(heartGlyph().size(), 34);
}

TEST(DotMatrix, TheNamesFirstCapitalChoosesTheLetter) {
    const struct {
        const char* name;
        QString letter;
        bool heart;
    } cases[] = {
        {"", "C", false},
        {"ada", "A", false},
        {"Zoe", "Z", false},
        {"éva", "É", true},
        {"E\u0301va", "E\u0301", true},
        {"7x", "7", true},
        {"李", "李", true},
    };
    // The letter is the whole first character in upper case, combining accent included. One
    // outside A-Z is still returned by usernameLetter, but the picture falls back to the heart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(usernameLetter(name), c.letter);
        const QSet<int> dots = lit(DotMatrixMode::username, name);
        EXPECT_EQ(dots == lit(DotMatrixMode::heart), c.heart);
    }
    EXPECT_EQ(lit(DotMatrixMode::username, ""),
              litDots(DotMatrixMode::randomLetter, {}, 2.0 / 26, kCols)); // C
}

TEST(DotMatrix, TheSeedChoosesTheRandomLetter) {
    // The seed times 26, rounded down, is the letter's index: 0.5 gives 13, N, and 0.99 gives
    // 25.74, so 25, Z.
    EXPECT_EQ(randomLetter(0.5), "N");
    EXPECT_EQ(randomLetter(0), "A");
    EXPECT_EQ(randomLetter(0.99), "Z");
    // The name passed here has no effect: the seed gives N, the same picture as a name starting
    // with N.
    EXPECT_EQ(lit(DotMatrixMode::randomLetter, "Ada", 0.5), QSet<int>(lit(DotMatrixMode::username, "Nia")));
}

TEST(DotMatrix, UnlitNoiseDependsOnlyOnSeedAndPlace) {
    EXPECT_DOUBLE_EQ(unlitOpacity(0, 0.5, kCols), 0.25);
    EXPECT_DOUBLE_EQ(unlitOpacity(1, 0.5, kCols), 0.45);
    EXPECT_DOUBLE_EQ(unlitOpacity(12, 0.5, kCols), 0.35);
    // Four rows are enough: the last index, 47, plus 60 is 107, the last dot of a nine-row grid.
    for (int index = 0; index < 4 * kCols; ++index) {
        // Five rows or five columns apart: the same brightness.
        EXPECT_DOUBLE_EQ(unlitOpacity(index, 0.37, kCols), unlitOpacity(index + 5 * kCols, 0.37, kCols));
        // From column 7 on, five more would wrap into the next row, where the pattern differs.
        if (index % kCols < kCols - 5) {
            EXPECT_DOUBLE_EQ(unlitOpacity(index, 0.37, kCols), unlitOpacity(index + 5, 0.37, kCols));
        }
        const double o = unlitOpacity(index, 0.81, kCols);
        EXPECT_GE(o, 0.25);
        EXPECT_LE(o, 0.8);
    }
}

TEST(DotMatrix, TheGridIsCentredWithTheLargestDotsThatFit) {
    const DotGeometry g = dotGeometry(252, 200, 9, 12);
    // The width decides: 11 gaps of 2 leave 230 for 12 dots, about 19.17 each, while the height
    // would allow (200 - 16) / 9, about 20.44. The rows then take 188.5 of 200, which leaves 5.75
    // above and below.
    EXPECT_DOUBLE_EQ(g.dot, 230.0 / 12);
    EXPECT_NEAR(g.x0, 0, 1e-9);
    EXPECT_NEAR(g.y0, 5.75, 1e-9);
    EXPECT_NEAR(g.centre(0).x(), g.dot / 2, 1e-9);
    EXPECT_NEAR(g.centre(0).y(), 5.75 + g.dot / 2, 1e-9);
    EXPECT_NEAR(g.centre(13).x(), 2 + g.dot * 1.5, 1e-9);
    EXPECT_NEAR(g.centre(107).x(), 252 - g.dot / 2, 1e-9);
    // Too small a rectangle draws nothing rather than negative dots.
    EXPECT_EQ(dotGeometry(10, 10, 9, 12).dot, 0);
}
