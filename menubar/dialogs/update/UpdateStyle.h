#pragma once
// The colours and fonts the update and helper windows share: the desktop's light or dark look,
// with fixed colours where the windows name a colour of their own.

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace tarnwick::update {

enum class ColorScheme { light, dark };

// Dark when the palette's window colour is dark.
ColorScheme colorSchemeOf(const QPalette& palette);

struct NamedColors {
    static QColor yellow() { return QColor(0xF5, 0xB5, 0x00); }
    static QColor green() { return QColor(0x34, 0xC7, 0x59); }
    static QColor orange() { return QColor(0xFF, 0x95, 0x00); }
    static QColor blue() { return QColor(0x00, 0x7A, 0xFF); }
    static QColor purple() { return QColor(0xAF, 0x52, 0xDE); }
};

QColor primaryTextColor(ColorScheme scheme);
QColor secondaryTextColor(ColorScheme scheme);
QColor accentColor(const QPalette& palette);

// The system font at `pixelSize` with `weight`.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// The font of body text (the size bold and code runs take).
int bodyTextPixelSize();

} // namespace tarnwick::update
