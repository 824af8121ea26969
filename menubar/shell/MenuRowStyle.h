#pragma once
// The look the rich menu rows share: fonts, colours, the rounded selection backdrop, and
// symbols drawn into a row.

#include "menubar/shell/MenuItem.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace tarnwick::shell::MenuRowStyle {

// One-line titles: the menu font (one object for the life of the app).
const QFont& menuFont();
// Second lines of two-line rows: 11 pixels.
const QFont& descriptionFont();
// Delay badges: 10 pixels, medium weight.
const QFont& badgeFont();

QColor textColor(bool highlighted);
QColor secondaryTextColor(bool highlighted);
// Second lines: white at 80 % on the backdrop.
QColor descriptionColor(bool highlighted);
QColor highlightColor();

// The selection backdrop: 6 points in from the left and right, corner radius 6.
void paintBackdrop(QPainter& painter, const QWidget& row);
// A symbol of the icon set, `glyph` points, centred in `box`.
void drawSymbol(QPainter& painter, const QRectF& box, const QString& symbol, const QColor& color,
                qreal glyph);

// The height one line of `text` takes in `font`: a fallback font (CJK) may need more than the
// font's own line height.
int textLineHeight(const QFont& font, const QString& text);

inline constexpr int kRowHeight = 24;
// The least height of a two-line row; taller where its texts' lines need it.
inline constexpr int kTwoLineHeight = 40;
// The widest a row asks to be; rows still fill a wider menu.
inline constexpr int kMaxRowWidth = 330;

} // namespace tarnwick::shell::MenuRowStyle
