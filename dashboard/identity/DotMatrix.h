#pragma once
// The identity card's dot-matrix pictures: letters, three-digit numbers and a heart lit on a grid
// of white dots whose unlit dots glow at a fixed pseudo-random brightness.

#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>

#include <array>
#include <optional>

namespace tarnwick::dashboard::identity {

enum class DotMatrixMode {
    username,
    randomLetter,
    number520,
    number517,
    number919,
    number888,
    number233,
    number555,
    number668,
    number222,
    number111,
    heart
};

inline constexpr std::array<DotMatrixMode, 12> kAllDotMatrixModes = {
    DotMatrixMode::username,  DotMatrixMode::randomLetter, DotMatrixMode::number520, DotMatrixMode::number517,
    DotMatrixMode::number919, DotMatrixMode::number888,    DotMatrixMode::number233, DotMatrixMode::number555,
    DotMatrixMode::number668, DotMatrixMode::number222,    DotMatrixMode::number111, DotMatrixMode::heart};

struct Dot {
    int row = 0;
    int column = 0;
    bool operator==(const Dot&) const = default;
};
using Glyph = QList<Dot>;

inline constexpr double kLitOpacity = 0.9;
inline constexpr std::array<double, 5> kUnlitOpacities = {0.25, 0.35, 0.45, 0.65, 0.8};
inline constexpr double kDotGap = 2.0;

// "A" to "Z" have their glyph; any other text (digits, accented letters, several characters)
// gives the heart.
Glyph letterGlyph(const QString& character);
// Up to three digits, the k-th shifted right by 4 × k columns; a character without a glyph adds
// nothing.
Glyph digitGlyphs(const QString& digits);
Glyph heartGlyph();

// "520" → number520 … "111" → number111; none for any other text.
std::optional<DotMatrixMode> numberMode(const QString& answer);
// The three-digit text of a number mode, empty for the others.
QString numberText(DotMatrixMode mode);

// The letter the name's upper-cased first character shows ("C" for an empty name).
QString usernameLetter(const QString& username);
// The letter of randomLetter for a seed in [0, 1).
QString randomLetter(double seed);

// The picture's lit indices (row × cols + column).
QSet<int> litDots(DotMatrixMode mode, const QString& username, double seed, int cols);
// An unlit dot's opacity: the same in every mode for a seed and a place.
double unlitOpacity(int index, double seed, int cols);

struct DotGeometry {
    double dot = 0; // diameter
    double x0 = 0;
    double y0 = 0;
    int rows = 0;
    int cols = 0;
    QPointF centre(int index) const;
};
// The largest dots that fit, the grid centred in the rectangle.
DotGeometry dotGeometry(double width, double height, int rows, int cols);

} // namespace tarnwick::dashboard::identity
