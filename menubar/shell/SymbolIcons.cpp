/*
 * Turns the menu's symbol and colour names into pixmaps, action icons and colours. A menu icon is
 * drawn through symbolImage the first time its combination is asked for and comes from a cache
 * after that, while menuColor resolves its colour on each call.
 */
#include "menubar/shell/SymbolIcons.h"

#include "common/palette/SystemColor.h"

#include <QGuiApplication>
#include <QHash>
#include <QPalette>

namespace tarnwick::shell {

QPixmap menuIcon(const QString& symbol, MenuColor color, qreal devicePixelRatio) {
    // Resolved before the key is built, so requests that end up at the same ratio share one entry.
    const qreal ratio = symbols::effectiveRatio(devicePixelRatio);
    static QHash<QString, QPixmap> cache;
    const QString key = symbol + QLatin1Char('/') + QString::number(static_cast<int>(color)) +
                        QLatin1Char('/') + QString::number(ratio);
    if (auto cached = cache.constFind(key); cached != cache.cend())
        return *cached;
    const QImage image = symbolImage(symbol, menuColor(color), QSizeF(16, 16), 14, ratio);
    QPixmap pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    // The null pixmap of an unknown symbol is stored too, so the failed lookup is not repeated.
    cache.insert(key, pixmap);
    return pixmap;
}

void showCheckMark(QAction& action, const MenuItem& item) {
    // An action without an on/off state keeps the icon it already has.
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
        return palette::systemColor(palette::SystemColor::blue);
    case MenuColor::green:
        return palette::systemColor(palette::SystemColor::green);
    case MenuColor::gray:
        return palette::systemColor(palette::SystemColor::gray);
    case MenuColor::indigo:
        return palette::systemColor(palette::SystemColor::indigo);
    case MenuColor::teal:
        return palette::systemColor(palette::SystemColor::teal);
    case MenuColor::orange:
        return palette::systemColor(palette::SystemColor::orange);
    case MenuColor::red:
        return palette::systemColor(palette::SystemColor::red);
    }
    // Reached only by a value outside the enum; the result is an invalid colour.
    return {};
}

} // namespace tarnwick::shell
