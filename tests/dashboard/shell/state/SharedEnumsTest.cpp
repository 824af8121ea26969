/*
 * Pins the text and number forms in which shared enums are stored or sent, and the title keys they
 * show. Sidebar items and traffic categories must match their raw text exactly; an unknown sidebar
 * text gives nothing, while an unknown category throws. Update intervals never fail and fall back
 * to one day.
 */
#include "dashboard/shell/state/SharedEnums.h"

#include "common/i18n/Localization.h"
#include "common/json/JsonDecodeError.h"
#include "common/subscriptions/UpdateInterval.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

TEST(SharedEnumsTest, SidebarItemsParseTheirExactRawValuesInOrderWithKeysThatExist) {
    const QList<SidebarItem> all = allSidebarItems();
    ASSERT_EQ(all.size(), 11);
    EXPECT_EQ(all.front(), SidebarItem::overview);
    EXPECT_EQ(all.back(), SidebarItem::routeMap);
    // Goes over the full list, so an item added without a raw value that parses back, or without a
    // title in both languages, fails here.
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
    // A value of the wrong JSON type is refused with the same exception as an unknown text.
    EXPECT_THROW(trafficCategoryFromJson(QJsonValue(3), "c"), json::JsonDecodeError);
    EXPECT_EQ(titleKey(trafficdb::TrafficCategory::interface), "traffic.category.interface");
    for (auto category : trafficdb::kAllTrafficCategories)
        EXPECT_TRUE(i18n::hasKey("zh-Hans", titleKey(category)));
}

TEST(SharedEnumsTest, UpdateIntervalsMatchSecondsExactlyAndFallBackToOneDay) {
    struct Case {
        double seconds;
        UpdateInterval expected;
    };
    // Nothing is rounded to a near interval: 7200 and 3600.5 both give one day. NaN equals no
    // number, itself included, so it ends at the fallback as well.
    const Case cases[] = {{0, UpdateInterval::disabled},         {3600, UpdateInterval::oneHour},
                          {604800, UpdateInterval::oneWeek},     {7200, UpdateInterval::oneDay},
                          {-3600, UpdateInterval::oneDay},       {3600.5, UpdateInterval::oneDay},
                          {std::nan(""), UpdateInterval::oneDay}};
    for (const Case& c : cases)
        EXPECT_EQ(updateIntervalFrom(c.seconds), c.expected) << c.seconds;
    EXPECT_EQ(allUpdateIntervals().size(), 7);
}
