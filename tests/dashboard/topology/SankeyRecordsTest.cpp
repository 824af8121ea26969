/*
 * Pins node identity to the id alone, since a QSet needs equal nodes to hash alike, and checks
 * that default-built data is empty.
 */
#include "dashboard/topology/SankeyRecords.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace tarnwick::dashboard;

TEST(SankeyRecordsTest, NodesAreTheSameNodeByIdAlone) {
    const SankeyNode a{"proxy:HK", "HK", 1, 10, Qt::red};
    const SankeyNode renamed{"proxy:HK", "Hong Kong", 2, 99, Qt::blue};
    const SankeyNode other{"proxy:JP", "HK", 1, 10, Qt::red};
    EXPECT_EQ(a, renamed);
    EXPECT_EQ(qHash(a), qHash(renamed));
    EXPECT_FALSE(a == other);
    // a and renamed collapse into one entry.
    const QSet<SankeyNode> set{a, renamed, other};
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(SankeyData{}.isEmpty());
    EXPECT_TRUE(SankeyData{}.nodes.isEmpty() && SankeyData{}.links.isEmpty());
}
