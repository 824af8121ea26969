#pragma once
// The configuration list the tray app sends the dashboard ("com.tarnwick.app.configsDidUpdate"):
// every profile with its subscription's address, interval, last download and traffic figures,
// the selection, the two proxy switches and the app's launch time. Built afresh for every post.

#include "menubar/profiles/ClashConfiguration.h"
#include "menubar/profiles/SubscriptionInfo.h"

#include <QDateTime>
#include <QList>
#include <QVariantMap>

#include <optional>

namespace tarnwick::bridge {

struct ConfigListState {
    // In the controller's order.
    QList<profiles::ConfigItem> configs;
    QList<profiles::SubscriptionInfo> subscriptions;
    std::optional<QString> selectedConfigName;
    bool systemProxyEnabled = false;
    bool enhancedModeEnabled = false;
    QDateTime launchTime;
    // How the tray app sees the core: one of bus::dashboard::coreStatus, and the reason shown
    // for "error" (empty otherwise).
    QString coreStatus;
    QString coreStatusMessage;
    // The selected profile whose file is gone, while the minimal configuration runs instead.
    std::optional<QString> missingProfile;
    // Where the core program belongs, while the core is stopped because it is not there.
    std::optional<QString> missingCorePath;
};

// One entry: "displayName", "fileName", "isSubscription" always; for a profile whose subscription
// is in the list also "subscriptionId", "url", "updateInterval", "lastUpdated" (the integer 0 when
// never downloaded) and, when the feed reported figures, "trafficUsed", "trafficTotal",
// "trafficExpire".
QVariantMap configEntry(const profiles::ConfigItem& item,
                        const QList<profiles::SubscriptionInfo>& subscriptions);

// The keys "configs", "selectedConfig", "systemProxyEnabled", "enhancedModeEnabled",
// "appLaunchTime", "kernelStatus" and "kernelStatusMessage" (both texts); "missingProfile" and
// "missingCorePath" only while there is one.
QVariantMap configListSnapshot(const ConfigListState& state);

// Upload plus download; absurd figures stop at the 64-bit limits instead of wrapping round.
qint64 saturatingSum(qint64 a, qint64 b);

} // namespace tarnwick::bridge
