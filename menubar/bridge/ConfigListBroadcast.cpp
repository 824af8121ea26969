/*
 * Turns the tray app's state into the nested map that is posted to the dashboard.
 * configListSnapshot calls configEntry once per profile, and that joins the profile with its
 * subscription record by id. These functions keep no state and only read their arguments.
 */
#include "menubar/bridge/ConfigListBroadcast.h"

#include "menubar/bridge/DashboardNotifications.h"

#include <limits>

namespace tarnwick::bridge {

qint64 saturatingSum(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // Two numbers overflow only when they share a sign, so the sign of one tells which limit was
    // passed: the maximum plus 1 stays at the maximum, the minimum plus -1 at the minimum.
    return a > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

QVariantMap configEntry(const profiles::ConfigItem& item,
                        const QList<profiles::SubscriptionInfo>& subscriptions) {
    QVariantMap entry{
        {key::displayName, item.displayName},
        {key::fileName, item.fileName},
        {key::isSubscription, !item.source.isLocal()},
    };
    const std::optional<QUuid>& id = item.source.subscriptionId();
    if (!id)
        return entry;
    const profiles::SubscriptionInfo* found = nullptr;
    for (const profiles::SubscriptionInfo& subscription : subscriptions) {
        if (subscription.id == *id) {
            found = &subscription;
            break;
        }
    }
    // A subscription id without a record still gives an entry: isSubscription is true, but the
    // address, interval and figures are left out.
    if (!found)
        return entry;

    entry.insert(key::subscriptionId, profiles::uuidText(found->id));
    entry.insert(key::url, found->url);
    entry.insert(key::updateInterval, found->updateInterval);
    // Times go out as seconds with a fraction, so 1500 ms after the epoch becomes 1.5.
    if (found->lastUpdated)
        entry.insert(key::lastUpdated, double(found->lastUpdated->toMSecsSinceEpoch()) / 1000.0);
    else
        entry.insert(key::lastUpdated, 0);
    if (const auto& traffic = found->trafficInfo) {
        entry.insert(key::trafficUsed, saturatingSum(traffic->Upload, traffic->Download));
        entry.insert(key::trafficTotal, traffic->Total);
        entry.insert(key::trafficExpire, traffic->Expire);
    }
    return entry;
}

QVariantMap configListSnapshot(const ConfigListState& state) {
    QVariantList configs;
    configs.reserve(state.configs.size());
    for (const profiles::ConfigItem& item : state.configs)
        configs.append(configEntry(item, state.subscriptions));
    QVariantMap snapshot{
        {key::configs, configs},
        {key::selectedConfig, state.selectedConfigName.value_or(QString())},
        {key::systemProxyEnabled, state.systemProxyEnabled},
        {key::enhancedModeEnabled, state.enhancedModeEnabled},
        {key::appLaunchTime, double(state.launchTime.toMSecsSinceEpoch()) / 1000.0},
        {key::coreStatus, state.coreStatus},
        {key::coreStatusMessage, state.coreStatusMessage},
    };
    if (state.missingProfile)
        snapshot.insert(key::missingProfile, *state.missingProfile);
    if (state.missingCorePath)
        snapshot.insert(key::missingCorePath, *state.missingCorePath);
    return snapshot;
}

} // namespace tarnwick::bridge
