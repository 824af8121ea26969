/*
 * Pins the small rules behind the route map's data records: which name a node shows, when two
 * coordinates are equal, how time ranges turn into stored text and back, and in which order nodes
 * are gathered for fitting. The tests build records by hand and call them directly, without a map
 * on screen.
 */
#include "dashboard/routemap/RouteMapRecords.h"

#include "common/i18n/Localization.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick::routemap;

namespace {

// The fixed name is the last fallback the display-name cases look for. City and country are
// optional so that a case can tell an absent value from an empty one.
GeoNode node(std::optional<QString> city, std::optional<QString> country, bool isLocal = false) {
    GeoNode n;
    n.id = QStringLiteral("n");
    n.name = QStringLiteral("Tokyo-01");
    n.city = std::move(city);
    n.country = std::move(country);
    n.isLocal = isLocal;
    return n;
}

} // namespace

TEST(RouteMapRecords, DisplayNameTakesTheFirstRuleThatApplies) {
    struct Case {
        GeoNode node;
        QString expected;
    };
    // An empty city is passed over like an absent one, but an empty country still counts: no city
    // with an empty country gives an empty name, not "Tokyo-01".
    const Case cases[] = {
        {node(QStringLiteral("Osaka"), QStringLiteral("JP"), true), QStringLiteral("Local")},
        {node(QStringLiteral("Osaka"), QStringLiteral("JP")), QStringLiteral("Osaka")},
        {node(QString(), QStringLiteral("JP")), QStringLiteral("JP")},
        {node(std::nullopt, QString()), QString()},
        {node(QString(), std::nullopt), QStringLiteral("Tokyo-01")},
        {node(std::nullopt, std::nullopt), QStringLiteral("Tokyo-01")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.node.displayName(), c.expected);
}

TEST(RouteMapRecords, CoordinatesCompareAsFloatingPointNumbers) {
    // Zero and minus zero differ in their bits but are equal as numbers, so a bytewise comparison
    // would fail here.
    EXPECT_EQ((GeoCoordinate{0.0, 1.5}), (GeoCoordinate{-0.0, 1.5}));
    EXPECT_FALSE((GeoCoordinate{1, 2}) == (GeoCoordinate{1, 2.0000001}));
    const GeoCoordinate withNaN{std::nan(""), 2};
    EXPECT_FALSE(withNaN == withNaN);
}

TEST(RouteMapRecords, TimeRangesKeepTheirRawValuesAndOrder) {
    const QList<RouteMapTimeRange> all = allTimeRanges();
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all.front(), RouteMapTimeRange::live);
    QStringList raws;
    for (RouteMapTimeRange r : all) {
        raws << rawValue(r);
        EXPECT_EQ(timeRangeFromRawValue(rawValue(r)), r);
    }
    EXPECT_EQ(raws, (QStringList{"live", "today", "month", "lastMonth"}));
    EXPECT_EQ(timeRangeFromRawValue("month"), RouteMapTimeRange::thisMonth);
    // The stored text is "month" although the enumerator is thisMonth, and neither letter case nor
    // a leading blank is forgiven.
    for (const char* bad : {"thisMonth", "Live", "", " live"})
        EXPECT_EQ(timeRangeFromRawValue(QString::fromUtf8(bad)), std::nullopt) << bad;

    EXPECT_EQ(titleKey(RouteMapTimeRange::thisMonth), "routeMap.timeRange.month");
    EXPECT_EQ(statisticsWindow(RouteMapTimeRange::live), std::nullopt);
    EXPECT_EQ(statisticsWindow(RouteMapTimeRange::thisMonth), StatisticsWindow::thisMonth);
    EXPECT_EQ(statisticsWindow(RouteMapTimeRange::lastMonth), StatisticsWindow::lastMonth);
}

TEST(RouteMapRecords, EveryRangeHasATitleInBothLanguages) {
    for (RouteMapTimeRange r : allTimeRanges()) {
        for (const char* language : {"en", "zh-Hans"})
            EXPECT_TRUE(tarnwick::i18n::hasKey(language, titleKey(r))) << titleKey(r).toStdString();
    }
}

TEST(RouteMapRecords, FitListIsProxiesThenEachRoutesHopsAndDestination) {
    RouteMapData data;
    EXPECT_FALSE(data.hasRoutes());
    GeoNode a, b, c, d;
    a.id = "a";
    b.id = "b";
    c.id = "c";
    d.id = "d";
    data.proxyNodes = {a};
    // The hops b and c keep their order and come before the destination d.
    data.transitRoutes = {TransitRoute{"r", {b, c}, d, 1}};
    EXPECT_TRUE(data.hasRoutes());
    QStringList ids;
    for (const GeoNode& n : data.fitNodes())
        ids << n.id;
    EXPECT_EQ(ids, (QStringList{"a", "b", "c", "d"}));
}
