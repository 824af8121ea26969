/*
 * Builds light and dark colour pairs and tells from a palette which appearance applies.
 */
#include "dashboard/routemap/ThemeColor.h"

namespace tarnwick::routemap {

ThemeColorSet ThemeColorSet::withAlpha(double alpha) const {
    QColor l = light, d = dark;
    // Scales the existing opacity rather than replacing it: 0.5 with alpha 0.5 becomes 0.25.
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

ThemeColorSet themeColor(SystemColor color) {
    return {palette::systemColor(color, false), palette::systemColor(color, true)};
}

} // namespace tarnwick::routemap
