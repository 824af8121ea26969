/*
 * Checks the built-in city table with its name lookup, and the manager that hands out made-up
 * names, addresses and places. The two meet in localCityCoordinate, whose city is looked up in the
 * table, so privacy cases compare its answer with table rows. Expected cities are written as row
 * indexes, which ties these cases to the table's order: a row inserted or moved shifts them. Where
 * the manager draws from its own source, the checks are on ranges and membership; the last case
 * passes in a fixed source to get exact results.
 */
#include "dashboard/shell/state/CityCoordinates.h"
#include "dashboard/shell/state/PrivacyManager.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick::dashboard;

namespace {

// Decodes the table's UTF-8 bytes so that names compare as QStrings. The row is not checked here,
// so callers keep it below kCityCount.
QString rowName(std::size_t row) {
    return QString::fromUtf8(builtinCityTable[row].name);
}

Coordinate rowCoordinate(std::size_t row) {
    return {builtinCityTable[row].latitude, builtinCityTable[row].longitude};
}

} // namespace

TEST(CityTableTest, TheReferenceRowsAreExactAndNamesAreUnique) {
    struct Row {
        std::size_t row;
        const char* name;
        double latitude;
        double longitude;
    };
    const Row reference[] = {
        {0, "澳门", 22.186835, 113.543028},
        {1, "北京", 39.904211, 116.407394},
        {28, "深圳", 22.543527, 114.057939},
        {50, "三沙", 16.831839, 112.338695},
        {101, "上海", 31.230372, 121.473662},
        {179, "大兴安岭地区", 52.335262, 124.711526},
        {189, "双鸭山", 46.676418, 131.141195},
        {226, "朝阳", 41.573762, 120.450879},
        {276, "海南藏族自治州", 36.296529, 100.622692},
        {291, "香港", 22.277468, 114.171203},
        {329, "喀什地区", 39.47046, 75.989741},
        {369, "舟山", 29.985553, 122.207106},
    };
    for (const Row& r : reference) {
        EXPECT_EQ(rowName(r.row), QString::fromUtf8(r.name)) << r.row;
        EXPECT_EQ(rowCoordinate(r.row), (Coordinate{r.latitude, r.longitude})) << r.row;
    }
    // The set drops repeats, so its size reaches kCityCount only when no two rows share a name.
    QSet<QString> names;
    for (std::size_t i = 0; i < kCityCount; ++i) {
        names.insert(rowName(i));
        const CityRow& row = builtinCityTable[i];
        // Inside China's extent, north-east of the equator and Greenwich.
        EXPECT_GE(row.latitude, 16.8) << i;
        // The limits sit close to the outermost reference rows: latitude 52.335262 in row 179
        // against 52.4 here, and 16.831839 in row 50 against 16.8 above.
        EXPECT_LE(row.latitude, 52.4) << i;
        EXPECT_GE(row.longitude, 73.5) << i;
        EXPECT_LE(row.longitude, 135.1) << i;
    }
    EXPECT_EQ(names.size(), qsizetype(kCityCount));
    // Every English name leads back to its own row: none is shared.
    for (std::size_t i = 0; i < kCityCount; ++i) {
        // One field holds several names parted by '|'. Skipping empty parts lets a row without
        // English names pass with no lookup, where an empty name would find nothing and fail.
        const QString english = QString::fromUtf8(builtinCityTable[i].englishNames);
        for (const QString& name : english.split('|', Qt::SkipEmptyParts))
            EXPECT_EQ(cityCoordinate(name), rowCoordinate(i)) << name.toStdString();
    }
    EXPECT_EQ(rowName(3), "福州");
    EXPECT_EQ(rowName(226), "朝阳");
}

// Containment works in both directions. "深圳市南山区" contains the row name "深圳", while "海南" is itself
// contained in row 276. When several rows fit, the first in table order answers: "州" gives row 3,
// "福州", although later names contain it too.
TEST(CityTableTest, LookupsMatchExactlyThenByContainmentThenByEnglishName) {
    struct Case {
        const char* name;
        // Empty when the lookup must find nothing.
        std::optional<std::size_t> row;
    };
    // The English rows show what is ignored (case, accents, apostrophes, spaces, hyphens, a
    // trailing "City" or "Shi") and what is not: "Shang" finds nothing, because part of an English
    // name is no match. "City" and "-" have no name left to look for.
    const Case cases[] = {
        {"北京", 1},
        {"北京市", 1},
        {"上海市", 101},
        {"深圳市南山区", 28},
        {"州", 3},
        {"京", 1},
        {"海南", 276},
        {"朝阳区", 226},
        {"香港特别行政区", 291},
        // English names as address look-up services write them.
        {"Beijing", 1},
        {"Shanghai", 101},
        {"SHANGHAI", 101},
        {"Shanghai Shi", 101},
        {"Xi'an", 286},
        {"Xian City", 286},
        {"Ürümqi", 331},
        {"Xigazê", 319},
        {"Shigatse", 319},
        // Shared by two places: the larger one.
        {"Suzhou", 196},
        {"Shang hai-", 101},
        {"Atlantis", std::nullopt},
        {"City", std::nullopt},
        {"Shang", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = cityCoordinate(QString::fromUtf8(c.name));
        // The found optional is compared whole, so a lookup that misses fails the check instead of
        // being read while empty.
        if (!c.row)
            EXPECT_FALSE(found) << c.name;
        else
            EXPECT_EQ(found, rowCoordinate(*c.row)) << c.name;
    }
    EXPECT_EQ(cityCoordinate("北京"), (Coordinate{39.904211, 116.407394}));
}

TEST(PrivacyTest, BeforeTheFirstSwitchOnTheUnshuffledPoolsAnswer) {
    PrivacyManager privacy;
    EXPECT_FALSE(privacy.isEnabled());
    EXPECT_EQ(privacy.fakeProxyName(0), "US-Netflix");
    // Indexes past the end wrap by the pool's size: 28 of 28 is entry 0 again, 27 of 26 process
    // names is entry 1, and 30 of 30 host names is entry 0.
    EXPECT_EQ(privacy.fakeProxyName(28), "US-Netflix");
    EXPECT_EQ(privacy.fakeProcessName(27), "Chrome");
    EXPECT_EQ(privacy.fakeHostname(30), PrivacyManager::hostnamePool().front());
    EXPECT_EQ(privacy.currentLocalIP(), (DecoyLocation{"CN", "Shanghai", "192.168.1.100"}));
    EXPECT_EQ(privacy.currentProxyIP(), (DecoyLocation{"US", "San Jose", "104.21.32.100"}));
    EXPECT_EQ(privacy.currentConfigName(), "Default");
    // The first decoy city is found by its English name.
    const DecoyCity city = privacy.localCityCoordinate();
    EXPECT_EQ(city.name, "Shanghai");
    EXPECT_EQ((Coordinate{city.latitude, city.longitude}), rowCoordinate(101));
    // The wrapping checks here and below are worked out from these sizes, so a pool that grows or
    // shrinks needs their indexes changed too.
    EXPECT_EQ(PrivacyManager::proxyNamePool().size(), 28);
    EXPECT_EQ(PrivacyManager::processNamePool().size(), 26);
    EXPECT_EQ(PrivacyManager::hostnamePool().size(), 30);
}

// The % operator keeps the sign in C++, so a plain remainder would index before the pool. Expected
// instead: -1 is the last entry, -28 of 28 is the first, and -27 of 26 is the last.
TEST(PrivacyTest, ANegativeIndexWrapsIntoThePool) {
    PrivacyManager privacy;
    EXPECT_EQ(privacy.fakeProxyName(-1), "FR-Canal");
    EXPECT_EQ(privacy.fakeProxyName(-28), "US-Netflix");
    EXPECT_EQ(privacy.fakeProcessName(-27), PrivacyManager::processNamePool().back());
    privacy.setEnabled(true);
    // Switching on shuffles the names, so two indexes are compared with each other and not with a
    // fixed name.
    EXPECT_EQ(privacy.fakeHostname(-1), privacy.fakeHostname(29));
}

TEST(PrivacyTest, EverySwitchOnDrawsAFullNewDecoySet) {
    PrivacyManager privacy;
    QSignalSpy spy(&privacy, &PrivacyManager::enabledChanged);
    const QRegularExpression address("^192\\.168\\.(\\d+)\\.(\\d+)$");
    QSet<QString> addresses;
    for (int round = 0; round < 40; ++round) {
        // The manager is not switched off between rounds. Each call must draw and announce again
        // even though it is already on, which is why 40 signals are expected below.
        privacy.setEnabled(true);
        QSet<QString> names;
        for (int i = 0; i < 28; ++i)
            names.insert(privacy.fakeProxyName(i));
        // As many different names as indexes: the shuffle neither loses an entry nor repeats one.
        EXPECT_EQ(names.size(), 28);
        EXPECT_EQ(privacy.fakeProxyName(28), privacy.fakeProxyName(0));
        const auto match = address.match(privacy.currentLocalIP().ip);
        // Fatal on purpose, since the captured parts are read next.
        ASSERT_TRUE(match.hasMatch()) << privacy.currentLocalIP().ip.toStdString();
        for (int part : {1, 2}) {
            const int value = match.captured(part).toInt();
            EXPECT_GE(value, 1);
            EXPECT_LE(value, 254);
            // The pattern's digits would also accept "01", so a leading zero is ruled out
            // separately.
            EXPECT_FALSE(match.captured(part).startsWith('0'));
        }
        addresses.insert(privacy.currentLocalIP().ip);
        EXPECT_EQ(privacy.currentLocalIP().country, "CN");
        // The decoy city is a row of the table, found again on every call.
        const DecoyCity city = privacy.localCityCoordinate();
        EXPECT_EQ(city.name, privacy.currentLocalIP().city);
        EXPECT_EQ(privacy.localCityCoordinate().latitude, city.latitude);
        EXPECT_TRUE(PrivacyManager::proxyLocationPool().contains(privacy.currentProxyIP()));
        EXPECT_TRUE(PrivacyManager::configNamePool().contains(privacy.currentConfigName()));
    }
    // Forty draws of 64,516 addresses are not all one.
    EXPECT_GT(addresses.size(), 1);
    EXPECT_EQ(spy.count(), 40);
    // Switching off keeps the decoys.
    const DecoyLocation kept = privacy.currentLocalIP();
    // Read through the shuffled order, so this also shows that switching off does not restore the
    // original one.
    const QString name = privacy.fakeProxyName(3);
    privacy.setEnabled(false);
    EXPECT_EQ(privacy.currentLocalIP(), kept);
    EXPECT_EQ(privacy.fakeProxyName(3), name);
}

// With the highest answer at each step, a shuffle of a, b, c first swaps a with c (c, b, a), then
// b with a (c, a, b). The last entry comes to the front, here "FR-Canal", the same name that index
// -1 gives before any shuffle.
TEST(PrivacyTest, DrawsUseTheWholeRangeOfTheirSource) {
    // A source that always answers its highest value: the last row, 254, the last entries.
    PrivacyManager privacy([](int bound) { return bound - 1; });
    privacy.setEnabled(true);
    EXPECT_EQ(privacy.currentLocalIP().ip, "192.168.254.254");
    EXPECT_EQ(privacy.currentLocalIP().city, "舟山");
    EXPECT_EQ(privacy.currentProxyIP().city, "Amsterdam");
    EXPECT_EQ(privacy.currentConfigName(), "Daily");
    // Each step swaps with the last: a rotation by one.
    EXPECT_EQ(privacy.fakeProxyName(0), "FR-Canal");
}
