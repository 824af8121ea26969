/*
 * Works out which dots of a matrix are lit, how faint the others are and where each one sits.
 * litDots turns a mode into a glyph and flattens its dots to row * cols + column; unlitOpacity and
 * DotGeometry::centre split such an index again, so all three must be given the same column count.
 * Glyphs come from rows of text, and the letters and the heart are parsed once, on first use. The
 * results depend on the arguments alone, so the same seed gives the same picture at each repaint.
 */
#include "dashboard/identity/DotMatrix.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarnwick::dashboard::identity {

namespace {

using Rows = std::array<const char*, 9>;

// Each '#' becomes a dot and any other character stays dark. The shift moves the whole glyph
// right: a top row of "###" with a shift of 4 gives columns 4, 5 and 6 of row 0.
Glyph parse(const Rows& rows, int columnShift = 0) {
    Glyph glyph;
    int row = 0;
    for (const char* line : rows) {
        for (int column = 0; line[column] != '\0'; ++column) {
            if (line[column] == '#')
                glyph.append(Dot{row, column + columnShift});
        }
        ++row;
    }
    return glyph;
}

const QHash<QChar, Glyph>& letterTable() {
    // Built on the first call and shared afterwards. Only the capitals A to Z are keys. The blank
    // columns belong to the drawing, since nothing centres a letter later.
    static const QHash<QChar, Glyph> table{
        {'A', parse(Rows{"....####..", "...#....#.", "..#......#", "..#......#", "..########", "..#......#",
                         "..#......#", "..#......#", "..#......#"})},
        {'B', parse(Rows{"..#######.", "..#......#", "..#......#", "..#######.", "..#......#", "..#......#",
                         "..#......#", "..#......#", "..#######."})},
        {'C', parse(Rows{"..######..", ".##.......", ".#........", ".#........", ".#........", ".#........",
                         ".#........", ".##.......", "..######.."})},
        {'D', parse(Rows{".#####....", ".#....#...", ".#.....#..", ".#.....#..", ".#.....#..", ".#.....#..",
                         ".#.....#..", ".#....#...", ".#####...."})},
        {'E', parse(Rows{".#######..", ".#........", ".#........", ".#####....", ".#........", ".#........",
                         ".#........", ".#........", ".#######.."})},
        {'F', parse(Rows{".#######..", ".#........", ".#........", ".#####....", ".#........", ".#........",
                         ".#........", ".#........", ".#........"})},
        {'G', parse(Rows{"..#####...", ".#.....#..", ".#........", ".#........", ".#..####..", ".#.....#..",
                         ".#.....#..", ".#.....#..", "..#####..."})},
        {'H', parse(Rows{".#.....#..", ".#.....#..", ".#.....#..", ".#.....#..", ".#######..", ".#.....#..",
                         ".#.....#..", ".#.....#..", ".#.....#.."})},
        {'I', parse(Rows{"..#####...", "....#.....", "....#.....", "....#.....", "....#.....", "....#.....",
                         "....#.....", "....#.....", "..#####..."})},
        {'J', parse(Rows{"...#####..", ".....#....", ".....#....", ".....#....", ".....#....", ".....#....",
                         ".#...#....", ".#...#....", "..###....."})},
        {'K', parse(Rows{".#.....#..", ".#....#...", ".#...#....", ".#..#.....", ".###......", ".#..#.....",
                         ".#...#....", ".#....#...", ".#.....#.."})},
        {'L', parse(Rows{".#........", ".#........", ".#........", ".#........", ".#........", ".#........",
                         ".#........", ".#........", ".#######.."})},
        {'M', parse(Rows{"..#......#", "..##....##", "..#.#..#.#", "..#..##..#", "..#......#", "..#......#",
                         "..#......#", "..#......#", "..#......#"})},
        {'N', parse(Rows{".#.....#..", ".##....#..", ".#.#...#..", ".#..#..#..", ".#..#..#..", ".#...#.#..",
                         ".#....##..", ".#.....#..", ".#.....#.."})},
        {'O', parse(Rows{"..#####...", ".#.....#..", ".#.....#..", ".#.....#..", ".#.....#..", ".#.....#..",
                         ".#.....#..", ".#.....#..", "..#####..."})},
        {'P', parse(Rows{".######...", ".#.....#..", ".#.....#..", ".######...", ".#........", ".#........",
                         ".#........", ".#........", ".#........"})},
        {'Q', parse(Rows{"..#####...", ".#.....#..", ".#.....#..", ".#.....#..", ".#.....#..", ".#...#.#..",
                         ".#....##..", ".#.....#..", "..#######."})},
        {'R', parse(Rows{".######...", ".#.....#..", ".#.....#..", ".######...", ".#..#.....", ".#...#....",
                         ".#....#...", ".#.....#..", ".#.....#.."})},
        {'S', parse(Rows{"..######..", ".#........", ".#........", "..#####...", ".......#..", ".......#..",
                         ".......#..", ".......#..", ".######..."})},
        {'T', parse(Rows{".#######..", "....#.....", "....#.....", "....#.....", "....#.....", "....#.....",
                         "....#.....", "....#.....", "....#....."})},
        {'U', parse(Rows{".#.....#..", ".#.....#..", ".#.....#..", ".#.....#..", ".#.....#..", ".#.....#..",
                         ".#.....#..", ".#.....#..", "..#####..."})},
        {'V', parse(Rows{".#.....#..", ".#.....#..", ".#.....#..", "..#...#...", "..#...#...", "...#.#....",
                         "...#.#....", "....#.....", "....#....."})},
        {'W', parse(Rows{".#.....#..", ".#.....#..", ".#.....#..", ".#.....#..", ".#..#..#..", ".#..#..#..",
                         ".#.#.#.#..", ".##...##..", ".#.....#.."})},
        {'X', parse(Rows{".#.....#..", "..#...#...", "...#.#....", "....#.....", "....#.....", "....#.....",
                         "...#.#....", "..#...#...", ".#.....#.."})},
        {'Y', parse(Rows{".#.....#..", "..#...#...", "...#.#....", "....#.....", "....#.....", "....#.....",
                         "....#.....", "....#.....", "....#....."})},
        {'Z', parse(Rows{".#######..", "......#...", ".....#....", "....#.....", "....#.....", "....#.....",
                         "...#......", "..#.......", ".#######.."})},
    };
    return table;
}

// Three columns by nine rows; 4 has none. The 9 is ours: a closed bowl over the right stem.
const Rows* digitRows(QChar digit) {
    // Kept as text and not as parsed glyphs, because the column shift depends on where the digit
    // stands in its number.
    static const QHash<QChar, Rows> table{
        {'0', Rows{"###", "#.#", "#.#", "#.#", "#.#", "#.#", "#.#", "#.#", "###"}},
        {'1', Rows{".#.", "##.", ".#.", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
        {'2', Rows{"###", "..#", "..#", ".##", ".#.", "##.", "#..", "#..", "###"}},
        {'3', Rows{"###", "..#", "..#", ".##", "..#", "..#", "..#", "..#", "###"}},
        {'5', Rows{"###", "#..", "#..", "##.", ".##", "..#", "..#", "#.#", "###"}},
        {'6', Rows{"###", "#..", "#..", "###", "#.#", "#.#", "#.#", "#.#", "###"}},
        {'7', Rows{"###", "..#", "..#", ".##", ".#.", ".#.", ".#.", ".#.", ".#."}},
        {'8', Rows{"###", "#.#", "#.#", "###", "#.#", "#.#", "#.#", "#.#", "###"}},
        {'9', Rows{"###", "#.#", "#.#", "#.#", "###", "..#", "..#", "..#", "###"}},
    };
    const auto found = table.constFind(digit);
    // The pointer leads into the static table and so stays valid; null means that the digit has no
    // drawing.
    return found == table.cend() ? nullptr : &*found;
}

// One visible character can take several QChars: an emoji often needs two, and a letter may carry
// a combining accent. Cutting after the first QChar would split it.
QString firstGrapheme(const QString& text) {
    if (text.isEmpty())
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    // Falls back to one QChar if the finder reports no boundary.
    return text.left(end > 0 ? end : 1);
}

} // namespace

// Only a single QChar can be a key. An emoji, a lower-case letter, a digit or a letter outside A
// to Z ends as the heart, so a user name starting with '7' shows one.
Glyph letterGlyph(const QString& character) {
    if (character.size() == 1) {
        const auto found = letterTable().constFind(character.front());
        if (found != letterTable().cend())
            return *found;
    }
    return heartGlyph();
}

// Each digit is three columns wide with one blank column after it, so the shifts are 0, 4 and 8.
// For "520" the 5 fills columns 0 to 2, the 2 columns 4 to 6 and the 0 columns 8 to 10. Digits
// past the third are ignored, and one without a drawing leaves its place dark.
Glyph digitGlyphs(const QString& digits) {
    Glyph glyph;
    for (qsizetype k = 0; k < std::min<qsizetype>(3, digits.size()); ++k) {
        if (const auto* rows = digitRows(digits.at(k)))
            glyph += parse(*rows, 4 * static_cast<int>(k));
    }
    return glyph;
}

Glyph heartGlyph() {
    static const Glyph heart =
        parse(Rows{"..........", "..##.##...", ".#######..", ".#######..", ".#######..", "..#####...",
                   "...###....", "....#.....", ".........."});
    return heart;
}

QString numberText(DotMatrixMode mode) {
    switch (mode) {
    case DotMatrixMode::number520:
        return QStringLiteral("520");
    case DotMatrixMode::number517:
        return QStringLiteral("517");
    case DotMatrixMode::number919:
        return QStringLiteral("919");
    case DotMatrixMode::number888:
        return QStringLiteral("888");
    case DotMatrixMode::number233:
        return QStringLiteral("233");
    case DotMatrixMode::number555:
        return QStringLiteral("555");
    case DotMatrixMode::number668:
        return QStringLiteral("668");
    case DotMatrixMode::number222:
        return QStringLiteral("222");
    case DotMatrixMode::number111:
        return QStringLiteral("111");
    default:
        // Empty text marks a mode that is not a number, and numberMode relies on that. A new
        // number should avoid the digit 4, which digitRows cannot draw.
        return {};
    }
}

std::optional<DotMatrixMode> numberMode(const QString& answer) {
    for (const DotMatrixMode mode : kAllDotMatrixModes) {
        const QString text = numberText(mode);
        // Without the test for empty text, an empty answer would match the first mode that has no
        // number.
        if (!text.isEmpty() && text == answer)
            return mode;
    }
    return std::nullopt;
}

QString usernameLetter(const QString& username) {
    if (username.isEmpty())
        return QStringLiteral("C");
    // Capitals first, then the cut, because upper-casing can lengthen the text: "ß" becomes "SS"
    // and yields "S".
    return firstGrapheme(username.toUpper());
}

// A seed of 0.5 gives 13 and so "N". The remainder brings 26 back to "A", so a seed of exactly 1
// still finds a letter; a seed that is not finite gives "A" as well.
QString randomLetter(double seed) {
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const double scaled = std::isfinite(seed) ? std::trunc(seed * 26) : 0.0;
    const double k = std::fmod(std::fabs(scaled), 26.0);
    return alphabet.mid(static_cast<qsizetype>(k), 1);
}

// The column count must cover the glyph: 10 for letters and the heart, 11 for three digits. With
// 10 columns, a digit's dot at row 0, column 10 would get index 10, which is row 1, column 0.
QSet<int> litDots(DotMatrixMode mode, const QString& username, double seed, int cols) {
    Glyph glyph;
    switch (mode) {
    case DotMatrixMode::username:
        glyph = letterGlyph(usernameLetter(username));
        break;
    case DotMatrixMode::randomLetter:
        glyph = letterGlyph(randomLetter(seed));
        break;
    case DotMatrixMode::heart:
        glyph = heartGlyph();
        break;
    // The number modes share this branch; a mode without number text lights nothing.
    default:
        glyph = digitGlyphs(numberText(mode));
        break;
    }
    QSet<int> lit;
    for (const Dot& dot : glyph)
        lit.insert(dot.row * cols + dot.column);
    return lit;
}

double unlitOpacity(int index, double seed, int cols) {
    // Avoids a division by zero below.
    if (cols < 1)
        return kUnlitOpacities[0];
    const int row = index / cols;
    const int column = index % cols;
    const double scaled = std::isfinite(seed) ? std::trunc(seed * 1000) : 0.0;
    // The seed is below 1, but keep any value inside the integer's range.
    const long long s = static_cast<long long>(std::clamp(scaled, -1e12, 1e12));
    // Mixes column, seed and row into one of five steps. Index 25 with 11 columns is row 2, column
    // 3; a seed of 0.5 makes s 500, and 51 + 3500 + 62 = 3613 leaves 3. In C++ the remainder of a
    // negative sum is negative, hence the absolute value, which keeps the table index between 0
    // and 4.
    const long long v =
        std::llabs((static_cast<long long>(column) * 17 + s * 7 + static_cast<long long>(row) * 31) % 5);
    return kUnlitOpacities[static_cast<std::size_t>(v)];
}

// Without columns, any index is treated as the first dot instead of dividing by zero.
QPointF DotGeometry::centre(int index) const {
    const int row = cols > 0 ? index / cols : 0;
    const int column = cols > 0 ? index % cols : 0;
    return {column * (kDotGap + dot) + x0 + dot / 2, row * (kDotGap + dot) + y0 + dot / 2};
}

// Picks the largest dot that fits both ways, then centres the block. If the gap were 2, 9 rows and
// 11 columns in 150 by 106 would allow 10 by height and about 11.8 by width, so the dot is 10, x0
// is (150 - 130) / 2 = 10 and y0 is 0.
DotGeometry dotGeometry(double width, double height, int rows, int cols) {
    DotGeometry g;
    g.rows = std::max(1, rows);
    g.cols = std::max(1, cols);
    // An area smaller than the gaps alone gives a dot of 0, not a negative size.
    g.dot = std::max(
        0.0, std::min((height - (g.rows - 1) * kDotGap) / g.rows, (width - (g.cols - 1) * kDotGap) / g.cols));
    g.x0 = (width - (g.cols * g.dot + (g.cols - 1) * kDotGap)) / 2;
    g.y0 = (height - (g.rows * g.dot + (g.rows - 1) * kDotGap)) / 2;
    return g;
}

} // namespace tarnwick::dashboard::identity
