#pragma once
// One subscription's usage card in the menu: expiry, reset day, remaining and total traffic,
// and a bar of what remains. Shows the figures it was built with.

#include "menubar/api/ProviderSubscriptionInfo.h"
#include "menubar/shell/MenuItem.h"

#include <QDateTime>
#include <QWidget>

namespace tarnwick::shell {

// What the card shows, worked out from the figures (testable without a display).
struct SubscriptionTrafficCard {
    QString symbol; // "airplane", or "airplane.departure" once expired
    MenuColor symbolColor = MenuColor::secondaryLabel;
    QString providerName;
    QString expiryText;
    MenuColor expiryColor = MenuColor::label;
    QString resetText; // empty without a reset day
    MenuColor usageColor = MenuColor::green;
    QString remainingLabel;         // "subscription_traffic.remaining_short"; empty without a total
    QString amountText;             // remaining, or used without a total
    QString totalText;              // "/ <total>" or "/ ∞"
    double remainingFraction = 1.0; // the bar: 1 full, 0 empty

    static SubscriptionTrafficCard from(const api::ProviderSubscriptionInfo& info,
                                        const QDateTime& now = QDateTime::currentDateTime());
};

class SubscriptionTrafficView : public QWidget {
    Q_OBJECT
public:
    explicit SubscriptionTrafficView(const api::ProviderSubscriptionInfo& info, QWidget* parent = nullptr);

    const SubscriptionTrafficCard& card() const { return card_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SubscriptionTrafficCard card_;
};

} // namespace tarnwick::shell
