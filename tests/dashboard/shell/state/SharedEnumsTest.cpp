#include "dashboard/shell/state/SharedEnums.h"

#include "common/i18n/Localization.h"
#include "common/json/JsonDecodeError.h"
#include "common/subscriptions/UpdateInterval.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

QDateTime shanghai(int y, int m, int d, int h, int min) {
    return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone("Asia/Shanghai"));
}

std::int64_t seconds(const QDateTime& when) {
    return when.toSecsSinceEpoch();
}

} // namespace

TEST(SharedEnumsTest, SidebarItemsParseTheirExactRawValuesInOrderWithKeysThatExist) {
    const QList<SidebarItem> all = allSidebarItems();
    ASSERT_EQ(all.size(), 11);
    EXPECT_EQ(all.front(), SidebarItem::overview);
    EXPECT_EQ(all.back(), SidebarItem::routeMap);
    for (SidebarItem item : all) {
        EXPECT_EQ(sidebarItemFromRaw(rawValue(item)), item);
        EXPECT_TRUE(i18n::hasKey("en", titleKey(item))) << titleKey(item).toStdString();
        EXPECT_TRUE(i18n::hasKey("zh-Hans", titleKey(item))) << titleKey(item).toStdString();
    }
    EXPECT_EQ(sidebarItemFromRaw("Overview"), SidebarItem::overview);
    EXPECT_FALSE(sidebarItemFromRaw("overview"));
    EXPECT_FALSE(sidebarItemFromRaw(" Overview"));
    EXPECT_EQ(icon(SidebarItem::topology), "point.bottomleft.forward.to.point.topright.scurvepath");
    EXPECT_EQ(group(SidebarItem::providers), SidebarGroup::proxy);
    EXPECT_EQ(group(SidebarItem::advanced), SidebarGroup::settings);
}

TEST(SharedEnumsTest, TrafficCategoriesTravelAsTheirRawTextAndRefuseOthers) {
    EXPECT_EQ(toJson(trafficdb::TrafficCategory::hostname), QJsonValue("hostname"));
    EXPECT_EQ(trafficCategoryFromJson(QJsonValue("process"), "c"), trafficdb::TrafficCategory::process);
    EXPECT_THROW(trafficCategoryFromJson(QJsonValue("Proxy"), "c"), json::JsonDecodeError);
    EXPECT_THROW(trafficCategoryFromJson(QJsonValue(3), "c"), json::JsonDecodeError);
    EXPECT_EQ(titleKey(trafficdb::TrafficCategory::interface), "traffic.category.interface");
    for (auto category : trafficdb::kAllTrafficCategories)
        EXPECT_TRUE(i18n::hasKey("zh-Hans", titleKey(category)));
}

TEST(SharedEnumsTest, TimeWindowsParseExactly) {
    EXPECT_EQ(timeWindowFromRaw("5min"), TimeWindow::minutes5);
    EXPECT_FALSE(timeWindowFromRaw("5m"));
    EXPECT_EQ(allTimeWindows().size(), 10);
    for (TimeWindow w : allTimeWindows())
        EXPECT_EQ(timeWindowFromRaw(rawValue(w)), w);
}

TEST(SharedEnumsTest, CalendarWindowsFollowTheLocalZone) {
    const QTimeZone zone("Asia/Shanghai");
    // Mid-January: last month is December of the year before.
    const QDateTime january = shanghai(2025, 1, 15, 10, 0);
    EXPECT_EQ(startTimestamp(TimeWindow::lastMonth, january, zone), seconds(shanghai(2024, 12, 1, 0, 0)));
    EXPECT_EQ(endTimestamp(TimeWindow::lastMonth, january, zone), seconds(shanghai(2025, 1, 1, 0, 0)));
    EXPECT_EQ(startTimestamp(TimeWindow::thisMonth, january, zone), seconds(shanghai(2025, 1, 1, 0, 0)));
    EXPECT_FALSE(endTimestamp(TimeWindow::thisMonth, january, zone));

    const QDateTime march = shanghai(2025, 3, 15, 10, 0);
    EXPECT_EQ(startTimestamp(TimeWindow::lastMonth, march, zone), seconds(shanghai(2025, 2, 1, 0, 0)));

    // Ten past local midnight is still the previous UTC day; today starts at local midnight.
    const QDateTime justAfterMidnight = shanghai(2025, 3, 15, 0, 10);
    EXPECT_EQ(startTimestamp(TimeWindow::today, justAfterMidnight, zone),
              seconds(shanghai(2025, 3, 15, 0, 0)));
}

TEST(SharedEnumsTest, RollingWindowsCountBackFromTheWholeSecond) {
    const QTimeZone zone("Asia/Shanghai");
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'750, Qt::UTC);
    EXPECT_EQ(startTimestamp(TimeWindow::total, now, zone), 0);
    EXPECT_FALSE(endTimestamp(TimeWindow::total, now, zone));
    EXPECT_EQ(startTimestamp(TimeWindow::minutes5, now, zone), 1'700'000'000 - 300);
    EXPECT_EQ(startTimestamp(TimeWindow::hours24, now, zone), 1'700'000'000 - 86400);
}

TEST(SharedEnumsTest, UpdateIntervalsMatchSecondsExactlyAndFallBackToOneDay) {
    struct Case {
        double seconds;
        UpdateInterval expected;
    };
    const Case cases[] = {{0, UpdateInterval::disabled},         {3600, UpdateInterval::oneHour},
                          {604800, UpdateInterval::oneWeek},     {7200, UpdateInterval::oneDay},
                          {-3600, UpdateInterval::oneDay},       {3600.5, UpdateInterval::oneDay},
                          {std::nan(""), UpdateInterval::oneDay}};
    for (const Case& c : cases)
        EXPECT_EQ(updateIntervalFrom(c.seconds), c.expected) << c.seconds;
    EXPECT_EQ(allUpdateIntervals().size(), 7);
}
