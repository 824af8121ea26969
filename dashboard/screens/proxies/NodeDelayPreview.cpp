/*
 * Paints a list of node delays as dots or as one sorted bar, through a cached pixmap. New delays
 * arrive directly by setValues or as a function by setSource, which is held in pending_ and called
 * at the next visible paint or the next call of delays(). Whichever way they come, changed delays
 * or a changed style set stale_, and paintEvent then calls render before it copies the pixmap to
 * the screen. Opacity is applied to that copy, so a fade never renders the picture again.
 */
#include "dashboard/screens/proxies/NodeDelayPreview.h"

#include "dashboard/screens/proxies/DelayRules.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <limits>

namespace tarnwick::dashboard::proxies {

namespace {

constexpr qreal kInset = 12;
constexpr qreal kLine = 12;
constexpr qreal kMark = 8;
constexpr qreal kDotSpacing = 3;

// Sort key for the bar: failed and untested entries take the two largest values, so they land
// behind the measured delays. Untested, 0, 120, 80 become 80, 120, 0, untested.
qint64 barKey(const std::optional<qint64>& delay) {
    if (!delay)
        return std::numeric_limits<qint64>::max();
    if (*delay < 1)
        return std::numeric_limits<qint64>::max() - 1;
    return *delay;
}

} // namespace

NodeDelayPreview::NodeDelayPreview(QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void NodeDelayPreview::setValues(QList<std::optional<qint64>> delays, NodePreviewStyle style) {
    // Drops a source that was not yet asked, or the next paint would replace these delays with its
    // older ones.
    pending_ = {};
    if (delays == delays_ && style == style_)
        return;
    delays_ = std::move(delays);
    style_ = style;
    stale_ = true;
    update();
}

void NodeDelayPreview::setSource(DelaySource delays, NodePreviewStyle style) {
    pending_ = std::move(delays);
    if (style != style_) {
        style_ = style;
        stale_ = true;
    }
    update();
}

// Calls the waiting source once and then clears it, so later paints reuse delays_. It is const
// because delays() needs it too, which is why the fields it changes are mutable.
void NodeDelayPreview::takePending() const {
    if (!pending_)
        return;
    QList<std::optional<qint64>> delays = pending_();
    pending_ = {};
    if (delays == delays_)
        return;
    delays_ = std::move(delays);
    stale_ = true;
}

const QList<std::optional<qint64>>& NodeDelayPreview::delays() const {
    takePending();
    return delays_;
}

void NodeDelayPreview::setContentOpacity(qreal opacity) {
    if (opacity == opacity_)
        return;
    opacity_ = opacity;
    update();
}

bool NodeDelayPreview::drawsBar(NodePreviewStyle style, qsizetype count) {
    switch (style) {
    case NodePreviewStyle::bar:
        return true;
    case NodePreviewStyle::dot:
        return false;
    case NodePreviewStyle::automatic:
        return count > kDotsUpTo;
    }
    return false;
}

QList<std::optional<qint64>> NodeDelayPreview::barOrder(QList<std::optional<qint64>> delays) {
    // The sort is stable, so entries with equal keys keep the nodes' order.
    std::stable_sort(delays.begin(), delays.end(),
                     [](const auto& a, const auto& b) { return barKey(a) < barKey(b); });
    return delays;
}

void NodeDelayPreview::paintEvent(QPaintEvent*) {
    // Returns before the source is asked: a fully faded preview costs nothing, and the source
    // waits until the opacity rises.
    if (opacity_ <= 0)
        return;
    takePending();
    const qreal ratio = devicePixelRatioF();
    // The pixmap is measured in device pixels: 200 by 20 points at a ratio of 2 needs 400 by 40.
    // Moving to a screen with another ratio therefore renders it anew.
    if (stale_ || picture_.size() != size() * ratio || picture_.devicePixelRatio() != ratio)
        render(size(), ratio);
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.drawPixmap(0, 0, picture_);
}

void NodeDelayPreview::render(const QSize& size, qreal ratio) {
    ++renderCount_;
    // Cleared before drawing, so the early return for an empty bar still leaves a valid
    // transparent picture instead of rendering at each paint.
    stale_ = false;
    picture_ = QPixmap(size * ratio);
    picture_.setDevicePixelRatio(ratio);
    picture_.fill(Qt::transparent);
    QPainter painter(&picture_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal width = std::max<qreal>(0, size.width() - 2 * kInset);
    const qreal markTop = (kLine - kMark) / 2;
    if (drawsBar(style_, delays_.size())) {
        const QList<std::optional<qint64>> sorted = barOrder(delays_);
        if (sorted.isEmpty())
            return;
        // A width of 224 leaves 200 inside the insets; 20 entries get 10 each, and five neighbours
        // of one colour make a rectangle of 50.
        const qreal segment = width / std::max<qsizetype>(sorted.size(), 1);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(kInset, markTop, width, kMark), kMark / 2, kMark / 2);
        painter.setClipPath(capsule);
        // Neighbours of one colour are drawn as one rectangle, so no seam shows between them.
        for (qsizetype start = 0; start < sorted.size();) {
            const QColor colour = previewColor(sorted.at(start));
            qsizetype end = start + 1;
            while (end < sorted.size() && previewColor(sorted.at(end)) == colour)
                ++end;
            painter.setBrush(colour);
            painter.drawRect(QRectF(kInset + start * segment, markTop, (end - start) * segment, kMark));
            start = end;
        }
        return;
    }
    for (qsizetype i = 0; i < delays_.size(); ++i) {
        // Dots start at 12, 23, 34 and so on; the first that would start beyond the widget's right
        // edge ends the loop.
        const qreal x = kInset + i * (kMark + kDotSpacing);
        if (x > size.width())
            break;
        painter.setBrush(previewColor(delays_.at(i)));
        painter.drawEllipse(QRectF(x, markTop, kMark, kMark));
    }
}

} // namespace tarnwick::dashboard::proxies

#include "moc_NodeDelayPreview.cpp"
