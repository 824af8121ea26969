#pragma once
// The symbols both apps draw, looked up by name ("network", "cpu", "chevron.forward", …) in
// SymbolArtwork.txt, which maps each to an SVG of the bundled icon set (or to one of our own
// drawings), drawn as tinted images. Needs a QGuiApplication.

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::symbols {

// Every symbol name that has artwork, sorted.
QStringList symbolNames();

// The resource path of a symbol's SVG; none for an unknown name.
std::optional<QString> symbolResource(const QString& symbol);

// The symbol drawn in `color`, centred in `size` points at `glyph` points, for the pixel ratio
// (0: the application's); a null image for an unknown symbol.
QImage symbolImage(const QString& symbol, const QColor& color, QSizeF size, qreal glyph,
                   qreal devicePixelRatio);

// The pixel ratio to draw at: `ratio` when positive, else the application's.
qreal effectiveRatio(qreal ratio);

} // namespace tarnwick::symbols
