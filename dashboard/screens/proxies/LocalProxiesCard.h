#pragma once
// The profile's own proxies as one card: a fixed icon and title, the best delay on the test
// button, and node cards that only show (nothing is selected here).

#include "dashboard/screens/proxies/ProxyGroupCard.h"

namespace tarnwick::dashboard::proxies {

struct LocalProxiesCardValues {
    QList<ProxyNode> proxies;
    bool isExpanded = false;
    bool isTesting = false;
    bool showNodePreview = false;
    NodePreviewStyle nodePreviewStyle = NodePreviewStyle::automatic;
};

class LocalProxiesCard : public ExpandableCard {
    Q_OBJECT
public:
    LocalProxiesCard(ImageLoader& images, async::Clock& clock, CardMetrics metrics,
                     QWidget* parent = nullptr);

    void setValues(LocalProxiesCardValues values);
    const LocalProxiesCardValues& values() const { return values_; }
    void setOnTap(std::function<void()> onTap);
    void setOnTestDelay(std::function<void()> onTestDelay);

    // The delay of the last entry of the history; none without one.
    static std::optional<qint64> lastDelay(const std::optional<QList<DelayHistory>>& history);
    // The smallest last delay of 1 or more; failed tests never count.
    static std::optional<qint64> bestDelay(const QList<ProxyNode>& proxies);
    static HeaderContent headerContent(const LocalProxiesCardValues& values);
    static ProxyNodeCard nodeCard(const ProxyNode& proxy);
    static QList<ProxyNodeCard> nodeCards(const QList<ProxyNode>& proxies);

private:
    LocalProxiesCardValues values_;
};

} // namespace tarnwick::dashboard::proxies
