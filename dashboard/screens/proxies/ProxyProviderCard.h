#pragma once
// An HTTP proxy provider as a card: vehicle icon, name, type and node count, subscription usage
// and expiry, the update time and button, the delay preview while collapsed, the nodes' grid.

#include "dashboard/screens/proxies/ProxyGroupCard.h"

#include <QDateTime>

namespace tarnwick::dashboard::proxies {

struct ProxyProviderCardValues {
    ProxyProviderInfo provider;
    bool isExpanded = false;
    bool isUpdating = false;
    bool showNodePreview = false;
    NodePreviewStyle nodePreviewStyle = NodePreviewStyle::automatic;
};

class ProxyProviderCard : public ExpandableCard {
    Q_OBJECT
public:
    ProxyProviderCard(ImageLoader& images, async::Clock& clock, CardMetrics metrics,
                      QWidget* parent = nullptr);

    // The texts are worded against `now`.
    void setValues(ProxyProviderCardValues values, const QDateTime& now = QDateTime::currentDateTime());
    const ProxyProviderCardValues& values() const { return values_; }
    void setOnTap(std::function<void()> onTap);
    void setOnUpdate(std::function<void()> onUpdate);

    static QList<std::optional<qint64>> nodeDelays(const ProxyProviderInfo& provider);
    static HeaderContent headerContent(const ProxyProviderCardValues& values, const QDateTime& now);
    static ProxyNodeCard nodeCard(const ProxyInfo& proxy);
    static QList<ProxyNodeCard> nodeCards(const ProxyProviderInfo& provider);

private:
    ProxyProviderCardValues values_;
};

} // namespace tarnwick::dashboard::proxies
