/*
 * Supplies the fonts, colours and painting steps that rows have in common. Fonts and symbol images
 * are made at first use and kept, while colours are read from the menu palette at each call and so
 * follow a palette change at the next paint.
 */
#include "menubar/shell/MenuRowStyle.h"

#include "menubar/shell/SymbolIcons.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tarnwick::shell::MenuRowStyle {

// The font is taken at the first call, so the application must exist by then; a later change of
// the menu font is not picked up.
const QFont& menuFont() {
    static const QFont font = QApplication::font("QMenu");
    return font;
}

const QFont& descriptionFont() {
    static const QFont font = [] {
        QFont f = QApplication::font("QMenu");
        f.setPixelSize(11);
        return f;
    }();
    return font;
}

const QFont& badgeFont() {
    static const QFont font = [] {
        QFont f = QApplication::font("QMenu");
        f.setPixelSize(10);
        f.setWeight(QFont::Medium);
        return f;
    }();
    return font;
}

// Lays the text out for real, because font metrics alone don't cover a fallback font's glyphs. The
// larger height wins and is rounded up: 17.2 gives 18.
int textLineHeight(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const qreal height = std::max(QFontMetricsF(font).height(), line.isValid() ? line.height() : 0.0);
    return int(std::ceil(height));
}

QColor textColor(bool highlighted) {
    return highlighted ? QColor(Qt::white)
                       : QApplication::palette("QMenu").color(QPalette::Active, QPalette::WindowText);
}

QColor secondaryTextColor(bool highlighted) {
    if (highlighted)
        return Qt::white;
    QColor color = QApplication::palette("QMenu").color(QPalette::Active, QPalette::WindowText);
    // Transparency instead of a fixed grey lets the text blend with light and dark menus alike.
    color.setAlphaF(0.55f);
    return color;
}

QColor descriptionColor(bool highlighted) {
    if (!highlighted)
        return secondaryTextColor(false);
    QColor white(Qt::white);
    white.setAlphaF(0.8f);
    return white;
}

QColor highlightColor() {
    return QApplication::palette("QMenu").color(QPalette::Active, QPalette::Highlight);
}

// A row 300 wide gets a backdrop from 6 to 294. Saving the painter keeps antialiasing from leaking
// into the caller's drawing.
void paintBackdrop(QPainter& painter, const QWidget& row) {
    const QRectF box = QRectF(row.rect()).adjusted(6, 0, -6, 0);
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, highlightColor());
    painter.restore();
}

void drawSymbol(QPainter& painter, const QRectF& box, const QString& symbol, const QColor& color,
                qreal glyph) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    static QHash<QString, QImage> cache;
    // The key must name everything the image depends on. The pixel ratio is part of it, so a
    // screen with another scale gets its own image.
    const QString key = symbol + QLatin1Char('/') + color.name(QColor::HexArgb) + QLatin1Char('/') +
                        QString::number(box.width()) + QLatin1Char('x') + QString::number(box.height()) +
                        QLatin1Char('/') + QString::number(glyph) + QLatin1Char('/') + QString::number(ratio);
    auto cached = cache.constFind(key);
    if (cached == cache.cend())
        cached = cache.insert(key, symbolImage(symbol, color, box.size(), glyph, ratio));
    // A null image is cached too, so a symbol without one is not rendered again at each paint.
    if (!cached->isNull())
        painter.drawImage(box.topLeft(), *cached);
}

} // namespace tarnwick::shell::MenuRowStyle
