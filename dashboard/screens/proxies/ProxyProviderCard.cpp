/*
 * Turns a provider's record into the content of an expandable card: header, delay preview and node
 * grid. setValues stores the record and hands all three to apply; the static functions do the
 * translation and keep no state, so they can be used without a card. The handlers for tapping and
 * updating go straight to the header.
 */
#include "dashboard/screens/proxies/ProxyProviderCard.h"

#include "dashboard/screens/proxies/LocalProxiesCard.h"
#include "dashboard/screens/proxies/ProviderFigures.h"
#include "dashboard/shell/ProviderIcons.h"

namespace tarnwick::dashboard::proxies {

ProxyProviderCard::ProxyProviderCard(ImageLoader& images, async::Clock& clock, CardMetrics metrics,
                                     QWidget* parent)
    : ExpandableCard(images, clock, metrics, parent) {
    // Nodes here cannot be selected: nodeCard leaves isSelectable false, so acceptsTap() is false
    // for each of them.
    setOnSelect({});
}

void ProxyProviderCard::setOnTap(std::function<void()> onTap) {
    header()->setOnTap(std::move(onTap));
}

void ProxyProviderCard::setOnUpdate(std::function<void()> onUpdate) {
    header()->setOnAction(std::move(onUpdate));
}

void ProxyProviderCard::setValues(ProxyProviderCardValues values, const QDateTime& now) {
    values_ = std::move(values);
    // values has been moved from by now, so everything below reads values_. The outer lambda holds
    // this list by reference and must run before setValues returns; the card-making lambda copies
    // it and may outlive the call.
    const QList<ProxyInfo> proxies = values_.provider.proxies;
    NodeDelayPreview::DelaySource preview;
    if (values_.showNodePreview) {
        // Captures its own copy of the provider, so it does not depend on values_ staying
        // unchanged.
        preview = [provider = values_.provider] { return nodeDelays(provider); };
    }
    apply(headerContent(values_, now), std::move(preview), values_.nodePreviewStyle, values_.isExpanded,
          [&proxies] {
              return NodeGridContent{
                  proxies.size(), [proxies](qsizetype index) { return nodeCard(proxies.at(index)); }, false};
          });
}

QList<std::optional<qint64>> ProxyProviderCard::nodeDelays(const ProxyProviderInfo& provider) {
    QList<std::optional<qint64>> delays;
    delays.reserve(provider.proxies.size());
    for (const ProxyInfo& proxy : provider.proxies)
        delays.append(LocalProxiesCard::lastDelay(proxy.history));
    return delays;
}

HeaderContent ProxyProviderCard::headerContent(const ProxyProviderCardValues& values, const QDateTime& now) {
    const ProxyProviderInfo& provider = values.provider;
    const ProviderVehicleType vehicle = providerVehicleTypeOrUnknown(provider.vehicleType);
    HeaderContent content;
    // The parsed type chooses only icon and tint; the text below stays the provider's own string.
    content.icon = HeaderIcon{HeaderIcon::Kind::provider, {}, symbol(vehicle), tint(vehicle)};
    content.title = provider.name;
    content.typeText = provider.vehicleType;
    content.count = provider.proxies.size();
    if (provider.subscriptionInfo)
        content.secondLine = UsageLine{expiryText(provider.subscriptionInfo->expire, now),
                                       usageText(*provider.subscriptionInfo)};
    // The update control is there with or without an update time; a missing time leaves
    // updatedText at its default.
    UpdateControl control;
    control.isUpdating = values.isUpdating;
    if (provider.updatedAt)
        control.updatedText = shortUpdatedText(*provider.updatedAt, now);
    content.trailing = control;
    return content;
}

ProxyNodeCard ProxyProviderCard::nodeCard(const ProxyInfo& proxy) {
    ProxyNodeCard card;
    card.name = proxy.name;
    card.nodeType = proxy.type;
    card.delay = LocalProxiesCard::lastDelay(proxy.history);
    return card;
}

QList<ProxyNodeCard> ProxyProviderCard::nodeCards(const ProxyProviderInfo& provider) {
    QList<ProxyNodeCard> cards;
    cards.reserve(provider.proxies.size());
    for (const ProxyInfo& proxy : provider.proxies)
        cards.append(nodeCard(proxy));
    return cards;
}

} // namespace tarnwick::dashboard::proxies

#include "moc_ProxyProviderCard.cpp"
