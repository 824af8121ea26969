/*
 * Shows a proxy group as a card that moves between a collapsed and an expanded state.
 * ProxyGroupCard turns group values into header content, preview delays and node cards, and hands
 * them to ExpandableCard::apply(), which creates the preview and grid as needed and starts or
 * skips the animation. The whole transition hangs on progress_: setProgress() derives the
 * opacities and the height from it, and settle() deletes the child that the end state does not
 * show. preview_ and grid_ can therefore be null at many points, and code here checks them before
 * use.
 */
#include "dashboard/screens/proxies/ProxyGroupCard.h"

#include "dashboard/screens/proxies/DelayRules.h"
#include "dashboard/screens/proxies/NodeDelayPreview.h"
#include "dashboard/screens/proxies/NodeGridView.h"

#include <QEasingCurve>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarnwick::dashboard::proxies {

namespace {

// Ease-in-out: the cubic of control points (0.42, 0) and (0.58, 1).
QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The segment has to end at (1, 1), so that the eased value reaches the end value of the
    // animation.
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

constexpr qreal kDividerInset = 8;

} // namespace

ExpandableCard::ExpandableCard(ImageLoader& images, async::Clock& clock, CardMetrics metrics, QWidget* parent)
    : QWidget(parent)
    , metrics_(metrics)
    , header_(new CardHeader(images, clock, metrics.delayLabelSize, this))
    , animation_(new QVariantAnimation(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    animation_->setEasingCurve(easeInOut());
    // Each animation step goes through setProgress(), the same path that an immediate change
    // takes. finished then leads to settle(), which removes the child that has faded out.
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setProgress(value.toReal()); });
    connect(animation_, &QVariantAnimation::finished, this, &ExpandableCard::settle);
    setFixedHeight(currentHeight());
}

// Kept as well as passed on, because the grid is deleted on collapse and apply() gives the kept
// callback to the next one.
void ExpandableCard::setOnSelect(std::function<void(const QString&)> onSelect) {
    onSelect_ = std::move(onSelect);
    if (grid_)
        grid_->setOnSelect(onSelect_);
}

int ExpandableCard::headerHeight() const {
    return header_->height();
}

// Depends on the preview's source, not on the widget: when expanded the widget may be gone, yet
// the height to collapse to must still include it.
int ExpandableCard::collapsedHeight() const {
    return headerHeight() + (previewSource_ ? NodeDelayPreview::kHeight : 0);
}

// The extra pixel is the row of the divider between header and grid. Without a grid the height of
// an empty one is used.
int ExpandableCard::expandedHeight() const {
    return headerHeight() + 1 +
           (grid_ ? grid_->height() : NodeGridView::gridHeight(0, metrics_.maxGridHeight));
}

int ExpandableCard::currentHeight() const {
    const int collapsed = collapsedHeight();
    if (progress_ <= 0)
        return collapsed;
    // Interpolates between both heights and rounds to whole pixels: from 60 collapsed to 260
    // expanded, a progress of 0.25 gives 60 + 200 * 0.25 = 110.
    return static_cast<int>(std::lround(collapsed + (expandedHeight() - collapsed) * progress_));
}

QSize ExpandableCard::sizeHint() const {
    return {header_->sizeHint().width(), currentHeight()};
}

QSize ExpandableCard::minimumSizeHint() const {
    return {header_->minimumSizeHint().width(), currentHeight()};
}

bool ExpandableCard::isAnimating() const {
    return animation_->state() != QAbstractAnimation::Stopped;
}

void ExpandableCard::finishExpansion() {
    if (!isAnimating())
        return;
    // Runs the last step and then `finished`, which settles the card (a paused one too).
    if (animation_->state() == QAbstractAnimation::Paused)
        animation_->resume();
    animation_->setCurrentTime(animation_->duration());
}

// Takes a full set of values and brings children, progress and height in line with them. `grid` is
// called at most once and only before this returns, so the caller's function may capture locals by
// reference; the nodeAt it returns is handed to the grid and must own what it reads.
void ExpandableCard::apply(HeaderContent header, NodeDelayPreview::DelaySource preview,
                           NodePreviewStyle style, bool expanded,
                           const std::function<NodeGridContent()>& grid) {
    header_->setContent(std::move(header));
    previewSource_ = std::move(preview);
    previewStyle_ = style;
    // Compared before expanded_ is overwritten, as this is what tells a change of expansion from a
    // mere change of values.
    const bool turning = expanded != expanded_;
    expanded_ = expanded;

    // An expanding card needs the preview too, to fade it out, and a collapsing one needs it back
    // after settle() deleted it. Only a card at rest in the expanded state goes without.
    if (previewSource_ && (!expanded || turning || progress_ < 1)) {
        if (!preview_) {
            preview_ = new NodeDelayPreview(this);
            preview_->show();
        }
        preview_->setSource(previewSource_, previewStyle_);
    } else if (preview_ && !previewSource_) {
        // Deleting through the QPointer also makes it null, so the later checks of preview_ hold.
        delete preview_;
    }
    // A collapsing card does not create a grid but keeps feeding the one that is still fading out.
    if (expanded || (grid_ && progress_ > 0)) {
        if (!grid_) {
            grid_ = new NodeGridView(metrics_.nodeCardMinWidth, metrics_.maxGridHeight, this);
            grid_->setOnSelect(onSelect_);
            grid_->show();
        }
        NodeGridContent content = grid();
        grid_->setNodes(content.count, std::move(content.nodeAt), content.anyTesting);
    }

    const qreal target = expanded_ ? 1 : 0;
    if (turning) {
        // Stopping short of the end does not emit finished, so settle() does not run for the
        // change that is cut off.
        animation_->stop();
        if (durationMs_ > 0 && isVisible()) {
            animation_->setDuration(durationMs_);
            // Starts from the present progress, so a reversal does not jump: a collapse asked for
            // at 0.4 runs from 0.4 to 0, over the full duration.
            animation_->setStartValue(progress_);
            animation_->setEndValue(target);
            animation_->start();
        } else {
            setProgress(target);
            settle();
        }
    } else if (!isAnimating()) {
        // Repeated even without a change of expansion, because a child created above still needs
        // its opacity and place.
        setProgress(target);
        settle();
    } else {
        // Values arrived during a running change: the children are placed again and the animation
        // carries on to its target.
        layoutChildren();
    }
    // A requested duration serves one call, even one that did not turn the card, so it has to be
    // set just before the change it is meant for.
    durationMs_ = 0;
}

void ExpandableCard::setProgress(qreal progress) {
    progress_ = std::clamp<qreal>(progress, 0, 1);
    if (preview_)
        preview_->setContentOpacity(1 - progress_);
    if (grid_)
        grid_->setContentOpacity(progress_);
    layoutChildren();
    update();
}

// Called once progress_ has reached 0 or 1; at a value between the two both children would stay.
void ExpandableCard::settle() {
    // What the end state no longer shows goes.
    if (progress_ >= 1 && preview_)
        delete preview_;
    if (progress_ <= 0 && grid_)
        delete grid_;
    layoutChildren();
    // This also runs after an apply() outside an animation, so the signal can come without a
    // change of expansion.
    if (!isAnimating())
        Q_EMIT expansionFinished();
}

void ExpandableCard::layoutChildren() {
    const int top = headerHeight();
    header_->setGeometry(0, 0, width(), top);
    if (preview_)
        preview_->setGeometry(0, top, width(), NodeDelayPreview::kHeight);
    if (grid_) {
        // The grid's height follows from the width and must be set before currentHeight() below,
        // which reads it through expandedHeight().
        grid_->setFixedHeight(grid_->heightFor(width()));
        grid_->setGeometry(0, top + 1, width(), grid_->height());
    }
    const int height = currentHeight();
    // setFixedHeight() can resize the card and so lead back here through resizeEvent(); the
    // comparison ends that loop. The minimum is checked too, since a height may match by chance
    // without being fixed.
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
}

void ExpandableCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ExpandableCard::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintCardSurface(painter, rect(), event->rect());
    if (grid_ && progress_ > 0) {
        // The divider over the grid, faded with it.
        QColor line = cardSurfaceColor().darker(130);
        line.setAlphaF(line.alphaF() * progress_);
        painter.setPen(QPen(line, 1));
        // The half pixel centers the line in its row: with a header height of 48 it is drawn at
        // 48.5, filling row 48, and the grid starts at 49.
        const qreal y = headerHeight() + 0.5;
        painter.drawLine(QPointF(kDividerInset, y), QPointF(width() - kDividerInset, y));
    }
}

ProxyGroupCard::ProxyGroupCard(ImageLoader& images, async::Clock& clock, CardMetrics metrics, QWidget* parent)
    : ExpandableCard(images, clock, metrics, parent) {}

void ProxyGroupCard::setOnTap(std::function<void()> onTap) {
    header()->setOnTap(std::move(onTap));
}

void ProxyGroupCard::setOnTestDelay(std::function<void()> onTestDelay) {
    header()->setOnAction(std::move(onTestDelay));
}

void ProxyGroupCard::setOnSelectNode(std::function<void(const QString&)> onSelectNode) {
    setOnSelect(std::move(onSelectNode));
}

void ProxyGroupCard::setValues(ProxyGroupCardValues values) {
    // The page hands every card its values on each change; most are the same (and shared).
    if (hasValues_ && values == values_)
        return;
    values_ = std::move(values);
    // Without this flag a first set of values equal to the defaults would be taken for unchanged,
    // and the card would stay empty.
    hasValues_ = true;
    // The preview's delays and the grid's nodes read one shared copy of the values, and only
    // when drawn.
    auto shared = std::make_shared<const ProxyGroupCardValues>(values_);
    NodeDelayPreview::DelaySource preview;
    if (values_.showNodePreview)
        preview = [shared] { return previewDelays(shared->group); };
    // The outer lambda borrows `shared` because apply() calls it before returning. The inner one
    // copies the pointer, as the grid asks for nodes long after this function has ended.
    apply(headerContent(values_), std::move(preview), values_.nodePreviewStyle, values_.isExpanded,
          [&shared] {
              return NodeGridContent{shared->group.all.size(),
                                     [shared](qsizetype index) { return nodeCard(*shared, index); },
                                     shared->isTesting};
          });
}

std::optional<QString> ProxyGroupCard::currentNode(const ProxyGroup& group) {
    if (group.fixed && !group.fixed->isEmpty())
        return group.fixed;
    return group.now;
}

// A group without a delay table gives none for every name.
std::optional<qint64> ProxyGroupCard::nodeDelay(const ProxyGroup& group, const QString& name) {
    if (!group.nodeDelays)
        return std::nullopt;
    return group.nodeDelays->find(name);
}

std::optional<qint64> ProxyGroupCard::currentDelay(const ProxyGroup& group) {
    const std::optional<QString> node = currentNode(group);
    if (!node)
        return std::nullopt;
    return nodeDelay(group, *node);
}

// The final node is filled in only when there is a current node and the setting is on. An empty
// icon string counts as no icon.
HeaderContent ProxyGroupCard::headerContent(const ProxyGroupCardValues& values) {
    const ProxyGroup& group = values.group;
    HeaderContent content;
    if (group.icon && !group.icon->isEmpty())
        content.icon = HeaderIcon{HeaderIcon::Kind::groupImage, *group.icon, {}, NamedColor::blue};
    content.title = group.name;
    content.typeText = group.type;
    content.count = group.all.size();
    CurrentNodeLine line;
    line.node = currentNode(group);
    if (line.node && values.showFinalNode)
        line.finalNode = group.finalNode;
    content.secondLine = line;
    content.trailing = TestFace{values.isTesting, currentDelay(group)};
    return content;
}

// Gives one entry for each member in the order of `all`, with none where no delay is known, so the
// positions match those of the nodes.
QList<std::optional<qint64>> ProxyGroupCard::previewDelays(const ProxyGroup& group) {
    QList<std::optional<qint64>> delays;
    delays.reserve(group.all.size());
    for (const QString& name : group.all)
        delays.append(nodeDelay(group, name));
    return delays;
}

// `index` must lie within `all`, as QList::at() requires.
ProxyNodeCard ProxyGroupCard::nodeCard(const ProxyGroupCardValues& values, qsizetype index) {
    const ProxyGroup& group = values.group;
    const QString& name = group.all.at(index);
    const std::optional<QString> current = currentNode(group);
    ProxyNodeCard card;
    card.name = name;
    if (group.nodeTypes) {
        if (const QString* type = group.nodeTypes->find(name))
            card.nodeType = *type;
    }
    card.delay = nodeDelay(group, name);
    // Selection follows currentNode(), so a fixed node wins: with `fixed` "A" and `now` "B" the
    // card of "A" is marked. Matching is by name, so a name listed twice is marked twice.
    card.isSelected = current && *current == name;
    card.isSelectable = !group.isAutoSelect();
    // Testing applies to the group as a whole and marks all its nodes, while isSelecting marks
    // just the node being switched to.
    card.isTesting = values.isTesting;
    card.isSelecting = values.selectingNode && *values.selectingNode == name;
    return card;
}

// Builds the cards of all members at once, unlike the grid, which gets them one by one through
// nodeAt.
QList<ProxyNodeCard> ProxyGroupCard::nodeCards(const ProxyGroupCardValues& values) {
    QList<ProxyNodeCard> cards;
    cards.reserve(values.group.all.size());
    for (qsizetype i = 0; i < values.group.all.size(); ++i)
        cards.append(nodeCard(values, i));
    return cards;
}

} // namespace tarnwick::dashboard::proxies

#include "moc_ProxyGroupCard.cpp"
