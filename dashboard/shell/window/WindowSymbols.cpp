/*
 * Draws a named symbol in one colour and sets it on a button or a label, noting name and colour as
 * properties beside it. The palette is read at the call, so a symbol already drawn keeps its old
 * colour until it is set again.
 */
#include "dashboard/shell/window/WindowSymbols.h"

#include "common/symbols/SymbolIcons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPixmap>

namespace tarnwick::dashboard {

namespace {

QPixmap symbolPixmap(const QString& symbol, const QColor& color, int points) {
    // At least two pixels per point: a ratio of 1 or 1.5 becomes 2, while 3 stays 3.
    const qreal ratio = symbols::effectiveRatio(0) < 2 ? 2 : symbols::effectiveRatio(0);
    const QImage image = symbols::symbolImage(symbol, color, QSizeF(points, points), points, ratio);
    QPixmap pixmap = QPixmap::fromImage(image);
    // Has the pixmap measured in points: at ratio 2, 32 pixels count as 16 points.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

QColor secondaryColor() {
    QColor text = QApplication::palette().color(QPalette::WindowText);
    text.setAlphaF(0.5);
    return text;
}

QColor accentColor() {
    return QApplication::palette().color(QPalette::Highlight);
}

QIcon windowSymbolIcon(const QString& symbol, const QColor& color, int points) {
    return QIcon(symbolPixmap(symbol, color, points));
}

void setButtonSymbol(QAbstractButton& button, const QString& symbol, const QColor& color, int points) {
    button.setIcon(windowSymbolIcon(symbol, color, points));
    button.setIconSize(QSize(points, points));
    button.setProperty("symbol", symbol);
    button.setProperty("symbolColor", color);
}

void setLabelSymbol(QLabel& label, const QString& symbol, const QColor& color, int points) {
    label.setPixmap(symbolPixmap(symbol, color, points));
    label.setProperty("symbol", symbol);
    label.setProperty("symbolColor", color);
}

} // namespace tarnwick::dashboard
