#pragma once
// The node grid of an expanded card: one widget that paints only the node cards in sight, in
// as many columns of at least the minimum width (and at least a card's usual width) as fit. Its
// height is that of its rows at its width, at most min(cap, ceil(n / 3) × 64 + 40); it scrolls
// beyond that, with a thin indicator at its right edge that can be dragged. A node's values are made only
// when it is painted or tapped, so a grid of a thousand costs the same as one of twenty.

#include "dashboard/screens/proxies/ProxyNodeCard.h"

#include <QList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick::dashboard::proxies {

class NodeGridView : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kSpacing = 8;
    static constexpr qreal kPadding = 8;
    static constexpr qreal kRowPitch = ProxyNodeCard::kHeight + kSpacing;
    // The scroll indicator: its width and its gap to the right edge (inside the padding).
    static constexpr qreal kIndicatorWidth = 5;
    static constexpr qreal kIndicatorGap = 2;

    NodeGridView(qreal minColumnWidth, qreal maxHeight, QWidget* parent = nullptr);

    // The values of the node at an index (below `count`).
    using NodeAt = std::function<ProxyNodeCard(qsizetype)>;

    // `anyTesting`: some node shows a spinner, so the grid keeps turning it.
    void setNodes(qsizetype count, NodeAt nodeAt, bool anyTesting);
    void setNodes(QList<ProxyNodeCard> nodes);
    qsizetype nodeCount() const { return count_; }
    ProxyNodeCard node(qsizetype index) const { return nodeAt_(index); }
    // Called with the node's name when a card that accepts a tap is tapped.
    void setOnSelect(std::function<void(const QString&)> onSelect) { onSelect_ = std::move(onSelect); }
    // The nodes are drawn at this opacity (the card fades its grid in and out).
    void setContentOpacity(qreal opacity);
    qreal contentOpacity() const { return opacity_; }

    // How far the content is scrolled, in points; 0 when everything fits.
    int scrollOffset() const { return offset_; }
    int maximumScrollOffset() const;
    void setScrollOffset(int offset);

    // The most height the grid takes for `count` nodes under `cap`.
    static int gridHeight(int count, qreal cap);
    // The height it takes at a width: its rows there, at most gridHeight.
    int heightFor(int width) const;
    // Columns for an inner width: the most n with n × min + (n − 1) × 8 ≤ width, at least 1.
    static int columnsFor(qreal width, qreal minColumnWidth);
    int columnCount() const;
    // The card's rectangle in the grid's coordinates (scrolled).
    QRectF cardRect(int index) const;
    int indexAt(const QPointF& point) const;
    // The indicator's thumb; none when everything fits.
    std::optional<QRectF> indicatorThumb() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // A name cut at the tail shows whole in the card's tip.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int contentHeight() const { return contentHeightFor(width()); }
    int contentHeightFor(int width) const;
    qreal columnMinimum() const;
    QRectF indicatorTrack() const;
    void updateSpinnerTimer();

    qreal minColumnWidth_;
    qreal maxHeight_;
    qsizetype count_ = 0;
    NodeAt nodeAt_;
    bool anyTesting_ = false;
    qreal opacity_ = 1;
    int offset_ = 0;
    // While the thumb is dragged: where the press was and the offset then.
    std::optional<QPair<qreal, int>> drag_;
    bool pressOnIndicator_ = false;
    std::function<void(const QString&)> onSelect_;
    QTimer spinnerTimer_;
};

} // namespace tarnwick::dashboard::proxies
