/*
 * Turns a colour name and an appearance into a fixed RGB value, with one switch and no stored
 * state. Callers pass the appearance on each call, so a change of theme shows only once they ask
 * again.
 */
#include "common/palette/SystemColor.h"

namespace tarnwick::palette {

namespace {

QColor pick(bool dark, QColor light, QColor darkValue) {
    return dark ? darkValue : light;
}

} // namespace

QColor systemColor(SystemColor color, bool dark) {
    switch (color) {
    case SystemColor::red:
        return pick(dark, QColor(255, 59, 48), QColor(255, 69, 58));
    case SystemColor::orange:
        return pick(dark, QColor(255, 149, 0), QColor(255, 159, 10));
    case SystemColor::yellow:
        return pick(dark, QColor(255, 204, 0), QColor(255, 214, 10));
    case SystemColor::green:
        return pick(dark, QColor(52, 199, 89), QColor(48, 209, 88));
    case SystemColor::mint:
        return pick(dark, QColor(0, 199, 190), QColor(99, 230, 226));
    case SystemColor::teal:
        return pick(dark, QColor(48, 176, 199), QColor(64, 200, 224));
    case SystemColor::cyan:
        return pick(dark, QColor(50, 173, 230), QColor(100, 210, 255));
    case SystemColor::blue:
        return pick(dark, QColor(0, 122, 255), QColor(10, 132, 255));
    case SystemColor::indigo:
        return pick(dark, QColor(88, 86, 214), QColor(94, 92, 230));
    case SystemColor::purple:
        return pick(dark, QColor(175, 82, 222), QColor(191, 90, 242));
    case SystemColor::pink:
        return pick(dark, QColor(255, 45, 85), QColor(255, 55, 95));
    // This and lightGray ignore `dark`: they look the same in both appearances.
    case SystemColor::gray:
        return QColor(142, 142, 147);
    case SystemColor::lightGray:
        // Two thirds on each channel reads back as 170 of 255.
        return QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3);
    }
    // Reached only by a value that is no enumerator, such as a cast integer.
    return QColor(142, 142, 147);
}

} // namespace tarnwick::palette
