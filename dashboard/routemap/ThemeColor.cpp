#include "dashboard/routemap/ThemeColor.h"

namespace tarnwick::routemap {

ThemeColorSet ThemeColorSet::withAlpha(double alpha) const {
    QColor l = light, d = dark;
    l.setAlphaF(float(l.alphaF() * alpha));
    d.setAlphaF(float(d.alphaF() * alpha));
    return {l, d};
}

bool isDarkAppearance(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

ThemeColorSet fixedColor(const QColor& color) {
    return {color, color};
}

ThemeColorSet systemColor(SystemColor color) {
    switch (color) {
    case SystemColor::red:
        return {QColor(255, 59, 48), QColor(255, 69, 58)};
    case SystemColor::orange:
        return {QColor(255, 149, 0), QColor(255, 159, 10)};
    case SystemColor::yellow:
        return {QColor(255, 204, 0), QColor(255, 214, 10)};
    case SystemColor::green:
        return {QColor(52, 199, 89), QColor(48, 209, 88)};
    case SystemColor::mint:
        return {QColor(0, 199, 190), QColor(99, 230, 226)};
    case SystemColor::teal:
        return {QColor(48, 176, 199), QColor(64, 200, 224)};
    case SystemColor::cyan:
        return {QColor(50, 173, 230), QColor(100, 210, 255)};
    case SystemColor::blue:
        return {QColor(0, 122, 255), QColor(10, 132, 255)};
    case SystemColor::indigo:
        return {QColor(88, 86, 214), QColor(94, 92, 230)};
    case SystemColor::purple:
        return {QColor(175, 82, 222), QColor(191, 90, 242)};
    case SystemColor::pink:
        return {QColor(255, 45, 85), QColor(255, 55, 95)};
    case SystemColor::gray:
        return {QColor(142, 142, 147), QColor(142, 142, 147)};
    case SystemColor::lightGray:
        return fixedColor(QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3));
    }
    return fixedColor(QColor(142, 142, 147));
}

} // namespace tarnwick::routemap
