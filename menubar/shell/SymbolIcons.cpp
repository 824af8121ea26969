#include "menubar/shell/SymbolIcons.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <cmath>

namespace tarnwick::shell {

namespace {

// Symbol name -> artwork in resources/icons (compiled in under ":/icons").
const QHash<QString, QString>& symbolTable() {
    static const QHash<QString, QString> table{
        {QStringLiteral("shield.lefthalf.filled.badge.checkmark"), QStringLiteral("shield-checkmark")},
        {QStringLiteral("network"), QStringLiteral("network")},
        {QStringLiteral("bolt.shield"), QStringLiteral("bolt-shield")},
        {QStringLiteral("circle.slash"), QStringLiteral("circle-slash")},
        {QStringLiteral("terminal"), QStringLiteral("terminal")},
        {QStringLiteral("plus.app"), QStringLiteral("plus-app")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("square-stack")},
        {QStringLiteral("gauge"), QStringLiteral("gauge")},
        {QStringLiteral("macwindow"), QStringLiteral("macwindow")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("arrow-circlepath")},
        {QStringLiteral("gearshape"), QStringLiteral("gearshape")},
        {QStringLiteral("xmark.circle"), QStringLiteral("xmark-circle")},
        {QStringLiteral("checkmark"), QStringLiteral("checkmark")},
        {QStringLiteral("chevron.forward"), QStringLiteral("chevron-forward")},
        {QStringLiteral("arrow.trianglehead.merge"), QStringLiteral("arrow-merge")},
        {QStringLiteral("arrow.left.arrow.right"), QStringLiteral("arrow-left-right")},
        {QStringLiteral("globe"), QStringLiteral("globe")},
        {QStringLiteral("airplane"), QStringLiteral("airplane")},
        {QStringLiteral("airplane.departure"), QStringLiteral("airplane-departure")},
        {QStringLiteral("MenuBarIcon"), QStringLiteral("menubar-icon")},
        {QStringLiteral("AppIcon"), QStringLiteral("app-icon")},
    };
    return table;
}

qreal effectiveRatio(qreal ratio) {
    if (ratio > 0)
        return ratio;
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

} // namespace

std::optional<QString> symbolResource(const QString& symbol) {
    const auto found = symbolTable().constFind(symbol);
    if (found == symbolTable().cend())
        return std::nullopt;
    return QStringLiteral(":/icons/") + *found + QStringLiteral(".svg");
}

QImage symbolImage(const QString& symbol, const QColor& color, QSizeF size, qreal glyph,
                   qreal devicePixelRatio) {
    const std::optional<QString> resource = symbolResource(symbol);
    if (!resource)
        return {};
    QSvgRenderer renderer(*resource);
    if (!renderer.isValid())
        return {};
    const qreal ratio = effectiveRatio(devicePixelRatio);
    QImage image(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF glyphRect((size.width() - glyph) / 2, (size.height() - glyph) / 2, glyph, glyph);
    renderer.render(&painter, glyphRect);
    // Only the glyph takes the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), size), color);
    return image;
}

QPixmap menuIcon(const QString& symbol, MenuColor color, qreal devicePixelRatio) {
    const qreal ratio = effectiveRatio(devicePixelRatio);
    static QHash<QString, QPixmap> cache;
    const QString key = symbol + QLatin1Char('/') + QString::number(static_cast<int>(color)) +
                        QLatin1Char('/') + QString::number(ratio);
    if (auto cached = cache.constFind(key); cached != cache.cend())
        return *cached;
    const QImage image = symbolImage(symbol, menuColor(color), QSizeF(16, 16), 14, ratio);
    QPixmap pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    cache.insert(key, pixmap);
    return pixmap;
}

QImage menuBarIconImage(qreal devicePixelRatio) {
    return symbolImage(QStringLiteral("MenuBarIcon"), Qt::black, QSizeF(26, 26), 20, devicePixelRatio);
}

QColor menuColor(MenuColor color) {
    switch (color) {
    case MenuColor::label:
        return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    case MenuColor::secondaryLabel:
        return QGuiApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    case MenuColor::blue:
        return QColor(0x00, 0x7a, 0xff);
    case MenuColor::green:
        return QColor(0x34, 0xc7, 0x59);
    case MenuColor::gray:
        return QColor(0x8e, 0x8e, 0x93);
    case MenuColor::indigo:
        return QColor(0x58, 0x56, 0xd6);
    case MenuColor::teal:
        return QColor(0x30, 0xb0, 0xc7);
    case MenuColor::orange:
        return QColor(0xff, 0x95, 0x00);
    case MenuColor::red:
        return QColor(0xff, 0x3b, 0x30);
    }
    return {};
}

} // namespace tarnwick::shell
