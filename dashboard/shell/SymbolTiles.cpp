/*
 * A tile is drawn by one function, drawSymbolTile, either straight onto a caller's painter or
 * through an icon engine that calls it whenever the icon is painted or a pixmap is requested. All
 * measures are in units of a 16-unit design and are scaled to the target rectangle at drawing
 * time.
 */
#include "dashboard/shell/SymbolTiles.h"

#include "common/symbols/SymbolIcons.h"

#include <QIconEngine>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace tarnwick::dashboard {

namespace {

constexpr qreal kDesign = 16;
constexpr qreal kGlyph = 10;
constexpr qreal kInset = 3;

// Holds its own copy of the tile. Mode and state are ignored, so disabled and selected icons look
// like normal ones.
class SymbolTileEngine final : public QIconEngine {
public:
    explicit SymbolTileEngine(SymbolTile tile)
        : tile_(std::move(tile)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        drawSymbolTile(*painter, QRectF(rect), tile_);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        // The size is multiplied by the scale and rounded up: 18 at 1.25 gives 22.5, so 23 pixels.
        // A scale of zero or less counts as 1.
        const qreal ratio = scale > 0 ? scale : 1.0;
        QPixmap pixmap(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                             static_cast<int>(std::ceil(size.height() * ratio))));
        // Set before painting, so the tile is drawn in unscaled coordinates and still fills the
        // pixmap.
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined, and the tile leaves its corners unpainted.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawSymbolTile(painter, QRectF(QPointF(0, 0), QSizeF(size)), tile_);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new SymbolTileEngine(tile_); }
    QString key() const override { return QStringLiteral("tarnwick.symbolTile"); }

private:
    SymbolTile tile_;
};

} // namespace

bool drawSymbolTile(QPainter& painter, const QRectF& rect, const SymbolTile& tile) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the unit: a 32 by 32 rectangle gives 2, so a corner radius of 4
    // becomes 8.
    const qreal unit = std::min(rect.width(), rect.height()) / kDesign;
    QPainterPath square;
    square.addRoundedRect(rect, tile.cornerRadius * unit, tile.cornerRadius * unit);
    painter.fillPath(square, color(tile.background));

    // Inset gives 16 - 2 * 3 = 10 units, equal to the natural size with these constants.
    const qreal side = (tile.fit == GlyphFit::inset ? kDesign - 2 * kInset : kGlyph) * unit;
    const QRectF glyphRect(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Drawn at the target's own pixel size, so the glyph stays sharp at every scale.
    const QImage glyph =
        symbols::symbolImage(tile.symbol, color(tile.glyph), glyphRect.size(), side, ratio > 0 ? ratio : 1.0);
    if (!glyph.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(glyphRect, glyph);
    }
    painter.restore();
    return true;
}

// The icon takes ownership of the engine.
QIcon symbolTileIcon(const SymbolTile& tile) {
    return QIcon(new SymbolTileEngine(tile));
}

QIcon makeSymbolIcon(const QString& symbol, NamedColor background) {
    const bool faint = background == NamedColor::quaternaryLabel || background == NamedColor::tertiaryLabel;
    return symbolTileIcon(
        SymbolTile{symbol, background, faint ? NamedColor::label : NamedColor::white, 4, GlyphFit::natural});
}

} // namespace tarnwick::dashboard
