/*
 * Turns a symbol name into a tinted image: a table read from a bundled text resource gives the
 * artwork for the name, the artwork gives an SVG resource, and the SVG is rendered and recoloured.
 * The table is read on first use and then shared by the name list and the lookups. An unknown name
 * or an invalid SVG ends in an empty result, not an exception.
 */
#include "common/symbols/SymbolIcons.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace tarnwick::symbols {

namespace {

const QString kArtworkTable = QStringLiteral(":/icons/SymbolArtwork.txt");

// One "name artwork" pair a line; blank lines and "#" comments are skipped.
QHash<QString, QString> readArtworkTable() {
    QHash<QString, QString> table;
    QFile file(kArtworkTable);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return table;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A line with more or fewer than two fields is dropped. For a name listed twice the later
        // artwork wins, as insert replaces.
        if (fields.size() == 2)
            table.insert(fields[0], fields[1]);
    }
    return table;
}

// Symbol name -> artwork: the icon set's "regular/…" or "fill/…" SVG, or our own drawing.
const QHash<QString, QString>& symbolTable() {
    // The result is kept for the life of the process, even the empty table of a failed open.
    static const QHash<QString, QString> table = readArtworkTable();
    return table;
}

} // namespace

QStringList symbolNames() {
    QStringList names = symbolTable().keys();
    names.sort();
    return names;
}

qreal effectiveRatio(qreal ratio) {
    if (ratio > 0)
        return ratio;
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

std::optional<QString> symbolResource(const QString& symbol) {
    const auto found = symbolTable().constFind(symbol);
    if (found == symbolTable().cend())
        return std::nullopt;
    return QStringLiteral(":/icons/") + *found + QStringLiteral(".svg");
}

QImage symbolImage(const QString& symbol, const QColor& color, QSizeF size, qreal glyph,
                   qreal devicePixelRatio) {
    const std::optional<QString> resource = symbolResource(symbol);
    if (!resource)
        return {};
    QSvgRenderer renderer(*resource);
    if (!renderer.isValid())
        return {};
    const qreal ratio = effectiveRatio(devicePixelRatio);
    // Rounding up keeps the last partial pixel: 15 points at ratio 1.25 are 18.75 pixels, so the
    // image gets 19.
    QImage image(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Must come before the painter is made, so that everything below is measured in points.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF glyphRect((size.width() - glyph) / 2, (size.height() - glyph) / 2, glyph, glyph);
    renderer.render(&painter, glyphRect);
    // Only the glyph takes the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn scales the colour by the alpha already drawn: soft edges stay soft, empty pixels
    // stay clear and the SVG's own colours are replaced.
    painter.fillRect(QRectF(QPointF(0, 0), size), color);
    return image;
}

} // namespace tarnwick::symbols
