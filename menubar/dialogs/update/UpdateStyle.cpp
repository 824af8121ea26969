/*
 * Derives colours and fonts from the palette and application font current at the call; nothing is
 * cached, so a caller must ask again after a theme change.
 */
#include "menubar/dialogs/update/UpdateStyle.h"

#include <QApplication>
#include <QFontDatabase>

namespace tarnwick::update {

// Lightness runs from 0 to 255: a window colour at 127 counts as dark, one at 128 as light.
ColorScheme colorSchemeOf(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

QColor primaryTextColor(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(255, 255, 255, 235) : QColor(0, 0, 0, 230);
}

QColor secondaryTextColor(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(235, 235, 245, 150) : QColor(60, 60, 67, 155);
}

QColor accentColor(const QPalette& palette) {
    const QColor highlight = palette.color(QPalette::Highlight);
    return highlight.isValid() ? highlight : NamedColors::blue();
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

int bodyTextPixelSize() {
    return 13;
}

} // namespace tarnwick::update
