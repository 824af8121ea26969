#include "menubar/shell/SymbolIcons.h"

#include <QGuiApplication>
#include <QHash>
#include <QPalette>

namespace tarnwick::shell {

QPixmap menuIcon(const QString& symbol, MenuColor color, qreal devicePixelRatio) {
    const qreal ratio = symbols::effectiveRatio(devicePixelRatio);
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

void showCheckMark(QAction& action, const MenuItem& item) {
    if (!item.checkable)
        return;
    action.setIcon(item.checked ? QIcon(menuIcon(QStringLiteral("checkmark"), MenuColor::label)) : QIcon());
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
