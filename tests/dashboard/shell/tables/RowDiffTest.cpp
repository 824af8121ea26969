#include "dashboard/shell/tables/RowDiff.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <random>

using namespace tarnwick::dashboard;

namespace {

// Applies the difference the way the tables do: removals from the highest offset, then
// insertions from the lowest.
QStringList applied(QStringList rows, const QStringList& next, const RowDiff& diff) {
    for (auto it = diff.removals.crbegin(); it != diff.removals.crend(); ++it)
        rows.removeAt(*it);
    for (int offset : diff.insertions)
        rows.insert(offset, next[offset]);
    return rows;
}

} // namespace

TEST(RowDiff, KeepsTheLongestRunInPlaceAndMovesTheRestAsRemovalPlusInsertion) {
    struct Case {
        QStringList before, after;
        QList<int> removals, insertions;
    };
    const QList<Case> cases = {
        {{}, {"a", "b"}, {}, {0, 1}},
        {{"a", "b"}, {}, {0, 1}, {}},
        {{"a", "b", "c"}, {"a", "b", "c"}, {}, {}},
        {{"a", "b", "c"}, {"a", "c"}, {1}, {}},
        {{"a", "b", "c"}, {"x", "a", "b", "c"}, {}, {0}},
        // "c" moved to the top: one removal, one insertion; "a" and "b" stay.
        {{"a", "b", "c"}, {"c", "a", "b"}, {2}, {0}},
        {{"a", "b", "c", "d"}, {"d", "c", "b", "a"}, {1, 2, 3}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        const std::optional<RowDiff> diff = diffRowIds(c.before, c.after);
        ASSERT_TRUE(diff);
        EXPECT_EQ(diff->removals, c.removals)
            << c.before.join(",").toStdString() << " -> " << c.after.join(",").toStdString();
        EXPECT_EQ(diff->insertions, c.insertions);
        EXPECT_EQ(applied(c.before, c.after, *diff), c.after);
    }
}

TEST(RowDiff, RepeatedIdsCannotBeAppliedRowByRow) {
    EXPECT_FALSE(diffRowIds(QStringList{"a", "a"}, QStringList{"a"}));
    EXPECT_FALSE(diffRowIds(QStringList{"a"}, QStringList{"b", "b"}));
    // A repeated id that was there before, next to or apart from its twin.
    EXPECT_FALSE(diffRowIds(QStringList{"a", "b"}, QStringList{"a", "a", "b"}));
    EXPECT_FALSE(diffRowIds(QStringList{"a", "b"}, QStringList{"b", "c", "b"}));
}

TEST(RowDiff, ChurnedAndShuffledListsComeOutRightAndMinimal) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        QStringList before;
        for (int i = 0; i < 300; ++i)
            before.append(QString::number(round * 1000 + i));
        QStringList after = before;
        // 10% replaced, a few moved.
        for (int i = 0; i < 30; ++i)
            after[int(random() % after.size())] = QStringLiteral("n%1-%2").arg(round).arg(i);
        after.removeDuplicates();
        for (int i = 0; i < 5; ++i)
            after.move(int(random() % after.size()), int(random() % after.size()));
        const std::optional<RowDiff> diff = diffRowIds(before, after);
        ASSERT_TRUE(diff);
        EXPECT_EQ(applied(before, after, *diff), after);
        // Each move costs at most one removal and one insertion on top of the replaced rows.
        EXPECT_LE(diff->removals.size(), 30 + 5);
    }
}

TEST(RowDiff, ManyRunsBecomeOneRemovalAndOneInsertionBetweenTheUnchangedEnds) {
    QStringList before;
    for (int i = 0; i < 100; ++i)
        before.append(QString::number(i));
    QStringList after = before;
    // Every tenth row replaced: ten runs of removals, ten of insertions.
    for (int i = 5; i < 100; i += 10)
        after[i] = QStringLiteral("n%1").arg(i);
    const std::optional<RowDiff> fine = diffRowIds(before, after, 20);
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->removals.size(), 10);
    const std::optional<RowDiff> coarse = diffRowIds(before, after, 19);
    ASSERT_TRUE(coarse);
    EXPECT_EQ(offsetRanges(coarse->removals), (QList<std::pair<int, int>>{{5, 95}}));
    EXPECT_EQ(offsetRanges(coarse->insertions), (QList<std::pair<int, int>>{{5, 95}}));
    EXPECT_EQ(applied(before, after, *coarse), after);
    // Lists of different lengths keep their common ends too.
    const QStringList longer = QStringList{"x"} + after + QStringList{"y"};
    const std::optional<RowDiff> grown = diffRowIds(before, longer, 1);
    ASSERT_TRUE(grown);
    EXPECT_EQ(applied(before, longer, *grown), longer);
}

TEST(RowDiff, ConsecutiveOffsetsBecomeRanges) {
    EXPECT_EQ(offsetRanges({1, 2, 3, 7, 9, 10}), (QList<std::pair<int, int>>{{1, 3}, {7, 7}, {9, 10}}));
    EXPECT_TRUE(offsetRanges({}).isEmpty());
}
