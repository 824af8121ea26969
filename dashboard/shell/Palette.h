#pragma once
// The named colours the dashboard draws with, as one palette: the system colours of the icons and
// badges, the label shades taken from the application palette.

#include <QColor>

namespace tarnwick::dashboard {

enum class NamedColor {
    label,
    tertiaryLabel,
    quaternaryLabel,
    white,
    blue,
    green,
    red,
    orange,
    purple,
    teal,
    gray,
};

QColor color(NamedColor name);

} // namespace tarnwick::dashboard
