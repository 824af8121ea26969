#include "dashboard/screens/proxies/ShapedText.h"

#include "common/names/ShownName.h"

#include <QCache>
#include <QFontMetricsF>
#include <QHashFunctions>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick::dashboard::proxies {

namespace {

// Enough for the names in sight of several expanded grids; a text costs well under 1 KiB.
constexpr qsizetype kMaxShapedTexts = 8192;

struct Key {
    QString text;
    QString font;
    int maxWidth;
    bool operator==(const Key&) const = default;
};

size_t qHash(const Key& key, size_t seed = 0) {
    return qHashMulti(seed, key.text, key.font, key.maxWidth);
}

QCache<Key, ShapedText>& shapedCache() {
    static QCache<Key, ShapedText> cache(kMaxShapedTexts);
    return cache;
}

} // namespace

void clearShapedTexts() {
    shapedCache().clear();
}

ShapedText shapedText(const QString& text, const QFont& font, qreal maxWidth) {
    QCache<Key, ShapedText>& cache = shapedCache();
    // Widths differ by fractions between cards of one grid; whole points are close enough.
    const int width = maxWidth < 0 ? -1 : static_cast<int>(std::floor(maxWidth));
    Key key{text, font.key(), width};
    if (const ShapedText* found = cache.object(key))
        return *found;
    const QFontMetricsF metrics(font);
    // Card texts are mostly the core's names: one line each, their own direction kept inside.
    const QString oneLine = names::shownName(text);
    const QString shown = width < 0 ? oneLine : metrics.elidedText(oneLine, Qt::ElideRight, width);
    auto* shaped = new ShapedText;
    shaped->text.setTextFormat(Qt::PlainText);
    shaped->text.setText(shown);
    shaped->text.prepare(QTransform(), font);
    shaped->font = font;
    shaped->width = metrics.horizontalAdvance(shown);
    shaped->height = metrics.height();
    shaped->ascent = metrics.ascent();
    // QStaticText puts its line's baseline this far below where it is drawn.
    QTextLayout layout(shown, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    shaped->lineAscent = line.isValid() ? std::max(line.ascent(), shaped->ascent) : shaped->ascent;
    ShapedText copy = *shaped;
    cache.insert(std::move(key), shaped);
    return copy;
}

qreal shapedBaseline(const ShapedText& text, const QRectF& rect) {
    return rect.center().y() - text.height / 2 + text.ascent;
}

void drawShaped(QPainter& painter, const ShapedText& text, const QRectF& rect, Qt::Alignment alignment) {
    qreal x = rect.left();
    if (alignment & Qt::AlignRight)
        x = rect.right() - text.width;
    else if (alignment & Qt::AlignHCenter)
        x = rect.center().x() - text.width / 2;
    const qreal y = shapedBaseline(text, rect) - text.lineAscent;
    painter.setFont(text.font);
    painter.drawStaticText(QPointF(x, y), text.text);
}

} // namespace tarnwick::dashboard::proxies
