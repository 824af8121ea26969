#pragma once
// The bundled icon set, looked up by the symbol names the menu uses ("network", "cpu",
// "chevron.forward", …), drawn as tinted images. Needs a QGuiApplication.

#include "common/symbols/SymbolIcons.h"
#include "menubar/shell/MenuItem.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tarnwick::shell {

// The shared icon set (common/symbols).
using symbols::symbolImage;
using symbols::symbolResource;

// A plain menu item's icon: the 14-point glyph centred in 16 by 16, coloured (cached); null for
// an unknown symbol, so the item shows no icon.
QPixmap menuIcon(const QString& symbol, MenuColor color, qreal devicePixelRatio = 0);

// The tray icon artwork ("MenuBarIcon"), black on transparent, 26 by 26 points.
QImage menuBarIconImage(qreal devicePixelRatio);

// The named colours of the menu.
QColor menuColor(MenuColor color);

} // namespace tarnwick::shell
