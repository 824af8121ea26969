#include "dashboard/screens/proxies/ProxyGroupCard.h"

#include "dashboard/screens/proxies/DelayRules.h"
#include "dashboard/screens/proxies/NodeDelayPreview.h"
#include "dashboard/screens/proxies/NodeGridView.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick::dashboard::proxies {

ExpandableCard::ExpandableCard(ImageLoader& images, async::Clock& clock, CardMetrics metrics, QWidget* parent)
    : QWidget(parent)
    , metrics_(metrics)
    , layout_(new QVBoxLayout(this))
    , header_(new CardHeader(images, clock, metrics.delayLabelSize, this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(header_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ExpandableCard::setOnSelect(std::function<void(const QString&)> onSelect) {
    onSelect_ = std::move(onSelect);
    if (grid_)
        grid_->setOnSelect(onSelect_);
}

void ExpandableCard::apply(HeaderContent header, std::optional<QList<std::optional<qint64>>> preview,
                           NodePreviewStyle style, bool expanded,
                           const std::function<QList<ProxyNodeCard>()>& nodes) {
    header_->setContent(std::move(header));
    if (preview) {
        if (!preview_) {
            preview_ = new NodeDelayPreview(this);
            layout_->insertWidget(1, preview_);
        }
        preview_->setValues(std::move(*preview), style);
    } else if (preview_) {
        delete preview_;
    }
    if (expanded) {
        if (!grid_) {
            divider_ = new QFrame(this);
            divider_->setFrameShape(QFrame::HLine);
            divider_->setFrameShadow(QFrame::Plain);
            divider_->setContentsMargins(8, 0, 8, 0);
            QPalette dividerPalette = divider_->palette();
            dividerPalette.setColor(QPalette::WindowText, cardSurfaceColor().darker(130));
            divider_->setPalette(dividerPalette);
            grid_ = new NodeGridView(metrics_.nodeCardMinWidth, metrics_.maxGridHeight, this);
            grid_->setOnSelect(onSelect_);
            layout_->addWidget(divider_);
            layout_->addWidget(grid_);
        }
        grid_->setNodes(nodes());
    } else if (grid_) {
        delete grid_;
        delete divider_;
    }
}

void ExpandableCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCardSurface(painter, rect());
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
    hasValues_ = true;
    std::optional<QList<std::optional<qint64>>> preview;
    if (values_.showNodePreview && !values_.isExpanded)
        preview = previewDelays(values_.group);
    const ProxyGroupCardValues& current = values_;
    apply(headerContent(values_), std::move(preview), values_.nodePreviewStyle, values_.isExpanded,
          [&current] { return nodeCards(current); });
}

std::optional<QString> ProxyGroupCard::currentNode(const ProxyGroup& group) {
    if (group.fixed && !group.fixed->isEmpty())
        return group.fixed;
    return group.now;
}

std::optional<qint64> ProxyGroupCard::nodeDelay(const ProxyGroup& group, const QString& name) {
    if (!group.nodeDelays)
        return std::nullopt;
    const auto found = group.nodeDelays->constFind(name);
    if (found == group.nodeDelays->cend())
        return std::nullopt;
    return *found;
}

std::optional<qint64> ProxyGroupCard::currentDelay(const ProxyGroup& group) {
    const std::optional<QString> node = currentNode(group);
    if (!node)
        return std::nullopt;
    return nodeDelay(group, *node);
}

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

QList<std::optional<qint64>> ProxyGroupCard::previewDelays(const ProxyGroup& group) {
    QList<std::optional<qint64>> delays;
    delays.reserve(group.all.size());
    for (const QString& name : group.all)
        delays.append(nodeDelay(group, name));
    return delays;
}

QList<ProxyNodeCard> ProxyGroupCard::nodeCards(const ProxyGroupCardValues& values) {
    const ProxyGroup& group = values.group;
    const std::optional<QString> current = currentNode(group);
    const bool selectable = !group.isAutoSelect();
    QList<ProxyNodeCard> cards;
    cards.reserve(group.all.size());
    for (const QString& name : group.all) {
        ProxyNodeCard card;
        card.name = name;
        if (group.nodeTypes) {
            const auto type = group.nodeTypes->constFind(name);
            if (type != group.nodeTypes->cend())
                card.nodeType = *type;
        }
        card.delay = nodeDelay(group, name);
        card.isSelected = current && *current == name;
        card.isSelectable = selectable;
        card.isTesting = values.isTesting;
        card.isSelecting = values.selectingNode && *values.selectingNode == name;
        cards.append(std::move(card));
    }
    return cards;
}

} // namespace tarnwick::dashboard::proxies
