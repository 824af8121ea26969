/*
 * Holds the look the proxy cards share: delay colours and texts, fonts, and painters for surface,
 * badges, count capsule and spinner. The painters measure text with shapedText in one of the fonts
 * made here, size their shape around it and draw both, leaving the painter's state as they found
 * it. Symbols and the group badge are drawn into images once and then served from static caches,
 * which are emptied when full.
 */
#include "dashboard/screens/proxies/DelayRules.h"

#include "dashboard/screens/proxies/ShapedText.h"

#include "common/i18n/Localization.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/shell/BuiltinProxyHelper.h"
#include "dashboard/shell/Palette.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

namespace tarnwick::dashboard::proxies {

QColor delayColor(qint64 delay) {
    if (delay < 1) {
        QColor gray = color(NamedColor::gray);
        gray.setAlphaF(0.5);
        return gray;
    }
    if (delay < 400)
        return color(NamedColor::green);
    if (delay < 800)
        return color(NamedColor::orange);
    return color(NamedColor::red);
}

QColor previewColor(std::optional<qint64> delay) {
    // An absent delay becomes 0 and so takes the same gray branch as a failed test.
    return delayColor(delay.value_or(0));
}

QString delayText(qint64 delay) {
    if (delay < 1)
        return i18n::localized(QStringLiteral("proxy.delay.timeout"));
    return QString::number(delay) + QStringLiteral(" ms");
}

QColor secondaryColor() {
    // Without an application object there is no palette to ask, so black stands in.
    QColor c = qGuiApp ? QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText)
                       : QColor(Qt::black);
    c.setAlphaF(0.55);
    return c;
}

QColor cardSurfaceColor() {
    QColor c = secondaryColor();
    // setAlphaF replaces the 0.55 and does not multiply it, so the surface is the window text
    // colour at 8 %.
    c.setAlphaF(0.08);
    return c;
}

void paintCardSurface(QPainter& painter, const QRect& rect, const QRect& exposed) {
    // In bands of whole lines: the raster engine hands a translucent fill of more than about 96
    // spans to its thread pool and waits for it, and for a card the round trip costs far more
    // than the fill (most of it when the machine is busy). Bands out of the exposed part are
    // left out.
    constexpr int kBand = 48;
    // When the two do not meet this is an empty rectangle whose bottom lies above its top, and the
    // loop does not run.
    const QRect wanted = rect.intersected(exposed);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardSurfaceColor());
    for (int top = wanted.top(); top <= wanted.bottom(); top += kBand) {
        painter.save();
        painter.setClipRect(QRect(rect.left(), top, rect.width(), std::min(kBand, wanted.bottom() + 1 - top)),
                            Qt::IntersectClip);
        // The whole card shape is drawn for each band and the clip cuts it, so the corners stay
        // round only at the card's real edges.
        painter.drawRoundedRect(QRectF(rect), 10, 10);
        painter.restore();
    }
    painter.restore();
}

namespace {

// Made once per application font: a font made anew costs a look-up in the font database and
// every text shaped in it a fresh engine.
QFont sized(qreal points, QFont::Weight weight) {
    // The application font is part of the key: after it changes, the old entries no longer match
    // and new fonts are made from the new base.
    struct Made {
        qreal points;
        QFont::Weight weight;
        QFont base;
        QFont font;
    };
    static QList<Made> made;
    const QFont base = qGuiApp ? QGuiApplication::font() : QFont();
    for (const Made& m : std::as_const(made)) {
        if (m.points == points && m.weight == weight && m.base == base)
            return m.font;
    }
    QFont font = base;
    font.setPointSizeF(points);
    font.setWeight(weight);
    // Entries of earlier application fonts would otherwise pile up; after a clear the fonts in use
    // are simply made again.
    if (made.size() >= 64)
        made.clear();
    made.append({points, weight, base, font});
    return font;
}

} // namespace

QFont bodyFont(QFont::Weight weight) {
    return sized(10, weight);
}
QFont subheadlineFont(QFont::Weight weight) {
    return sized(9, weight);
}
QFont headlineFont() {
    return sized(10, QFont::DemiBold);
}
QFont captionFont() {
    return sized(8, QFont::Normal);
}
QFont caption2Font() {
    return sized(7.5, QFont::Normal);
}
QFont badgeFont() {
    return sized(7, QFont::Medium);
}

namespace {

constexpr qreal kBadgePadding = 4;

} // namespace

// Uses the same font and padding as paintBadge, so room reserved with it fits the badge exactly;
// change both together.
qreal badgeWidth(const QString& text) {
    return shapedText(text, badgeFont()).width + 2 * kBadgePadding;
}

QRectF paintBadge(QPainter& painter, const QRectF& rect, const QString& text, const QColor& textColor,
                  const QColor& fill) {
    const ShapedText shaped = shapedText(text, badgeFont());
    const qreal width = shaped.width + 2 * kBadgePadding;
    const qreal height = shaped.height + 4;
    // Only the right edge and the vertical centre of `rect` count. A text 30 wide makes a badge of
    // 38, so with the right edge at 100 it starts at 62, even if `rect` itself starts further
    // right.
    const QRectF badge(rect.right() - width, rect.center().y() - height / 2, width, height);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(badge, 4, 4);
    painter.setPen(textColor);
    drawShaped(painter, shaped, badge, Qt::AlignHCenter);
    painter.restore();
    return badge;
}

QRectF paintDelayBadge(QPainter& painter, const QRectF& rect, qint64 delay) {
    return paintBadge(painter, rect, delayText(delay), Qt::white, delayColor(delay));
}

QRectF paintTestFace(QPainter& painter, const QRectF& rect) {
    QColor fill = secondaryColor();
    fill.setAlphaF(0.15);
    return paintBadge(painter, rect, i18n::localized(QStringLiteral("proxy.delay.test")), secondaryColor(),
                      fill);
}

QRectF paintCountCapsule(QPainter& painter, const QPointF& leftCentre, qint64 count) {
    const ShapedText shaped = shapedText(QString::number(count), caption2Font());
    // CardHeader adds the same 10 points when it reserves room for the capsule.
    const qreal width = shaped.width + 10;
    const qreal height = shaped.height + 2;
    const QRectF capsule(leftCentre.x(), leftCentre.y() - height / 2, width, height);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor gray = color(NamedColor::gray);
    gray.setAlphaF(0.2);
    painter.setBrush(gray);
    painter.drawRoundedRect(capsule, 4, 4);
    painter.setPen(QGuiApplication::palette().color(QPalette::WindowText));
    drawShaped(painter, shaped, capsule, Qt::AlignHCenter);
    painter.restore();
    return capsule;
}

void paintSpinner(QPainter& painter, const QPointF& centre, qreal diameter, qreal phase) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    // Rounding down makes the spinner jump from spoke to spoke instead of gliding: a phase of 0.3
    // gives 2.4, so 2 steps and 90 degrees.
    painter.rotate(std::floor(phase * 8) * 45);
    constexpr int kSpokes = 8;
    for (int i = 0; i < kSpokes; ++i) {
        QColor spoke = secondaryColor();
        // Opacity climbs from 0.15 for the first spoke to 0.95 for the last, which gives the trail
        // its direction.
        spoke.setAlphaF(0.15 + 0.8 * i / (kSpokes - 1));
        QPen pen(spoke, std::max<qreal>(1.2, diameter / 9), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // Each spoke runs from a quarter to half of the diameter, leaving the middle open; the
        // turn after it sets up the next one.
        painter.drawLine(QPointF(0, -diameter / 4), QPointF(0, -diameter / 2));
        painter.rotate(360.0 / kSpokes);
    }
    painter.restore();
}

qreal spinnerPhase() {
    // One turn takes a second of the system clock: at 250 ms past the second the phase is 0.25.
    return static_cast<qreal>(QDateTime::currentMSecsSinceEpoch() % 1000) / 1000.0;
}

namespace {

// A handful of symbols in a few colours; the bound only guards against a palette that keeps changing.
constexpr qsizetype kMaxCachedImages = 256;

// Called after a failed look-up. A full cache is dropped whole, with no order of age kept; images
// already handed out stay valid, since QImage shares its data by reference count.
void keep(QHash<QString, QImage>& cache, const QString& key, const QImage& image) {
    if (cache.size() >= kMaxCachedImages)
        cache.clear();
    cache.insert(key, image);
}

} // namespace

QImage cachedSymbol(const QString& symbol, const QColor& color, QSizeF size, qreal glyph, qreal ratio) {
    static QHash<QString, QImage> cache;
    // The colour is written with its alpha, so one symbol at two opacities gets two entries.
    const QString key = QStringLiteral("%1|%2|%3x%4|%5|%6")
                            .arg(symbol, color.name(QColor::HexArgb))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(glyph)
                            .arg(ratio);
    if (const auto found = cache.constFind(key); found != cache.cend())
        return *found;
    const QImage image = symbols::symbolImage(symbol, color, size, glyph, ratio);
    // The result is kept as it comes, a null image included, so callers test for null before
    // drawing.
    keep(cache, key, image);
    return image;
}

QImage cachedGroupBadge(qreal size, qreal ratio) {
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1|%2").arg(size).arg(ratio);
    if (const auto found = cache.constFind(key); found != cache.cend())
        return *found;
    // Whole pixels, rounded up so that the badge is not cut: 28 points at a ratio of 1.25 make 35
    // pixels.
    QImage image(QSize(int(std::ceil(size * ratio)), int(std::ceil(size * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so that the painter below works in points and not in pixels.
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, and the badge need not cover its corners.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is copied into the cache. At 28 points
        // the value 4 * size / 16 passed to drawBadge is 7.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 16-point badge stretched to the square.
        builtin::drawBadge(painter, NamedColor::blue, QStringLiteral("arrow.trianglehead.merge"),
                           QRectF(0, 0, size, size), 4 * size / 16);
    }
    keep(cache, key, image);
    return image;
}

} // namespace tarnwick::dashboard::proxies
