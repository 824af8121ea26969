#pragma once
// The bundled icon set, looked up by the symbol names the menu uses ("network", "cpu",
// "chevron.forward", …), drawn as tinted images. Needs a QGuiApplication.

#include "common/symbols/SymbolIcons.h"
#include "menubar/shell/MenuItem.h"

#include <QAction>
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

// An item with an on/off state: a check mark as its icon when on, nothing when off. Styles draw
// checkable actions as a box on every entry; a list of choices shows one mark on the chosen one.
void showCheckMark(QAction& action, const MenuItem& item);

// The tray icon artwork ("MenuBarIcon"), black on transparent, 26 by 26 points.
QImage menuBarIconImage(qreal devicePixelRatio);

// The named colours of the menu.
QColor menuColor(MenuColor color);

} // namespace tarnwick::shell
