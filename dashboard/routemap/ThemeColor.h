#pragma once
// Colours of the route map in two appearances, the desktop's named colours as light/dark pairs,
// and how the appearance is told from a palette (Qt 6.4 has no colour-scheme hint).

#include "common/palette/SystemColor.h"

#include <QColor>
#include <QPalette>

namespace tarnwick::routemap {

// One colour for the light and one for the dark appearance, resolved when painting.
struct ThemeColorSet {
    QColor light;
    QColor dark;

    QColor color(bool darkAppearance) const { return darkAppearance ? dark : light; }
    ThemeColorSet withAlpha(double alpha) const;
    friend bool operator==(const ThemeColorSet& a, const ThemeColorSet& b) {
        return a.light == b.light && a.dark == b.dark;
    }
};

// Dark when the palette's window colour has a lightness below 0.5.
bool isDarkAppearance(const QPalette& palette);

// The named system colours the map uses, each with its light and dark value.
using palette::SystemColor;
ThemeColorSet themeColor(SystemColor color);
// The same colour in both appearances.
ThemeColorSet fixedColor(const QColor& color);

} // namespace tarnwick::routemap
