// Rows read back as records by column name; texts outside the four categories do not convert.
#include "common/trafficdb/TrafficRecords.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "common/trafficdb/TrafficSchema.h"
#include "tests/support/TempDir.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

using namespace tarnwick::trafficdb;

namespace {

// The table is checked in both directions, so a category whose text changes on one side only is
// caught. "Proxy" and the empty text give no category instead of a nearest match.
TEST(TrafficCategoryTest, RawTextsRoundTripCaseSensitively) {
    const std::pair<TrafficCategory, const char*> table[] = {{TrafficCategory::proxy, "proxy"},
                                                             {TrafficCategory::process, "process"},
                                                             {TrafficCategory::interface, "interface"},
                                                             {TrafficCategory::hostname, "hostname"}};
    for (const auto& [c, text] : table) {
        EXPECT_EQ(rawText(c), text);
        EXPECT_EQ(trafficCategoryFromRawText(text), c);
    }
    EXPECT_FALSE(trafficCategoryFromRawText("Proxy"));
    EXPECT_FALSE(trafficCategoryFromRawText(""));
}

// Buckets are stamped with their end, and the end is not part of them: 899 falls in the bucket
// stamped 900, while 900 opens the next one, stamped 1200. `latestBoundary` rounds down instead:
// 1700000123 is 23 seconds past 1700000100, a multiple of 300.
TEST(BucketStampTest, ARowBelongsToTheBucketThatEndsAfterIt) {
    EXPECT_EQ(bucketEndOf(899, kFiveMinuteSeconds), 900);
    EXPECT_EQ(bucketEndOf(900, kFiveMinuteSeconds), 1200);
    EXPECT_EQ(bucketEndOf(1199, kFiveMinuteSeconds), 1200);
    EXPECT_EQ(bucketEndOf(6900, kHourSeconds), 7200);
    EXPECT_EQ(bucketEndOf(7200, kHourSeconds), 10800);
    EXPECT_EQ(latestBoundary(1700000123, kFiveMinuteSeconds), 1700000100);
    EXPECT_EQ(latestBoundary(1700000123, kHourSeconds), 1699999200);
}

TEST(TrafficRecordsTest, RowsDecodeByColumnName) {
    tarnwick::test::TempDir dir;
    auto db = openTrafficDbConnection(dir.filePath("t.db").toStdString());
    migrateTrafficDatabase(*db);
    // The second row has the category 'Proxy' with a capital P. The table accepts it, so it is
    // left to the decoding to refuse it.
    db->exec(
        "INSERT INTO traffic_records (timestamp, category, name, upload, download) VALUES (5, 'hostname', "
        "'example.com', 7, 8), (6, 'Proxy', 'x', 1, 1)");
    db->exec("INSERT INTO proxy_locations (name, remoteIP, updatedAt, server) VALUES ('a', '', 9, 'srv')");

    // The columns are asked for in an order unlike that of the table or the record, so decoding by
    // position would mix up the fields.
    SQLite::Statement q(
        *db, "SELECT download, name, upload, category, timestamp, id FROM traffic_records ORDER BY id");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(TrafficRecord::fromRow(q),
              (TrafficRecord{1, 5, TrafficCategory::hostname, "example.com", 7, 8}));
    ASSERT_TRUE(q.executeStep());
    EXPECT_THROW(TrafficRecord::fromRow(q), TrafficDbError);

    SQLite::Statement p(*db, "SELECT * FROM proxy_locations");
    ASSERT_TRUE(p.executeStep());
    const ProxyLocation l = ProxyLocation::fromRow(p);
    EXPECT_EQ(l.server, "srv");
    EXPECT_EQ(l.remoteIP, "");
    // The insert left out the latitude, so NULL arrives as no value, while the empty `remoteIP`
    // stays an empty text.
    EXPECT_FALSE(l.latitude);
    EXPECT_EQ(l.updatedAt, 9);
}

} // namespace
