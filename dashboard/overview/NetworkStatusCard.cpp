/*
 * Shows the network monitor's values as a card: three delays in one row, and the network name,
 * direct address and proxied address in another. NetworkStatus::of takes a snapshot of the
 * monitor, and setStatus stores it and fills the labels. The address labels are filled by
 * showAddresses, which runs again whenever privacy mode is switched, so the stored snapshot must
 * stay current even while it is hidden. Each delay column is a stack of a dash and an animated
 * counter, and the visible page is the only record of whether a delay is known.
 */
#include "dashboard/overview/NetworkStatusCard.h"

#include "common/i18n/Localization.h"

#include "dashboard/overview/CardParts.h"
#include "dashboard/overview/OverviewTexts.h"
#include "dashboard/shell/state/PrivacyManager.h"

#include <QHBoxLayout>
#include <QStackedLayout>

namespace tarnwick::dashboard::overview {

using namespace std::chrono_literals;

// The type is tested along with the name so that a Wi-Fi network that happens to be called
// "Ethernet" or "Network" is shown untranslated. The "-" of a missing path also passes through
// unchanged.
QString shownNetworkName(NetworkType type, const QString& name) {
    // The monitor's own names, not a Wi-Fi network's, are the interface's words.
    if (type == NetworkType::ethernet && name == QLatin1String("Ethernet"))
        return i18n::localized(QStringLiteral("overview.network.ethernet"));
    if (type == NetworkType::unknown && name == QLatin1String("Network"))
        return i18n::localized(QStringLiteral("overview.network.name"));
    return name;
}

NetworkStatus NetworkStatus::of(const NetworkMonitor& monitor) {
    // The values are matched by position. Seven strings stand in a row, followed by three delays
    // of one type, so a swapped pair would still compile. The order here is internet, router, DNS,
    // while the card's columns run internet, DNS, router.
    return {monitor.networkType(),   shownNetworkName(monitor.networkType(), monitor.networkName()),
            monitor.localIP(),       monitor.localCountry(),
            monitor.localCity(),     monitor.proxyIP(),
            monitor.proxyCountry(),  monitor.proxyCity(),
            monitor.internetDelay(), monitor.routerDelay(),
            monitor.dnsDelay()};
}

namespace {

// Asks for its whole text, and shortens only when the card is narrower than the row.
ElidedLabel* addressValue(Qt::TextElideMode elide, QWidget* parent) {
    auto* label = new ElidedLabel(elide, parent);
    label->setFont(textFont(TextStyle::callout));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return label;
}

} // namespace

NetworkStatusCard::NetworkStatusCard(PrivacyManager& privacy, async::Clock& clock,
                                     AnimationStateManager& animations, std::function<void()> onRefresh,
                                     QWidget* parent)
    : OverviewCard(QStringLiteral("globe"), color(NamedColor::green), QStringLiteral("overview.card.network"),
                   parent)
    , privacy_(privacy) {
    header()->addStretch(1);
    // Without a callback there is no button, which is why setRefreshing tests refresh_ before
    // using it.
    if (onRefresh) {
        refresh_ = new RefreshButton(800ms, QStringLiteral("overview.network.refresh"), this);
        connect(refresh_, &QAbstractButton::clicked, this,
                [onRefresh = std::move(onRefresh)] { onRefresh(); });
        header()->addWidget(refresh_);
    }

    struct Spec {
        const char* symbol;
        QColor color;
        const char* label;
        const char* key;
    };
    // The order is fixed by setStatus, which addresses the columns by index: 0 is internet, 1 is
    // DNS and 2 is the router.
    const Spec specs[3] = {
        {"globe", color(NamedColor::green), "overview.network.internet", "internet_delay"},
        {"antenna.radiowaves.left.and.right", color(NamedColor::orange), "overview.network.dns", "dns_delay"},
        {"arrow.trianglehead.branch", color(NamedColor::purple), "overview.network.router", "router_delay"},
    };
    auto* delays = new QHBoxLayout();
    delays->setSpacing(12);
    delays->setContentsMargins(0, 0, 0, 35);
    for (int i = 0; i < 3; ++i) {
        auto* value = new QWidget(this);
        // The stack is the layout of value and both pages become children of value. showDelay and
        // the two delay readers rely on this when they go from the dash label to its parent's
        // layout and cast it.
        auto* stack = new QStackedLayout(value);
        auto* none = plainLabel(overviewNumberFont(), secondaryColor(), value);
        none->setText(QStringLiteral("-"));
        auto* counter =
            new AnimatedCounter(QString::fromLatin1(specs[i].key), CounterTiming::integer(1000ms, 0ms),
                                &delayText, clock, animations, value);
        counter->setFont(overviewNumberFont());
        stack->addWidget(none);
        stack->addWidget(counter);
        delays_[i] = {none, counter};
        delays->addWidget(metricColumn(QString::fromLatin1(specs[i].symbol), specs[i].color,
                                       QString::fromLatin1(specs[i].label), value, 4, i < 2 ? 110 : 0, this));
        // Dividers stand between the columns, so the last one gets none.
        if (i < 2)
            delays->addWidget(dividerLine(Qt::Vertical, 40, this));
    }
    delays->addStretch(1);
    body()->addLayout(delays);

    // A name is cut at its end, while an address is cut in the middle so that both its start and
    // its end stay readable.
    name_ = addressValue(Qt::ElideRight, this);
    local_ = addressValue(Qt::ElideMiddle, this);
    proxy_ = addressValue(Qt::ElideMiddle, this);
    auto* addresses = new QHBoxLayout();
    addresses->setSpacing(12);
    // Each column as wide as its value, the room left after the last one.
    addresses->addWidget(metricColumn(QStringLiteral("wifi"), color(NamedColor::blue),
                                      QStringLiteral("overview.network.name"), name_, 2, 0, this));
    addresses->addWidget(dividerLine(Qt::Vertical, 0, this));
    addresses->addWidget(metricColumn(QStringLiteral("location"), indigoColor(),
                                      QStringLiteral("overview.network.localIP"), local_, 2, 0, this));
    addresses->addWidget(dividerLine(Qt::Vertical, 0, this));
    addresses->addWidget(metricColumn(QStringLiteral("network.badge.shield.half.filled"),
                                      color(NamedColor::teal), QStringLiteral("overview.network.proxyIP"),
                                      proxy_, 2, 0, this));
    addresses->addStretch(1);
    body()->addLayout(addresses);

    // Switching privacy mode redraws from the stored status, so no new measurement is needed.
    connect(&privacy_, &PrivacyManager::enabledChanged, this, [this] { showAddresses(); });
    // Comes last because it writes to the labels and counters created above. It takes the same
    // route as a later update, so the card has defined contents before the first real status
    // arrives.
    setStatus(NetworkStatus{});
}

void NetworkStatusCard::setStatus(const NetworkStatus& status) {
    // Stored before anything is shown, because showAddresses reads status_ and not the argument.
    status_ = status;
    showDelay(delays_[0], status.internetDelay);
    showDelay(delays_[1], status.dnsDelay);
    showDelay(delays_[2], status.routerDelay);
    name_->setFullText(status.networkName);
    showAddresses();
}

void NetworkStatusCard::setRefreshing(bool refreshing) {
    if (refresh_)
        refresh_->setSpinning(refreshing);
}

// Picks the page of one column. With no delay the counter is left as it was and merely hidden;
// otherwise colour and value are set first and the page is switched last, so the counter does not
// appear with the colour of the previous value.
void NetworkStatusCard::showDelay(DelayColumn& column, std::optional<int> delay) {
    auto* stack = static_cast<QStackedLayout*>(column.none->parentWidget()->layout());
    if (!delay) {
        stack->setCurrentWidget(column.none);
        return;
    }
    setTextColor(column.counter, delayColor(*delay));
    column.counter->setValue(*delay);
    stack->setCurrentWidget(column.counter);
}

void NetworkStatusCard::showAddresses() {
    // In privacy mode both addresses come from the manager and nothing of status_ is used for
    // them. status_ is kept, so the real values return as soon as the mode is switched off.
    if (privacy_.isEnabled()) {
        local_->setFullText(privacyLocationText(privacy_.currentLocalIP()));
        proxy_->setFullText(privacyLocationText(privacy_.currentProxyIP()));
        return;
    }
    local_->setFullText(locationText(status_.localIP, status_.localCountry, status_.localCity));
    proxy_->setFullText(locationText(status_.proxyIP, status_.proxyCountry, status_.proxyCity));
}

// This and the next two readers return the full text, not the shortened form that a narrow card
// displays.
QString NetworkStatusCard::nameText() const {
    return name_->fullText();
}

QString NetworkStatusCard::localText() const {
    return local_->fullText();
}

QString NetworkStatusCard::proxyText() const {
    return proxy_->fullText();
}

// column must be 0, 1 or 2, as there is no range check. The answer comes from the page on show, so
// a hidden counter's old value is not reported.
QString NetworkStatusCard::delayShown(int column) const {
    const DelayColumn& c = delays_[column];
    auto* stack = static_cast<QStackedLayout*>(c.none->parentWidget()->layout());
    return stack->currentWidget() == c.none ? c.none->text() : c.counter->text();
}

QColor NetworkStatusCard::delayShownColor(int column) const {
    const DelayColumn& c = delays_[column];
    auto* stack = static_cast<QStackedLayout*>(c.none->parentWidget()->layout());
    // Both pages are handled as plain labels here, so one palette look-up serves the dash and the
    // counter alike.
    const QLabel* shown = stack->currentWidget() == c.none ? c.none : c.counter;
    return shown->palette().color(QPalette::WindowText);
}

} // namespace tarnwick::dashboard::overview
