#pragma once
// How the proxy cards show a delay (colour, text, badge) and the pieces every card paints:
// the card surface, the small count capsule, the "test" face and the busy spinner.
// A delay below 1 is a failed or timed-out test; none means never measured.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <optional>

namespace tarnwick::dashboard::proxies {

// Gray at half opacity below 1, green to 399, orange to 799, red from 800.
QColor delayColor(qint64 delay);
// Gray at half opacity for none as well (the preview's colour of an entry).
QColor previewColor(std::optional<qint64> delay);
// "<n> ms", or the localised timeout text below 1.
QString delayText(qint64 delay);

// The secondary text colour and the card surface (secondary at 8 %).
QColor secondaryColor();
QColor cardSurfaceColor();
// A card's background: the surface on a rounded rectangle of radius 10, drawn where it meets
// `exposed`.
void paintCardSurface(QPainter& painter, const QRect& rect, const QRect& exposed);

// Text styles of the cards.
QFont bodyFont(QFont::Weight weight = QFont::Normal);
QFont subheadlineFont(QFont::Weight weight = QFont::Normal);
QFont headlineFont();
QFont captionFont();
QFont caption2Font();
// The 9-point medium font of badges.
QFont badgeFont();

// A badge (4 and 2 points of padding, radius 4) with `text` in `textColor` on `fill`, its right
// edge on `rect`'s right edge, centred vertically. Returns the badge's rectangle.
QRectF paintBadge(QPainter& painter, const QRectF& rect, const QString& text, const QColor& textColor,
                  const QColor& fill);
// The delay badge: the delay text in white on the delay colour.
QRectF paintDelayBadge(QPainter& painter, const QRectF& rect, qint64 delay);
// How wide a badge with `text` is (its padding included).
qreal badgeWidth(const QString& text);
// The grey "test" face of a test button.
QRectF paintTestFace(QPainter& painter, const QRectF& rect);
// The count capsule after a title (5 and 1 points of padding on gray at 20 %); left edge at `origin`.
QRectF paintCountCapsule(QPainter& painter, const QPointF& leftCentre, qint64 count);
// An indeterminate spinner of `diameter` at `centre`; `phase` turns it (0..1).
void paintSpinner(QPainter& painter, const QPointF& centre, qreal diameter, qreal phase);
// The spinner's phase now, shared by every spinner so that they turn together.
qreal spinnerPhase();
// A symbol drawn once per name, colour, size and pixel ratio and kept (drawing one reads its SVG).
QImage cachedSymbol(const QString& symbol, const QColor& color, QSizeF size, qreal glyph, qreal ratio);
// The group cards' built-in badge at `size` points, drawn once per size and pixel ratio.
QImage cachedGroupBadge(qreal size, qreal ratio);

} // namespace tarnwick::dashboard::proxies
