#include "dashboard/screens/proxies/NodeGridView.h"

#include "dashboard/screens/proxies/DelayRules.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tarnwick::dashboard::proxies {

NodeGridView::NodeGridView(qreal minColumnWidth, qreal maxHeight, QWidget* parent)
    : QAbstractScrollArea(parent)
    , minColumnWidth_(minColumnWidth)
    , maxHeight_(maxHeight) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(gridHeight(0, maxHeight_));
    spinnerTimer_.setInterval(100);
    connect(&spinnerTimer_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

void NodeGridView::setNodes(qsizetype count, NodeAt nodeAt, bool anyTesting) {
    const bool countChanged = count != count_;
    count_ = count;
    nodeAt_ = std::move(nodeAt);
    anyTesting_ = anyTesting;
    if (countChanged) {
        setFixedHeight(gridHeight(static_cast<int>(count_), maxHeight_));
        updateScrollRange();
    }
    updateSpinnerTimer();
    viewport()->update();
}

void NodeGridView::setNodes(QList<ProxyNodeCard> nodes) {
    const bool testing =
        std::any_of(nodes.cbegin(), nodes.cend(), [](const ProxyNodeCard& n) { return n.isTesting; });
    const qsizetype count = nodes.size();
    setNodes(
        count, [nodes = std::move(nodes)](qsizetype index) { return nodes.at(index); }, testing);
}

void NodeGridView::setContentOpacity(qreal opacity) {
    if (opacity == opacity_)
        return;
    opacity_ = opacity;
    viewport()->update();
}

int NodeGridView::gridHeight(int count, qreal cap) {
    const qreal natural = std::ceil(count / 3.0) * kRowPitch + 40;
    return static_cast<int>(std::min(cap, natural));
}

int NodeGridView::columnsFor(qreal width, qreal minColumnWidth) {
    const int n = static_cast<int>(std::floor((width + kSpacing) / (minColumnWidth + kSpacing)));
    return std::max(1, n);
}

int NodeGridView::columnCount() const {
    return columnsFor(viewport()->width() - 2 * kPadding, minColumnWidth_);
}

QRectF NodeGridView::cardRect(int index) const {
    const int columns = columnCount();
    const qreal inner = viewport()->width() - 2 * kPadding;
    const qreal width = std::max<qreal>(1, (inner - (columns - 1) * kSpacing) / columns);
    const int row = index / columns;
    const int column = index % columns;
    return QRectF(kPadding + column * (width + kSpacing),
                  kPadding + row * kRowPitch - verticalScrollBar()->value(), width, ProxyNodeCard::kHeight);
}

int NodeGridView::indexAt(const QPointF& point) const {
    const int columns = columnCount();
    const qreal y = point.y() + verticalScrollBar()->value() - kPadding;
    if (y < 0)
        return -1;
    const int row = static_cast<int>(y / kRowPitch);
    for (int column = 0; column < columns; ++column) {
        const int index = row * columns + column;
        if (index >= count_)
            return -1;
        if (cardRect(index).contains(point))
            return index;
    }
    return -1;
}

QSize NodeGridView::sizeHint() const {
    return {static_cast<int>(minColumnWidth_ + 2 * kPadding), height()};
}

QSize NodeGridView::minimumSizeHint() const {
    return {static_cast<int>(minColumnWidth_ + 2 * kPadding), height()};
}

void NodeGridView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    if (count_ == 0 || opacity_ <= 0)
        return;
    painter.setOpacity(opacity_);
    const int columns = columnCount();
    const qreal offset = verticalScrollBar()->value();
    const int firstRow = std::max(0, static_cast<int>((offset - kPadding) / kRowPitch));
    const int lastRow = static_cast<int>((offset + viewport()->height()) / kRowPitch);
    const qreal phase = spinnerPhase();
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int index = row * columns + column;
            if (index >= count_)
                return;
            nodeAt_(index).paint(painter, cardRect(index), phase);
        }
    }
}

void NodeGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void NodeGridView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int index = indexAt(event->position());
    if (index < 0)
        return;
    const ProxyNodeCard tapped = nodeAt_(index);
    if (tapped.acceptsTap() && onSelect_)
        onSelect_(tapped.name);
}

void NodeGridView::updateScrollRange() {
    const int columns = columnCount();
    const int rows = static_cast<int>((count_ + columns - 1) / columns);
    const int content = static_cast<int>(rows * kRowPitch - (rows > 0 ? kSpacing : 0) + 2 * kPadding);
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(static_cast<int>(kRowPitch / 2));
}

void NodeGridView::updateSpinnerTimer() {
    if (anyTesting_ && !spinnerTimer_.isActive())
        spinnerTimer_.start();
    else if (!anyTesting_)
        spinnerTimer_.stop();
}

} // namespace tarnwick::dashboard::proxies
