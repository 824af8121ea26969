#pragma once
// The named system colours both apps draw with, each with its light and its dark value.

#include <QColor>

namespace tarnwick::palette {

enum class SystemColor {
    red,
    orange,
    yellow,
    green,
    mint,
    teal,
    cyan,
    blue,
    indigo,
    purple,
    pink,
    gray,
    lightGray
};

// The colour in the light appearance unless darkAppearance asks for the dark one.
QColor systemColor(SystemColor color, bool darkAppearance = false);

// The accent that marks links, selections and the proxy side of a figure.
inline QColor accentColor(bool darkAppearance = false) {
    return systemColor(SystemColor::blue, darkAppearance);
}

} // namespace tarnwick::palette
