#pragma once
// The topology's Sankey diagram: lays the graph out for its size, paints the link bands, node
// bars and labels, and follows the pointer. Hovering a node or a link brightens everything up- and
// downstream of it and dims the rest; hovering a link with hosts also shows its card. The hover
// clears 0.05 s after the pointer leaves or reaches empty space, on the injected clock; coming
// back first cancels that.
//
// Every new graph or size is laid out again (old figures never stay on screen), the nodes kept in
// the order the last layout gave them; between those the stored layout serves repaints and hover.
// A hover stays on its node through a refresh. Columns taller than the page scroll. Main thread only.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "dashboard/topology/SankeyInteraction.h"
#include "dashboard/topology/SankeyLabels.h"
#include "dashboard/topology/SankeyLayoutEngine.h"
#include "dashboard/topology/SankeyRecords.h"

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QWidget>

#include <optional>

class QScrollArea;

namespace tarnwick::dashboard::topology {

class LinkPopoverView;

// The drawing area itself, inside the diagram's margins; coordinates of the layout are its own.
class SankeyCanvas final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kClearDelay{50};

    explicit SankeyCanvas(async::Clock& clock, QWidget* parent = nullptr);
    ~SankeyCanvas() override;

    void setData(SankeyData data);
    const SankeyData& data() const { return data_; }

    // The layout for the current size, laid out first when the data or the size changed.
    const SankeyLayout& currentLayout();
    int layoutCount() const { return layoutCount_; }

    // The pointer at a point of this canvas, and the pointer leaving it.
    void pointerMoved(QPointF point);
    void pointerLeft();

    const HoverTarget& hovered() const { return hovered_; }
    const Highlight& highlight() const { return highlight_; }
    const std::optional<LayoutLink>& hoveredLink() const { return hoveredLink_; }
    QPointF popoverPosition() const { return popoverPosition_; }
    // Shown only while a hovered link has hosts.
    LinkPopoverView* card() const { return card_; }
    bool clearPending() const { return clearTask_.isActive(); }

    // The opacities the current hover state paints with.
    double linkOpacity(const QString& linkId) const;
    double nodeOpacity(const QString& nodeId) const;
    double labelOpacity(const QString& nodeId) const;

    // How often the canvas asked to be painted again.
    int repaintRequests() const { return repaintRequests_; }

    // A node's label as drawn: its name, cut with an ellipsis to the room left of the node.
    struct ShownLabel {
        QRectF rect;
        QString text;
        QString whole;
        bool elided = false;
    };
    std::optional<ShownLabel> shownLabel(const QString& nodeId);
    // What the pointer's hover tip says at a point: the whole name of a node whose label is cut,
    // over the label or the node.
    QString toolTipAt(QPointF point);
    // The node whose whole name the hover tip shows, while it shows.
    const std::optional<QString>& tipNode() const { return tipNode_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool isHovering() const { return !std::holds_alternative<std::monostate>(hovered_); }
    void relayout();
    void refreshHoverAfterLayout();
    void showCard();
    void hideCard();
    void clearHover();
    void scheduleClear();
    void requestRepaint();
    QCoro::Task<void> clearLater(async::CancellationToken token);
    void paintLinks(QPainter& painter);
    void paintNodesAndLabels(QPainter& painter);
    QFont labelFont() const;
    void placeLabels();
    // The node whose cut label or bar is at a point, and the area its tip belongs to.
    std::optional<qsizetype> tipNodeAt(QPointF point) const;
    QRectF tipArea(qsizetype node) const;
    void showTip(QPoint globalPos, QPointF point);
    void hideTip();
    void followTipAfterLayout();

    async::Clock& clock_;
    SankeyLayoutEngine engine_{16, 100, 6};
    SankeyData data_;
    SankeyLayout layout_;
    PathGraph pathGraph_;
    QSizeF layoutSize_;
    bool layoutStale_ = true;
    int layoutCount_ = 0;
    QList<ShownLabel> labels_; // one per node of layout_
    std::optional<QString> tipNode_;
    QString tipText_;
    std::optional<QPointF> pointer_; // where the pointer is over the canvas

    HoverTarget hovered_;
    Highlight highlight_;
    std::optional<LayoutLink> hoveredLink_;
    QPointF popoverPosition_;
    async::TaskSlot clearTask_;

    LinkPopoverView* card_ = nullptr;
    std::vector<QImage> bandLayers_;
    int repaintRequests_ = 0;
};

// The canvas inside margins of 10 points left and right and 20 at the top and bottom, in a
// vertical scroll that the wheel moves when a column needs more than the page's height. It opens
// at the middle, where the short columns stand.
class SankeyDiagramView final : public QWidget {
    Q_OBJECT
public:
    explicit SankeyDiagramView(async::Clock& clock, QWidget* parent = nullptr);

    void setData(SankeyData sankey) { canvas_->setData(std::move(sankey)); }
    SankeyCanvas& canvas() { return *canvas_; }
    QScrollArea& scrollArea() { return *scroll_; }

private:
    QScrollArea* scroll_ = nullptr;
    SankeyCanvas* canvas_ = nullptr;
    bool centred_ = false;
};

} // namespace tarnwick::dashboard::topology
