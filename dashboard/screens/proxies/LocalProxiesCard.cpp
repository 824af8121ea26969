/*
 * Feeds a list of proxy nodes to an expandable card: a header with the node count and best delay,
 * an optional delay preview and a grid of node cards. setValues works out the header at once, but
 * passes the preview and the grid as functions that make their values on demand. Header, preview
 * and cards read a node's history through lastDelay, so they agree on what its current delay is.
 */
#include "dashboard/screens/proxies/LocalProxiesCard.h"

#include "common/i18n/Localization.h"

namespace tarnwick::dashboard::proxies {

LocalProxiesCard::LocalProxiesCard(ImageLoader& images, async::Clock& clock, CardMetrics metrics,
                                   QWidget* parent)
    : ExpandableCard(images, clock, metrics, parent) {
    // The node cards only show.
    setOnSelect({});
}

void LocalProxiesCard::setOnTap(std::function<void()> onTap) {
    header()->setOnTap(std::move(onTap));
}

void LocalProxiesCard::setOnTestDelay(std::function<void()> onTestDelay) {
    header()->setOnAction(std::move(onTestDelay));
}

void LocalProxiesCard::setValues(LocalProxiesCardValues values) {
    values_ = std::move(values);
    // The preview source and the card maker below capture this list by value, so they stay valid
    // if they outlive this call or values_ is replaced. QList shares its data, which keeps the
    // copies cheap.
    const QList<ProxyNode> proxies = values_.proxies;
    NodeDelayPreview::DelaySource preview;
    if (values_.showNodePreview && !proxies.isEmpty()) {
        preview = [proxies] {
            QList<std::optional<qint64>> delays;
            delays.reserve(proxies.size());
            for (const ProxyNode& proxy : proxies)
                delays.append(lastDelay(proxy.history));
            return delays;
        };
    }
    // The outer function refers to the local list and is good only until setValues returns; the
    // inner one takes its own copy and makes one card per index.
    apply(headerContent(values_), std::move(preview), values_.nodePreviewStyle, values_.isExpanded,
          [&proxies] {
              return NodeGridContent{
                  proxies.size(), [proxies](qsizetype index) { return nodeCard(proxies.at(index)); }, false};
          });
}

std::optional<qint64> LocalProxiesCard::lastDelay(const std::optional<QList<DelayHistory>>& history) {
    if (!history || history->isEmpty())
        return std::nullopt;
    return history->constLast().delay;
}

std::optional<qint64> LocalProxiesCard::bestDelay(const QList<ProxyNode>& proxies) {
    std::optional<qint64> best;
    for (const ProxyNode& proxy : proxies) {
        const std::optional<qint64> delay = lastDelay(proxy.history);
        // Last delays of 0, 120, none and 85 give 85: the 0 and the missing one are passed over,
        // and 85 replaces 120. With no delay of 1 or more the result stays empty.
        if (delay && *delay >= 1 && (!best || *delay < *best))
            best = delay;
    }
    return best;
}

HeaderContent LocalProxiesCard::headerContent(const LocalProxiesCardValues& values) {
    HeaderContent content;
    content.icon =
        HeaderIcon{HeaderIcon::Kind::symbol, {}, QStringLiteral("server.rack"), NamedColor::purple};
    content.title = i18n::localized(QStringLiteral("proxies.local.title"));
    content.typeText = i18n::localized(QStringLiteral("proxies.local.type"));
    content.count = values.proxies.size();
    content.trailing = TestFace{values.isTesting, bestDelay(values.proxies)};
    return content;
}

ProxyNodeCard LocalProxiesCard::nodeCard(const ProxyNode& proxy) {
    ProxyNodeCard card;
    card.name = proxy.name;
    card.nodeType = proxy.type;
    card.delay = lastDelay(proxy.history);
    return card;
}

QList<ProxyNodeCard> LocalProxiesCard::nodeCards(const QList<ProxyNode>& proxies) {
    QList<ProxyNodeCard> cards;
    cards.reserve(proxies.size());
    for (const ProxyNode& proxy : proxies)
        cards.append(nodeCard(proxy));
    return cards;
}

} // namespace tarnwick::dashboard::proxies

#include "moc_LocalProxiesCard.cpp"
