/*
 * Lays out, paints and scrolls a grid of node cards inside a single widget, with no child widget
 * per card. setNodes stores a count and a function that makes the card at an index; painting, taps
 * and tool tips call it just for the indexes they need. Column count follows from the width, and
 * cardRect turns an index into a rectangle shifted by offset_, which painting and hit testing
 * share so that they agree. The widget fixes its own height from its width and count, and
 * setScrollOffset keeps the offset in range whenever either changes. Mouse presses are split
 * between the scroll indicator and the cards.
 */
#include "dashboard/screens/proxies/NodeGridView.h"

#include "dashboard/screens/proxies/DelayRules.h"
#include "dashboard/shell/tables/PlainText.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tarnwick::dashboard::proxies {

namespace {

constexpr qreal kMinThumb = 24;
// A wheel notch scrolls about one and a half rows.
constexpr qreal kPointsPerNotch = 96;

} // namespace

NodeGridView::NodeGridView(qreal minColumnWidth, qreal maxHeight, QWidget* parent)
    : QWidget(parent)
    , minColumnWidth_(minColumnWidth)
    , maxHeight_(maxHeight) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(heightFor(width()));
    spinnerTimer_.setInterval(100);
    // Each tick repaints the grid, about ten times a second, and paintEvent reads a new spinner
    // phase. The timer runs only while anyTesting_ is set.
    connect(&spinnerTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void NodeGridView::setNodes(qsizetype count, NodeAt nodeAt, bool anyTesting) {
    const bool countChanged = count != count_;
    count_ = count;
    nodeAt_ = std::move(nodeAt);
    anyTesting_ = anyTesting;
    // The height must be set before the offset is clamped, because maximumScrollOffset reads the
    // current height. An unchanged count needs neither, and the grid keeps its scroll position.
    if (countChanged) {
        setFixedHeight(heightFor(width()));
        setScrollOffset(offset_);
    }
    updateSpinnerTimer();
    update();
}

void NodeGridView::setNodes(QList<ProxyNodeCard> nodes) {
    const bool testing =
        std::any_of(nodes.cbegin(), nodes.cend(), [](const ProxyNodeCard& n) { return n.isTesting; });
    // The count and the testing flag are read before the list moves into the function below, since
    // a moved-from list can no longer be relied on for them.
    const qsizetype count = nodes.size();
    setNodes(
        count, [nodes = std::move(nodes)](qsizetype index) { return nodes.at(index); }, testing);
}

void NodeGridView::setContentOpacity(qreal opacity) {
    if (opacity == opacity_)
        return;
    opacity_ = opacity;
    update();
}

int NodeGridView::gridHeight(int count, qreal cap) {
    // The limit assumes three columns whatever the real number is. With a row pitch of 64, 10
    // nodes make 4 rows and 4 × 64 + 40 = 296, unless the cap is lower.
    const qreal natural = std::ceil(count / 3.0) * kRowPitch + 40;
    return static_cast<int>(std::min(cap, natural));
}

int NodeGridView::columnsFor(qreal width, qreal minColumnWidth) {
    // Adding one spacing to the width pairs each column with a gap, the last one included. Width
    // 400 and minimum 120 give 408 / 128, so 3 columns; a fourth would need 504.
    const int n = static_cast<int>(std::floor((width + kSpacing) / (minColumnWidth + kSpacing)));
    return std::max(1, n);
}

qreal NodeGridView::columnMinimum() const {
    // Made once: the card's fonts do not change while the dashboard runs.
    static const qreal usual = ProxyNodeCard::usualWidth();
    return std::max(minColumnWidth_, usual);
}

int NodeGridView::columnCount() const {
    return columnsFor(width() - 2 * kPadding, columnMinimum());
}

int NodeGridView::contentHeightFor(int width) const {
    const int columns = columnsFor(width - 2 * kPadding, columnMinimum());
    // Rounds up, so a partly filled last row counts. The next line takes off the gap after the
    // last row and adds the padding above and below: 10 nodes in 3 columns at a pitch of 64 need 4
    // × 64 − 8 + 16 = 264.
    const int rows = static_cast<int>((count_ + columns - 1) / columns);
    return static_cast<int>(rows * kRowPitch - (rows > 0 ? kSpacing : 0) + 2 * kPadding);
}

int NodeGridView::heightFor(int width) const {
    // Rows that fit leave no empty band under them.
    return std::min(gridHeight(static_cast<int>(count_), maxHeight_), contentHeightFor(width));
}

int NodeGridView::maximumScrollOffset() const {
    return std::max(0, contentHeight() - height());
}

void NodeGridView::setScrollOffset(int offset) {
    const int bounded = std::clamp(offset, 0, maximumScrollOffset());
    if (bounded == offset_)
        return;
    offset_ = bounded;
    update();
}

QRectF NodeGridView::cardRect(int index) const {
    const int columns = columnCount();
    const qreal inner = width() - 2 * kPadding;
    const qreal cardWidth = std::max<qreal>(1, (inner - (columns - 1) * kSpacing) / columns);
    const int row = index / columns;
    const int column = index % columns;
    return QRectF(kPadding + column * (cardWidth + kSpacing), kPadding + row * kRowPitch - offset_, cardWidth,
                  ProxyNodeCard::kHeight);
}

int NodeGridView::indexAt(const QPointF& point) const {
    const int columns = columnCount();
    const qreal y = point.y() + offset_ - kPadding;
    // The cast below truncates towards zero and the loop checks only the upper bound, so points
    // above the first row are turned away here.
    if (y < 0)
        return -1;
    const int row = static_cast<int>(y / kRowPitch);
    for (int column = 0; column < columns; ++column) {
        const int index = row * columns + column;
        if (index >= count_)
            return -1;
        // A point in the gap between cards lies in a row but in no rectangle, and gives -1 like
        // the padding.
        if (cardRect(index).contains(point))
            return index;
    }
    return -1;
}

QRectF NodeGridView::indicatorTrack() const {
    return QRectF(width() - kIndicatorGap - kIndicatorWidth, kIndicatorGap, kIndicatorWidth,
                  height() - 2 * kIndicatorGap);
}

std::optional<QRectF> NodeGridView::indicatorThumb() const {
    const int maximum = maximumScrollOffset();
    if (maximum <= 0)
        return std::nullopt;
    const QRectF track = indicatorTrack();
    // The thumb is to the track as the view is to the content, but at least kMinThumb long so it
    // can be grabbed. For height 300 and content 1200 the track is 296 and the thumb 74; at offset
    // 450 of 900 its top is 2 + 222 / 2 = 113.
    const qreal thumb = std::max(kMinThumb, track.height() * height() / contentHeight());
    const qreal top = track.top() + (track.height() - thumb) * offset_ / maximum;
    return QRectF(track.left(), top, track.width(), thumb);
}

QSize NodeGridView::sizeHint() const {
    return {static_cast<int>(minColumnWidth_ + 2 * kPadding), height()};
}

QSize NodeGridView::minimumSizeHint() const {
    return {static_cast<int>(minColumnWidth_ + 2 * kPadding), height()};
}

void NodeGridView::paintEvent(QPaintEvent* event) {
    // The count check also protects nodeAt_, which is empty until setNodes is called.
    if (count_ == 0 || opacity_ <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(opacity_);
    const int columns = columnCount();
    // Only the rows in the part to paint: while the card grows, most of the grid is cut off.
    const QRect exposed = event->rect();
    const int firstRow = std::max(0, static_cast<int>((offset_ + exposed.top() - kPadding) / kRowPitch));
    // The padding is not taken off here, so this may name one row too many, which at worst is
    // painted outside the exposed part. Indexes past the end are stopped in the loop.
    const int lastRow = static_cast<int>((offset_ + exposed.bottom() + 1) / kRowPitch);
    const qreal phase = spinnerPhase();
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int index = row * columns + column;
            if (index >= count_)
                break;
            nodeAt_(index).paint(painter, cardRect(index), phase);
        }
    }
    if (const std::optional<QRectF> thumb = indicatorThumb()) {
        QColor colour = secondaryColor();
        colour.setAlphaF(drag_ ? 0.6 : 0.35);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(*thumb, kIndicatorWidth / 2, kIndicatorWidth / 2);
    }
}

void NodeGridView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width can change the columns and so the rows. The height is set only when it differs,
    // so the resize this causes settles instead of repeating.
    if (const int fitting = heightFor(width()); fitting != height())
        setFixedHeight(fitting);
    setScrollOffset(offset_);
}

void NodeGridView::wheelEvent(QWheelEvent* event) {
    // Pixel deltas, as touchpads send, are used as they are; otherwise a notch of 120 angle units
    // becomes 96 points. A positive delta lowers the offset.
    const qreal delta = !event->pixelDelta().isNull() ? event->pixelDelta().y()
                                                      : event->angleDelta().y() * kPointsPerNotch / 120;
    const int before = offset_;
    setScrollOffset(offset_ - static_cast<int>(std::lround(delta)));
    // At either end the page scrolls instead.
    if (offset_ == before)
        event->ignore();
    else
        event->accept();
}

void NodeGridView::mousePressEvent(QMouseEvent* event) {
    pressOnIndicator_ = false;
    const std::optional<QRectF> thumb = indicatorThumb();
    if (event->button() != Qt::LeftButton || !thumb)
        return;
    // The indicator takes presses a little wider than it is drawn.
    const QRectF track = indicatorTrack().adjusted(-kIndicatorGap - 2, 0, kIndicatorGap, 0);
    if (!track.contains(event->position()))
        return;
    pressOnIndicator_ = true;
    const qreal y = event->position().y();
    if (y >= thumb->top() && y <= thumb->bottom()) {
        // Keeps the press position and the offset at that time. Moves are measured from these, so
        // rounding does not add up during a drag.
        drag_ = qMakePair(y, offset_);
        update();
    } else {
        // A press beside the thumb moves the view by one full height towards the pointer;
        // setScrollOffset stops it at the ends.
        setScrollOffset(offset_ + (y < thumb->top() ? -height() : height()));
    }
}

void NodeGridView::mouseMoveEvent(QMouseEvent* event) {
    const std::optional<QRectF> thumb = indicatorThumb();
    if (!drag_ || !thumb)
        return;
    const qreal travel = indicatorTrack().height() - thumb->height();
    if (travel <= 0)
        return;
    const qreal moved = event->position().y() - drag_->first;
    // Scales pointer travel to content: with 222 points of thumb travel for 900 of scrolling, a
    // move of 74 scrolls 300.
    setScrollOffset(drag_->second + static_cast<int>(std::lround(moved * maximumScrollOffset() / travel)));
}

void NodeGridView::mouseReleaseEvent(QMouseEvent* event) {
    // Remembered before it is cleared, so a drag that began on the indicator and ends over a card
    // does not select that card.
    const bool onIndicator = pressOnIndicator_;
    pressOnIndicator_ = false;
    if (drag_) {
        drag_.reset();
        update();
    }
    if (event->button() != Qt::LeftButton || onIndicator)
        return;
    const int index = indexAt(event->position());
    if (index < 0)
        return;
    const ProxyNodeCard tapped = nodeAt_(index);
    if (tapped.acceptsTap() && onSelect_)
        onSelect_(tapped.name);
}

bool NodeGridView::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const int index = indexAt(help->pos());
    const QString cut = index >= 0 ? nodeAt_(index).cutName(cardRect(index)) : QString();
    if (cut.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        // The core's name, shown literally whatever markup it holds; gone once the pointer leaves
        // the card.
        QToolTip::showText(help->globalPos(), plainToolTip(cut), this, cardRect(index).toAlignedRect());
    }
    return true;
}

void NodeGridView::updateSpinnerTimer() {
    // Starting a running timer would restart its interval, and frequent setNodes calls could then
    // hold back the next tick.
    if (anyTesting_ && !spinnerTimer_.isActive())
        spinnerTimer_.start();
    else if (!anyTesting_)
        spinnerTimer_.stop();
}

} // namespace tarnwick::dashboard::proxies

#include "moc_NodeGridView.cpp"
