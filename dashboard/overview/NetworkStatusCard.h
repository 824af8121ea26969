#pragma once
// The overview's card about the machine's network: the internet, DNS and router delays, the
// network's name, and the public address seen directly and through the proxy (the privacy
// manager's decoys while privacy mode is on). Shows what the page hands it.

#include "dashboard/overview/AnimatedCounter.h"
#include "dashboard/overview/NetworkMonitor.h"
#include "dashboard/overview/OverviewStyle.h"

#include <functional>
#include <optional>

namespace tarnwick::dashboard {
class PrivacyManager;
}

namespace tarnwick::dashboard::overview {

struct NetworkStatus {
    NetworkType networkType = NetworkType::unknown;
    QString networkName = QStringLiteral("-");
    QString localIP = QStringLiteral("-");
    QString localCountry;
    QString localCity;
    QString proxyIP = QStringLiteral("-");
    QString proxyCountry;
    QString proxyCity;
    std::optional<int> internetDelay;
    std::optional<int> routerDelay;
    std::optional<int> dnsDelay;
    bool operator==(const NetworkStatus&) const = default;

    static NetworkStatus of(const NetworkMonitor& monitor);
};

// The network's name as the card shows it: the monitor's "Ethernet" and "Network" in the
// interface's language, a Wi-Fi network's own name as it is.
QString shownNetworkName(NetworkType type, const QString& name);

class NetworkStatusCard : public OverviewCard {
public:
    // Without `onRefresh` the card has no refresh button.
    NetworkStatusCard(PrivacyManager& privacy, async::Clock& clock, AnimationStateManager& animations,
                      std::function<void()> onRefresh, QWidget* parent = nullptr);
    void setStatus(const NetworkStatus& status);
    // The page's flag: the button spins and cannot be pressed while it is set.
    void setRefreshing(bool refreshing);

    // For tests.
    RefreshButton* refreshButton() const { return refresh_; }
    QString nameText() const;
    QString localText() const;
    QString proxyText() const;
    // The shown text of a delay column ("-" or "42 ms") and its colour.
    QString delayShown(int column) const;
    QColor delayShownColor(int column) const;

private:
    struct DelayColumn {
        QLabel* none;
        AnimatedCounter* counter;
    };
    void showDelay(DelayColumn& column, std::optional<int> delay);
    void showAddresses();

    PrivacyManager& privacy_;
    NetworkStatus status_;
    RefreshButton* refresh_ = nullptr;
    DelayColumn delays_[3];
    ElidedLabel* name_;
    ElidedLabel* local_;
    ElidedLabel* proxy_;
};

} // namespace tarnwick::dashboard::overview
