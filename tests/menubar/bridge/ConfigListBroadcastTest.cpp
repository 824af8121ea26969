// The configuration list as the dashboard receives it: entries for local profiles, subscriptions
// with and without figures or downloads, a missing record, the five keys and their types, and
// the traffic sum that stops at the 64-bit limit.
#include "menubar/bridge/ConfigListBroadcast.h"
#include "menubar/bridge/DashboardNotifications.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick::bridge {
namespace {

// Checks the shape of what the dashboard is sent: the variant map for one profile from configEntry
// and the whole list from configListSnapshot. Small builders make a profile and the subscription
// record that belongs to it, and each test then changes just the fields it is about. Key sets are
// compared whole and several values by their variant type too, because a lenient conversion such
// as toBool() or toInt() would hide a missing key or a changed type. The tests share no changing
// state, so they can run in any order.
const QUuid kFeed = QUuid::fromString(QStringLiteral("{0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b}"));

// The display name is the file name without ".yaml": "home.yaml" gives "home", while "b.yml" stays
// as it is. QString::remove changes the string in place, so it works on a copy.
profiles::ConfigItem local(const QString& file) {
    return {file, QString(file).remove(".yaml"), file, profiles::ProfileSource::local()};
}

// The file name is computed from the id by the same function feed() uses, so a profile and a
// record made from one id fit together.
profiles::ConfigItem fromFeed(const QUuid& id, const QString& display) {
    const QString file = profiles::SubscriptionInfo::profileFileNameFor(id);
    return {file, display, file, profiles::ProfileSource::subscription(id)};
}

// Leaves lastUpdated and trafficInfo unset, which is the state of a subscription before its first
// download; tests fill in what they need. 21600 seconds are six hours.
profiles::SubscriptionInfo feed(const QUuid& id) {
    profiles::SubscriptionInfo info;
    info.id = id;
    info.name = "Feed";
    info.url = "https://feed.test/s?token=1";
    info.updateInterval = 21600;
    info.profileFileName = profiles::SubscriptionInfo::profileFileNameFor(id);
    return info;
}

// The expected lists in the tests must therefore be in alphabetical order. Comparing the full list
// catches an extra key as well as a missing one.
QStringList keysOf(const QVariantMap& map) {
    QStringList keys = map.keys();
    keys.sort();
    return keys;
}

TEST(ConfigListBroadcast, LocalProfileHasExactlyThreeKeys) {
    const QVariantMap entry = configEntry(local("home.yaml"), {});
    EXPECT_EQ(keysOf(entry), QStringList({"displayName", "fileName", "isSubscription"}));
    EXPECT_EQ(entry.value("displayName").toString(), "home");
    EXPECT_EQ(entry.value("fileName").toString(), "home.yaml");
    // The type is checked first, since toBool() also gives false for an absent value or an integer
    // 0.
    EXPECT_EQ(entry.value("isSubscription").typeId(), QMetaType::Bool);
    EXPECT_FALSE(entry.value("isSubscription").toBool());
}

TEST(ConfigListBroadcast, SubscriptionWithTrafficFigures) {
    profiles::SubscriptionInfo info = feed(kFeed);
    // The 250 ms are there to show that the fraction survives: 1'700'000'000'250 ms must come out
    // as 1'700'000'000.25 seconds.
    info.lastUpdated = QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, Qt::UTC);
    // The optional has to hold a value before its fields can be written through the arrow.
    info.trafficInfo = profiles::ProviderSubscriptionInfo{};
    info.trafficInfo->Upload = 100;
    info.trafficInfo->Download = 250;
    info.trafficInfo->Total = 1000;
    info.trafficInfo->Expire = 5000;

    const QVariantMap entry = configEntry(fromFeed(kFeed, "Feed"), {info});
    EXPECT_EQ(keysOf(entry),
              QStringList({"displayName", "fileName", "isSubscription", "lastUpdated", "subscriptionId",
                           "trafficExpire", "trafficTotal", "trafficUsed", "updateInterval", "url"}));
    EXPECT_TRUE(entry.value("isSubscription").toBool());
    // The id goes out in upper case without braces, although kFeed was parsed from lower case with
    // braces.
    EXPECT_EQ(entry.value("subscriptionId").toString(), "0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(entry.value("url").toString(), info.url);
    EXPECT_EQ(entry.value("updateInterval").typeId(), QMetaType::Double);
    EXPECT_EQ(entry.value("updateInterval").toDouble(), 21600);
    EXPECT_EQ(entry.value("lastUpdated").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(entry.value("lastUpdated").toDouble(), 1'700'000'000.25);
    EXPECT_EQ(entry.value("trafficUsed").typeId(), QMetaType::LongLong);
    // Used traffic is upload plus download: 100 + 250 = 350.
    EXPECT_EQ(entry.value("trafficUsed").toLongLong(), 350);
    EXPECT_EQ(entry.value("trafficTotal").toLongLong(), 1000);
    EXPECT_EQ(entry.value("trafficExpire").toLongLong(), 5000);
}

// Without figures the three traffic keys are absent, not zero, while "lastUpdated" and
// "updateInterval" stay in the map even when they are 0.
TEST(ConfigListBroadcast, NeverDownloadedSubscriptionWithoutFigures) {
    profiles::SubscriptionInfo info = feed(kFeed);
    info.updateInterval = 0;
    const QVariantMap entry = configEntry(fromFeed(kFeed, "Feed"), {info});
    EXPECT_EQ(keysOf(entry), QStringList({"displayName", "fileName", "isSubscription", "lastUpdated",
                                          "subscriptionId", "updateInterval", "url"}));
    // The integer 0, not a date.
    EXPECT_EQ(entry.value("lastUpdated").typeId(), QMetaType::Int);
    EXPECT_EQ(entry.value("lastUpdated").toInt(), 0);
    EXPECT_EQ(entry.value("updateInterval").toDouble(), 0);
}

TEST(ConfigListBroadcast, SubscriptionProfileWhoseRecordIsGone) {
    // The one record passed in has a fresh random id, so neither its id nor its file name fits the
    // profile. The entry keeps isSubscription true but carries none of the record's keys.
    const QVariantMap entry = configEntry(fromFeed(kFeed, "subscription_x"), {feed(QUuid::createUuid())});
    EXPECT_EQ(keysOf(entry), QStringList({"displayName", "fileName", "isSubscription"}));
    EXPECT_TRUE(entry.value("isSubscription").toBool());
}

TEST(ConfigListBroadcast, TrafficSumSaturatesInsteadOfWrapping) {
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // Covers a plain sum, overflow at both ends, and mixed signs, which cannot overflow. For max -
    // 5 twice the true sum is 2 * max - 10, far above the limit, so max is returned.
    EXPECT_EQ(saturatingSum(100, 250), 350);
    EXPECT_EQ(saturatingSum(max, 1), max);
    EXPECT_EQ(saturatingSum(max - 5, max - 5), max);
    EXPECT_EQ(saturatingSum(min, -1), min);
    EXPECT_EQ(saturatingSum(-3, 5), 2);

    // The same limit seen through configEntry: max uploaded and max downloaded must read as max,
    // where a wrapped sum would be -2.
    profiles::SubscriptionInfo info = feed(kFeed);
    info.trafficInfo = profiles::ProviderSubscriptionInfo{};
    info.trafficInfo->Upload = max;
    info.trafficInfo->Download = max;
    EXPECT_EQ(configEntry(fromFeed(kFeed, "Feed"), {info}).value("trafficUsed").toLongLong(), max);
}

TEST(ConfigListBroadcast, SnapshotHasEveryKeyEvenWithNoProfiles) {
    ConfigListState empty;
    empty.launchTime = QDateTime::fromMSecsSinceEpoch(1'700'000'000'500, Qt::UTC);
    empty.coreStatus = "error";
    empty.coreStatusMessage = "Core stopped unexpectedly (exit status 9)";
    const QVariantMap none = configListSnapshot(empty);
    EXPECT_EQ(keysOf(none), QStringList({"appLaunchTime", "configs", "enhancedModeEnabled", "kernelStatus",
                                         "kernelStatusMessage", "selectedConfig", "systemProxyEnabled"}));
    EXPECT_EQ(none.value("kernelStatus").toString(), "error");
    // These two keys are optional: they are absent from the key list checked above and appear once
    // their fields are set.
    ConfigListState missing = empty;
    missing.missingProfile = "gone.yaml";
    missing.missingCorePath = "/d/core/mihomo";
    const QVariantMap told = configListSnapshot(missing);
    EXPECT_EQ(told.value("missingProfile").toString(), "gone.yaml");
    EXPECT_EQ(told.value("missingCorePath").toString(), "/d/core/mihomo");
    EXPECT_EQ(none.value("kernelStatusMessage").toString(), "Core stopped unexpectedly (exit status 9)");
    EXPECT_TRUE(none.value("configs").toList().isEmpty());
    // With nothing selected the value is still a string, an empty one, and not an invalid variant.
    EXPECT_EQ(none.value("selectedConfig").typeId(), QMetaType::QString);
    EXPECT_EQ(none.value("selectedConfig").toString(), "");
    EXPECT_EQ(none.value("appLaunchTime").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(none.value("appLaunchTime").toDouble(), 1'700'000'000.5);

    ConfigListState state = empty;
    // Mixes both kinds of profile, with the subscription in the middle, so that a list grouped by
    // kind or sorted differently would show.
    state.configs = {local("a.yaml"), fromFeed(kFeed, "Feed"), local("b.yml")};
    state.subscriptions = {feed(kFeed)};
    state.selectedConfigName = "b.yml";
    state.systemProxyEnabled = true;
    const QVariantMap snapshot = configListSnapshot(state);
    const QVariantList configs = snapshot.value("configs").toList();
    ASSERT_EQ(configs.size(), 3);
    // The controller's order is kept.
    EXPECT_EQ(configs[0].toMap().value("fileName").toString(), "a.yaml");
    EXPECT_TRUE(configs[1].toMap().contains("subscriptionId"));
    EXPECT_EQ(configs[2].toMap().value("fileName").toString(), "b.yml");
    EXPECT_EQ(snapshot.value("selectedConfig").toString(), "b.yml");
    EXPECT_TRUE(snapshot.value("systemProxyEnabled").toBool());
    EXPECT_EQ(snapshot.value("enhancedModeEnabled").typeId(), QMetaType::Bool);
    EXPECT_FALSE(snapshot.value("enhancedModeEnabled").toBool());
}

} // namespace
} // namespace tarnwick::bridge
