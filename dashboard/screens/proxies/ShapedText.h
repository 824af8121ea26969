#pragma once
// Card texts laid out once and kept: painting a card draws glyphs already shaped instead of
// shaping its name, type and badge texts again on every frame. Plain text only.

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QStaticText>
#include <QString>

namespace tarnwick::dashboard::proxies {

struct ShapedText {
    QStaticText text;
    QFont font;
    qreal width = 0;
    qreal height = 0; // the font's line height
    qreal ascent = 0; // the font's ascent
    // The laid-out line's ascent: larger where a fallback font (CJK) holds some of its glyphs.
    qreal lineAscent = 0;
};

// `text` in `font`, cut with an ellipsis to `maxWidth` (negative: never cut). Kept for the
// process in a bounded cache.
ShapedText shapedText(const QString& text, const QFont& font, qreal maxWidth = -1);

// Forgets every kept text (the benchmarks measure a first expansion with it).
void clearShapedTexts();

// Where drawShaped puts the baseline of `text` in `rect`: where a line of the text's font alone,
// centred vertically, has it, whatever fallback fonts the text needs. Texts side by side in one
// row thus share a baseline.
qreal shapedBaseline(const ShapedText& text, const QRectF& rect);

// Draws `text` inside `rect`, aligned by `alignment` (left, right or centre), on shapedBaseline.
void drawShaped(QPainter& painter, const ShapedText& text, const QRectF& rect, Qt::Alignment alignment);

} // namespace tarnwick::dashboard::proxies
