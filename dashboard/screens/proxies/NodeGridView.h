#pragma once
// The node grid of an expanded card: one scrolling view that paints only the node cards in
// sight, in as many columns of at least the minimum width as fit. Its height is
// min(cap, ceil(n / 3) × 64 + 40) whatever its width; it scrolls beyond that. A node's values
// are made only when it is painted or tapped, so a grid of a thousand costs the same as one of
// twenty.

#include "dashboard/screens/proxies/ProxyNodeCard.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QTimer>

#include <functional>

namespace tarnwick::dashboard::proxies {

class NodeGridView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr qreal kSpacing = 8;
    static constexpr qreal kPadding = 8;
    static constexpr qreal kRowPitch = ProxyNodeCard::kHeight + kSpacing;

    NodeGridView(qreal minColumnWidth, qreal maxHeight, QWidget* parent = nullptr);

    // The values of the node at an index (below `count`).
    using NodeAt = std::function<ProxyNodeCard(qsizetype)>;

    // `anyTesting`: some node shows a spinner, so the grid keeps turning it.
    void setNodes(qsizetype count, NodeAt nodeAt, bool anyTesting);
    void setNodes(QList<ProxyNodeCard> nodes);
    qsizetype nodeCount() const { return count_; }
    ProxyNodeCard node(qsizetype index) const { return nodeAt_(index); }
    // The nodes are drawn at this opacity (the card fades its grid in and out).
    void setContentOpacity(qreal opacity);
    qreal contentOpacity() const { return opacity_; }
    // Called with the node's name when a card that accepts a tap is tapped.
    void setOnSelect(std::function<void(const QString&)> onSelect) { onSelect_ = std::move(onSelect); }

    // The height the grid takes for `count` nodes under `cap`.
    static int gridHeight(int count, qreal cap);
    // Columns for an inner width: the most n with n × min + (n − 1) × 8 ≤ width, at least 1.
    static int columnsFor(qreal width, qreal minColumnWidth);
    int columnCount() const;
    // The card's rectangle in viewport coordinates (scrolled).
    QRectF cardRect(int index) const;
    int indexAt(const QPointF& viewportPoint) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateScrollRange();
    void updateSpinnerTimer();

    qreal minColumnWidth_;
    qreal maxHeight_;
    qsizetype count_ = 0;
    NodeAt nodeAt_;
    bool anyTesting_ = false;
    qreal opacity_ = 1;
    std::function<void(const QString&)> onSelect_;
    QTimer spinnerTimer_;
};

} // namespace tarnwick::dashboard::proxies
