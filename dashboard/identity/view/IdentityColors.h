#pragma once
// The identity sheet's colours: everything tinted follows the hue drawn for each opening.

#include <QColor>
#include <QFont>
#include <QList>

namespace tarnwick::dashboard::identity {

// Statistic symbols, unlocked badges and the vision test: saturation 0.6, brightness 0.7.
QColor accentColor(double hue);
// The card's gradient, top-leading to bottom-trailing.
QColor cardFillStart(double hue);
QColor cardFillEnd(double hue);
// The prismatic layer's eight colours.
const QList<QColor>& spectrumColors();
// The palette's text colour at the system's secondary-label strength, times `alpha`.
QColor secondaryLabel(double alpha = 1.0);
QColor primaryLabel();

// The system text styles, in pixels (one point = one pixel at scale 1).
QFont systemFont(double pixels, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(double pixels, QFont::Weight weight = QFont::Normal);
// The product name's script face: URW's Z003 when installed, else an italic serif.
QFont scriptFont(double pixels);

namespace textStyle {
inline constexpr double title2 = 17;
inline constexpr double body = 13;
inline constexpr double subheadline = 11;
inline constexpr double caption = 10;
inline constexpr double caption2 = 10;
} // namespace textStyle

} // namespace tarnwick::dashboard::identity
