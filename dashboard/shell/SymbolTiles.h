#pragma once
// Small icons made of a symbol on a rounded coloured square (process-row icons, built-in policy
// badges), drawn on demand at whatever size and pixel ratio they are shown.

#include "dashboard/shell/Palette.h"

#include <QIcon>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace tarnwick::dashboard {

enum class GlyphFit {
    // The glyph at its natural size (10 points on the 16-point tile), centred.
    natural,
    // The glyph scaled into the tile inset by 3 points on every side.
    inset,
};

struct SymbolTile {
    QString symbol;
    NamedColor background = NamedColor::blue;
    NamedColor glyph = NamedColor::white;
    qreal cornerRadius = 4;
    GlyphFit fit = GlyphFit::natural;
};

// Draws the tile into `rect` (a 16-point design scaled to the rectangle). An unknown symbol leaves
// the bare coloured square. Returns true, as drawing handlers report success.
bool drawSymbolTile(QPainter& painter, const QRectF& rect, const SymbolTile& tile);

// An icon drawn by drawSymbolTile at each size and pixel ratio it is asked for.
QIcon symbolTileIcon(const SymbolTile& tile);

// A process-row icon: the symbol on `background`, in the label colour on the faint label shades
// and in white on every other colour.
QIcon makeSymbolIcon(const QString& symbol, NamedColor background);

} // namespace tarnwick::dashboard
