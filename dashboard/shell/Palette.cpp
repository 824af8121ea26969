/*
 * Maps each named colour to a concrete one at the moment of the call: label shades are the
 * application's text colour at three opacities, the others come from the system colours or are
 * plain white. Nothing is kept, so a changed application palette shows at the next call.
 */
#include "dashboard/shell/Palette.h"

#include "common/palette/SystemColor.h"

#include <QGuiApplication>
#include <QPalette>

namespace tarnwick::dashboard {

namespace {

QColor labelWithAlpha(qreal alpha) {
    // Without an application object there is no palette to ask, and black stands in. The Active
    // group is named so that the shade does not depend on the window's focus.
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
        return palette::systemColor(palette::SystemColor::blue);
    case NamedColor::green:
        return palette::systemColor(palette::SystemColor::green);
    case NamedColor::red:
        return palette::systemColor(palette::SystemColor::red);
    case NamedColor::orange:
        return palette::systemColor(palette::SystemColor::orange);
    case NamedColor::purple:
        return palette::systemColor(palette::SystemColor::purple);
    case NamedColor::teal:
        return palette::systemColor(palette::SystemColor::teal);
    case NamedColor::gray:
        return palette::systemColor(palette::SystemColor::gray);
    }
    // Reached only by a value outside the enum, which gets an invalid colour.
    return {};
}

} // namespace tarnwick::dashboard
