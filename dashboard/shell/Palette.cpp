#include "dashboard/shell/Palette.h"

#include <QGuiApplication>
#include <QPalette>

namespace tarnwick::dashboard {

namespace {

QColor labelWithAlpha(qreal alpha) {
    QColor c = qGuiApp ? QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText)
                       : QColor(Qt::black);
    c.setAlphaF(alpha);
    return c;
}

} // namespace

QColor color(NamedColor name) {
    switch (name) {
    case NamedColor::label:
        return labelWithAlpha(0.85);
    case NamedColor::tertiaryLabel:
        return labelWithAlpha(0.26);
    case NamedColor::quaternaryLabel:
        return labelWithAlpha(0.10);
    case NamedColor::white:
        return QColor(Qt::white);
    case NamedColor::blue:
        return QColor(0x00, 0x7a, 0xff);
    case NamedColor::green:
        return QColor(0x34, 0xc7, 0x59);
    case NamedColor::red:
        return QColor(0xff, 0x3b, 0x30);
    case NamedColor::orange:
        return QColor(0xff, 0x95, 0x00);
    case NamedColor::purple:
        return QColor(0xaf, 0x52, 0xde);
    case NamedColor::teal:
        return QColor(0x30, 0xb0, 0xc7);
    case NamedColor::gray:
        return QColor(0x8e, 0x8e, 0x93);
    }
    return {};
}

} // namespace tarnwick::dashboard
