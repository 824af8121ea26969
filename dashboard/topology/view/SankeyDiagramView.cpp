/*
 * Draws the laid-out graph, lights up the path under the pointer and shows a card for a hovered
 * link and a tip for a shortened label. New data or a new size leads to relayout, which renews
 * layout, path graph and labels together and then looks up hover and tip again by id, since
 * positions in the lists hold for one layout only. Pointer moves go through a hit test to a hover
 * target, from which highlight and card follow; leaving a target clears them through a delayed
 * task that can be cancelled. Painting only reads this state. The outer view puts the canvas into
 * a scroll area and centres it once.
 */
#include "dashboard/topology/view/SankeyDiagramView.h"

#include "dashboard/topology/view/LinkPopoverView.h"

#include "common/names/ShownName.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwick::dashboard::topology {

namespace {

// Factors on the alpha a colour already has, not final opacities. A link colour with alpha 0.5 is
// drawn at about 0.175 when idle, 0.3 when lit and 0.025 when dimmed.
constexpr double kLinkIdle = 0.35;
constexpr double kLinkLit = 0.6;
constexpr double kLinkDimmed = 0.05;
constexpr double kNodeDimmed = 0.2;
constexpr double kLabelDimmed = 0.3;
constexpr double kCornerRadius = 3;

QPainterPath bandPath(const LayoutLink& link) {
    const double sx = link.sourceX, sy = link.sourceY, tx = link.targetX, ty = link.targetY;
    const double sw = link.sourceWidth / 2, tw = link.targetWidth / 2;
    // Puts the control points of both curves halfway between the columns, so a band leaves and
    // arrives horizontally: from x 100 to x 300, d is 100 and both lie at x 200. The path runs
    // right along the top edge and back along the bottom, each end with its own thickness.
    const double d = (tx - sx) * 0.5;
    QPainterPath path;
    path.moveTo(sx, sy - sw);
    path.cubicTo(sx + d, sy - sw, tx - d, ty - tw, tx, ty - tw);
    path.lineTo(tx, ty + tw);
    path.cubicTo(tx - d, ty + tw, sx + d, sy + sw, sx, sy + sw);
    path.closeSubpath();
    return path;
}

// shownName isolates a name that is not plain ASCII; the cut works on what is inside.
constexpr QChar kIsolateStart(0x2068);
constexpr QChar kIsolateEnd(0x2069);

// Cutting the wrapped text could drop the closing mark. Text without both marks comes back
// unchanged.
QString insideIsolate(const QString& shown) {
    if (shown.size() >= 2 && shown.front() == kIsolateStart && shown.back() == kIsolateEnd)
        return shown.mid(1, shown.size() - 2);
    return shown;
}

// Searches by the two ends, as these still name the same link after a refresh, while its position
// may have changed.
std::optional<qsizetype> linkBetween(const SankeyLayout& layout, const QString& source,
                                     const QString& target) {
    for (qsizetype i = 0; i < layout.links.size(); ++i)
        if (layout.links.at(i).sourceId == source && layout.links.at(i).targetId == target)
            return i;
    return std::nullopt;
}

} // namespace

SankeyCanvas::SankeyCanvas(async::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , clock_(clock) {
    // Without tracking, move events arrive only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // A child of the canvas, so its position is in the same coordinates as the layout and the
    // pointer.
    card_ = new LinkPopoverView(this);
    card_->hide();
}

SankeyCanvas::~SankeyCanvas() {
    // A clear may still be waiting for its delay; it must not go on to work on a canvas that is
    // being destroyed.
    clearTask_.cancel();
}

void SankeyCanvas::setData(SankeyData data) {
    data_ = std::move(data);
    layoutStale_ = true;
    // The scroll around the canvas gives it this height at least.
    setMinimumHeight(int(std::ceil(engine_.contentHeight(data_, 0))));
    // Without a size there is nothing to lay out into. The stale mark stays set, and the next
    // resize or call of currentLayout does the work.
    if (!size().isEmpty())
        relayout();
    requestRepaint();
}

// Readers that need an up-to-date layout come through here, so data set while the canvas had no
// size is laid out on first use. The reference is to the member and shows a different graph after
// the next relayout.
const SankeyLayout& SankeyCanvas::currentLayout() {
    if (layoutStale_ || layoutSize_ != QSizeF(size()))
        relayout();
    return layout_;
}

void SankeyCanvas::relayout() {
    layoutSize_ = QSizeF(size());
    // Collected before the old layout is overwritten: the engine uses this order to keep known
    // nodes in place within their columns. It is empty the first time.
    QList<QString> previous;
    previous.reserve(layout_.nodes.size());
    for (const LayoutNode& node : std::as_const(layout_.nodes))
        previous.append(node.id);
    layout_ = engine_.layout(data_, layoutSize_, previous);
    pathGraph_ = buildPathGraph(layout_);
    layoutStale_ = false;
    ++layoutCount_;
    // The order matters from here on: the tip check reads the new labels, and the hover lookup
    // needs layout and path graph to belong together.
    placeLabels();
    refreshHoverAfterLayout();
    followTipAfterLayout();
}

// Shared by measuring, hit testing and painting, so that a label cut to fit also fits when it is
// drawn.
QFont SankeyCanvas::labelFont() const {
    QFont labelFont = font();
    labelFont.setPixelSize(10);
    return labelFont;
}

// Cut once per layout, not on every repaint: a busy graph has hundreds of labels.
void SankeyCanvas::placeLabels() {
    const QFontMetricsF metrics(labelFont());
    const double lineHeight = metrics.height();
    const QList<LabelSpace> spaces = labelSpaces(layout_);
    QStringList shown;
    QStringList inside;
    shown.reserve(layout_.nodes.size());
    inside.reserve(layout_.nodes.size());
    for (const LayoutNode& node : std::as_const(layout_.nodes)) {
        shown.append(names::shownName(node.label));
        inside.append(insideIsolate(shown.last()));
    }
    // The measured and cut text is the one without isolate marks; the results are matched to the
    // nodes by position.
    const QStringList fitted = fitLabels(
        layout_, inside, [&metrics](const QString& text) { return metrics.horizontalAdvance(text); });
    labels_.clear();
    labels_.reserve(layout_.nodes.size());
    for (qsizetype i = 0; i < layout_.nodes.size(); ++i) {
        const LayoutNode& node = layout_.nodes.at(i);
        const LabelSpace& space = spaces.at(i);
        const bool elided = fitted.at(i) != inside.at(i);
        QString text = shown.at(i);
        // A name that came with isolate marks gets them back around the shortened text; one
        // without them is used as cut.
        if (elided)
            text = inside.at(i) == shown.at(i) ? fitted.at(i) : kIsolateStart + fitted.at(i) + kIsolateEnd;
        // The rectangle is two lines high around the middle of the node. With a line height of 12
        // and a node from y 40 to 60, the middle is 50 and the rectangle runs from 38 to 62.
        const double middle = node.y + node.height * 0.5;
        labels_.append({QRectF(space.left, middle - lineHeight, space.width(), 2 * lineHeight), text,
                        shown.at(i), elided});
    }
}

std::optional<SankeyCanvas::ShownLabel> SankeyCanvas::shownLabel(const QString& nodeId) {
    currentLayout();
    for (qsizetype i = 0; i < layout_.nodes.size() && i < labels_.size(); ++i) {
        if (layout_.nodes.at(i).id == nodeId)
            return labels_.at(i);
    }
    return std::nullopt;
}

// Labels shown whole are passed over, as a tip would only repeat them. The bar of a node counts as
// well as its label.
std::optional<qsizetype> SankeyCanvas::tipNodeAt(QPointF point) const {
    const double lineHeight = QFontMetricsF(labelFont()).height();
    for (qsizetype i = 0; i < layout_.nodes.size() && i < labels_.size(); ++i) {
        const ShownLabel& label = labels_.at(i);
        if (!label.elided)
            continue;
        // The text fills one line in the middle of the two-line rectangle, so just that line
        // counts: for a rectangle from 38 to 62 and a line height of 12, from 44 to 56.
        const QRectF line(label.rect.left(), label.rect.center().y() - lineHeight / 2, label.rect.width(),
                          lineHeight);
        if (line.contains(point) || nodeHitArea(layout_.nodes.at(i)).contains(point))
            return i;
    }
    return std::nullopt;
}

QRectF SankeyCanvas::tipArea(qsizetype node) const {
    const double lineHeight = QFontMetricsF(labelFont()).height();
    const QRectF& label = labels_.at(node).rect;
    const QRectF line(label.left(), label.center().y() - lineHeight / 2, label.width(), lineHeight);
    // The union also covers the gap between label and bar, so the tip stays while the pointer
    // crosses it. The node number must come from the present layout.
    return line.united(nodeHitArea(layout_.nodes.at(node)));
}

QString SankeyCanvas::toolTipAt(QPointF point) {
    currentLayout();
    const std::optional<qsizetype> node = tipNodeAt(point);
    return node ? labels_.at(*node).whole : QString();
}

void SankeyCanvas::showTip(QPoint globalPos, QPointF point) {
    currentLayout();
    const std::optional<qsizetype> node = tipNodeAt(point);
    if (!node) {
        hideTip();
        return;
    }
    // Tied to the node's area: Qt takes the tip away when the pointer leaves it.
    tipNode_ = layout_.nodes.at(*node).id;
    // Kept so that hideTip can tell this tip from one shown by another widget.
    tipText_ = labels_.at(*node).whole;
    QToolTip::showText(globalPos, tipText_, this, tipArea(*node).toAlignedRect());
}

void SankeyCanvas::hideTip() {
    if (!tipNode_)
        return;
    tipNode_.reset();
    // Only our own tip: the wheel or a click may have taken it away and another widget shown one.
    if (QToolTip::isVisible() && QToolTip::text() == tipText_)
        QToolTip::hideText();
}

// After a refresh the tip stays only while the pointer is still over its node's label or bar.
void SankeyCanvas::followTipAfterLayout() {
    if (!tipNode_)
        return;
    // Without a known pointer position, as after the pointer has left, the tip goes away.
    const std::optional<qsizetype> node = pointer_ ? tipNodeAt(*pointer_) : std::nullopt;
    if (!node || layout_.nodes.at(*node).id != *tipNode_)
        hideTip();
}

bool SankeyCanvas::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        showTip(help->globalPos(), help->pos());
        // Handled even when no tip is shown, so the event is not passed on to the parent.
        return true;
    }
    return QWidget::event(event);
}

// A new layout carries new figures: what is hovered is looked up again in it, so the highlight
// and the card show the new values, and whatever is gone stops being hovered.
void SankeyCanvas::refreshHoverAfterLayout() {
    if (const auto* node = std::get_if<HoveredNode>(&hovered_)) {
        // A node is found again by id. If it is gone, target and highlight are emptied together; a
        // target left without its highlight would dim the whole graph.
        if (pathGraph_.nodes.contains(node->id)) {
            highlight_ = highlightFromNode(layout_, pathGraph_, node->id);
        } else {
            hovered_ = std::monostate{};
            highlight_ = {};
        }
    } else if (const auto* link = std::get_if<HoveredLink>(&hovered_)) {
        if (const auto index = linkBetween(layout_, link->sourceId, link->targetId)) {
            highlight_ = highlightFromLink(pathGraph_, layout_.links.at(*index));
        } else {
            hovered_ = std::monostate{};
            highlight_ = {};
        }
    }
    // Handled apart from the hover target, because the card's link can still be showing while the
    // pointer is already on a node.
    if (hoveredLink_) {
        if (const auto index = linkBetween(layout_, hoveredLink_->sourceId, hoveredLink_->targetId)) {
            hoveredLink_ = layout_.links.at(*index);
            popoverPosition_ = cardPosition(*hoveredLink_);
            showCard();
        } else {
            hideCard();
        }
    }
}

void SankeyCanvas::showCard() {
    // A link without destination hosts lights up but gets no card.
    if (!hoveredLink_ || hoveredLink_->hostStats.isEmpty()) {
        card_->hide();
        return;
    }
    card_->setLink(*hoveredLink_);
    // setLink has just set the card's size, so it can be centred now: around x 200, a card 120
    // wide starts at 140.
    const QPointF centre = popoverPosition_;
    card_->move(QPoint(int(std::lround(centre.x() - card_->width() / 2.0)),
                       int(std::lround(centre.y() - card_->height() / 2.0))));
    card_->show();
    card_->raise();
}

void SankeyCanvas::hideCard() {
    hoveredLink_.reset();
    card_->hide();
}

void SankeyCanvas::pointerMoved(QPointF point) {
    // Stored before currentLayout, which may lay out anew and then checks the tip against this
    // position.
    pointer_ = point;
    // Any move calls off a waiting clear, so crossing a narrow gap between two targets does not
    // make the highlight flicker. In empty space the delay starts again with each move.
    clearTask_.cancel();
    const SankeyLayout& layout = currentLayout();
    const Hit hit = hitTest(layout, point);
    if (hit.kind == Hit::Kind::node) {
        const HoverTarget target = HoveredNode{layout.nodes.at(hit.index).id};
        // Moves within one node end here, without a new highlight or repaint.
        if (hovered_ == target)
            return;
        hovered_ = target;
        // A card that is showing stays while the pointer crosses from its link onto a node.
        highlight_ = highlightFromNode(layout, pathGraph_, layout.nodes.at(hit.index).id);
        requestRepaint();
        return;
    }
    if (hit.kind == Hit::Kind::link) {
        const LayoutLink& link = layout.links.at(hit.index);
        const HoverTarget target = HoveredLink{link.sourceId, link.targetId};
        if (hovered_ == target)
            return;
        hovered_ = target;
        highlight_ = highlightFromLink(pathGraph_, link);
        hoveredLink_ = link;
        popoverPosition_ = cardPosition(link);
        showCard();
        requestRepaint();
        return;
    }
    // Over empty space the card closes at once, while the highlight waits for the delay.
    if (hoveredLink_)
        hideCard();
    if (isHovering())
        scheduleClear();
}

void SankeyCanvas::pointerLeft() {
    pointer_.reset();
    hideTip();
    scheduleClear();
}

void SankeyCanvas::scheduleClear() {
    clearTask_.replace([this](async::CancellationToken token) { return clearLater(token); });
}

QCoro::Task<void> SankeyCanvas::clearLater(async::CancellationToken token) {
    // The canvas may be destroyed during the sleep, so the guard is made before it and tested
    // after it, ahead of any use of a member.
    const QPointer<SankeyCanvas> self(this);
    async::Clock* clock = &clock_;
    co_await clock->sleepFor(kClearDelay, token);
    if (!self || token.isCancelled())
        co_return;
    self->clearHover();
}

void SankeyCanvas::clearHover() {
    // Read before the state is reset; a clear with nothing lit then costs no repaint.
    const bool changed = isHovering() || !highlight_.nodes.isEmpty() || !highlight_.links.isEmpty();
    hovered_ = std::monostate{};
    highlight_ = {};
    hideCard();
    if (changed)
        requestRepaint();
}

void SankeyCanvas::requestRepaint() {
    // Counts requests, not paints: Qt may merge several updates into one paint event.
    ++repaintRequests_;
    update();
}

double SankeyCanvas::linkOpacity(const QString& linkId) const {
    // With nothing hovered the highlight is empty, so without this test all links would count as
    // dimmed.
    if (!isHovering())
        return kLinkIdle;
    return highlight_.links.contains(linkId) ? kLinkLit : kLinkDimmed;
}

double SankeyCanvas::nodeOpacity(const QString& nodeId) const {
    return !isHovering() || highlight_.nodes.contains(nodeId) ? 1.0 : kNodeDimmed;
}

double SankeyCanvas::labelOpacity(const QString& nodeId) const {
    return !isHovering() || highlight_.nodes.contains(nodeId) ? 1.0 : kLabelDimmed;
}

void SankeyCanvas::paintEvent(QPaintEvent*) {
    currentLayout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintLinks(painter);
    paintNodesAndLabels(painter);
}

// Translucent fills are slow in the raster engine. Bands of one opacity are painted opaque into a
// layer of their own, which is then drawn once at that opacity; where such bands cross, the later
// one covers the earlier instead of mixing with it.
void SankeyCanvas::paintLinks(QPainter& painter) {
    struct Group {
        double alpha = 0;
        QList<qsizetype> links;
    };
    std::vector<Group> groups;
    for (qsizetype i = 0; i < layout_.links.size(); ++i) {
        const LayoutLink& link = layout_.links.at(i);
        const double alpha = link.color.alphaF() * linkOpacity(link.id);
        if (alpha <= 0)
            continue;
        // Alphas are products of floating-point factors, so near-equal ones count as the same.
        // Links of one base alpha form a single group when idle and at most two, lit and dimmed,
        // while something is hovered.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [alpha](const Group& g) { return std::abs(g.alpha - alpha) < 1e-6; });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{alpha, {}});
        group->links.append(i);
    }
    const qreal ratio = devicePixelRatioF();
    // Device pixels, rounded up so that the layer covers the last partial pixel: a width of 301 at
    // a ratio of 1.5 gives 452.
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (bandLayers_.size() < groups.size())
        bandLayers_.resize(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        QImage& layer = bandLayers_[g];
        // Layers are kept between paints and made anew when the size changes, so a hover repaint
        // need not allocate. A reused one still holds the old bands, hence the clearing below.
        if (layer.size() != pixels) {
            layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            layer.setDevicePixelRatio(ratio);
        }
        layer.fill(Qt::transparent);
        {
            // The inner block ends this painter before the layer is drawn; an image should not be
            // read while it is still being painted on.
            QPainter bands(&layer);
            bands.setRenderHint(QPainter::Antialiasing);
            for (qsizetype index : std::as_const(groups[g].links)) {
                const LayoutLink& link = layout_.links.at(index);
                // rgb() gives the colour fully opaque. Its alpha is already part of the group's,
                // and using it here would apply it twice.
                bands.fillPath(bandPath(link), QColor(link.color.rgb()));
            }
        }
        painter.setOpacity(groups[g].alpha);
        painter.drawImage(QPointF(0, 0), layer);
    }
    // Nodes and labels are painted next with the same painter and bring their own alpha.
    painter.setOpacity(1.0);
    // Layers of a larger graph are not kept for a smaller one.
    bandLayers_.resize(groups.size());
}

void SankeyCanvas::paintNodesAndLabels(QPainter& painter) {
    painter.setPen(Qt::NoPen);
    // Bars come after the links and so cover the ends of the bands.
    for (const LayoutNode& node : std::as_const(layout_.nodes)) {
        QColor fill = node.color;
        fill.setAlphaF(float(fill.alphaF() * nodeOpacity(node.id)));
        QPainterPath bar;
        bar.addRoundedRect(QRectF(node.x, node.y, node.width, node.height), kCornerRadius, kCornerRadius);
        painter.fillPath(bar, fill);
    }
    painter.setFont(labelFont());
    const QColor text = palette().color(QPalette::WindowText);
    for (qsizetype i = 0; i < layout_.nodes.size() && i < labels_.size(); ++i) {
        QColor colour = text;
        colour.setAlphaF(float(colour.alphaF() * labelOpacity(layout_.nodes.at(i).id)));
        painter.setPen(colour);
        // Plain text, ending 6 points left of the node and centred on it.
        painter.drawText(labels_.at(i).rect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         labels_.at(i).text);
    }
}

void SankeyCanvas::mouseMoveEvent(QMouseEvent* event) {
    pointerMoved(event->position());
    QWidget::mouseMoveEvent(event);
}

void SankeyCanvas::leaveEvent(QEvent* event) {
    pointerLeft();
    QWidget::leaveEvent(event);
}

void SankeyCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Laid out at once instead of at the next paint, so hover, card and tip fit the new size
    // straight away.
    if (!size().isEmpty())
        relayout();
}

void SankeyCanvas::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Widths were measured in the old font, so the labels are cut again. Node positions do not
    // depend on the font, and the layout stays.
    if (event->type() == QEvent::FontChange)
        placeLabels();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        update();
}

SankeyDiagramView::SankeyDiagramView(async::Clock& clock, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which is why no horizontal bar is needed, but does
    // not shrink below its minimum height. That comes from the canvas through the column layout: a
    // canvas needing 600 makes it 640 with the margins of 20, and the vertical bar appears when
    // the viewport is lower.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll_);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 20, 10, 20);
    canvas_ = new SankeyCanvas(clock, content);
    column->addWidget(canvas_);
    scroll_->setWidget(content);
    outer->addWidget(scroll_);
    // The first and last columns stand in the middle of a tall diagram: it opens there. Later the
    // view stays where the user put it; the tallest column starts at the top, and rules that
    // come with a refresh go to its foot, so what is in view stays in place.
    QScrollBar* bar = scroll_->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int minimum, int maximum) {
        // An empty range means that everything fits, so centring waits for the first real one. A
        // range of 0 to 400 then opens at 200.
        if (centred_ || maximum <= minimum)
            return;
        centred_ = true;
        bar->setValue((minimum + maximum) / 2);
    });
}

} // namespace tarnwick::dashboard::topology

#include "moc_SankeyDiagramView.cpp"
