/*
 * Checks NodeDelays, a table from names to delays, both as its Builder makes it over a member list
 * and as it grows by inserts. The Builder is filled by position in the list, while the finished
 * table is searched by name, so repeated names and unset positions need care. Other tests hold
 * equality to the entries alone and make sure that an insert reaches neither earlier copies nor
 * the member list.
 */
#include "common/coreapi/NodeDelays.h"

#include <gtest/gtest.h>

#include <limits>

using tarnwick::api::NodeDelays;

namespace {

// Gives distinct names by number: a count of 3 yields "node 0", "node 1" and "node 2".
QList<QString> names(int count, const QString& prefix = QStringLiteral("node ")) {
    QList<QString> list;
    for (int i = 0; i < count; ++i)
        list.append(prefix + QString::number(i));
    return list;
}

} // namespace

TEST(NodeDelays, BuiltOverAMemberListFindsEachMemberWithADelayAndNoOther) {
    const QList<QString> members{"HK", "JP", "SG", "HK", "US"};
    // Position 1 is left unset on purpose: JP must then be missing from the table rather than show
    // 0. Positions 0 and 3 are both HK, so four calls to set() give three entries.
    NodeDelays::Builder builder(members);
    builder.set(0, 120);
    builder.set(2, 0);
    builder.set(3, 95); // HK again: the later delay wins, as a map insert would
    // Even the lowest qint64 has to come back as a delay, so no number may be used inside to mean
    // "not set".
    builder.set(4, std::numeric_limits<qint64>::min());
    const std::optional<NodeDelays> delays = std::move(builder).build();
    ASSERT_TRUE(delays.has_value());
    EXPECT_EQ(delays->size(), 3) << "names, not positions";
    EXPECT_EQ(delays->find("HK"), 95);
    EXPECT_EQ(delays->find("SG"), 0) << "a delay of 0 is a delay";
    EXPECT_EQ(delays->find("US"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(delays->find("JP"), std::nullopt);
    EXPECT_EQ(delays->find("hk"), std::nullopt);
    EXPECT_EQ(delays->find(""), std::nullopt);
    EXPECT_EQ(*delays,
              (QHash<QString, qint64>{{"HK", 95}, {"SG", 0}, {"US", std::numeric_limits<qint64>::min()}}));

    // A QList reports itself as not detached while another one shares its data, so this has to run
    // while delays is still alive.
    EXPECT_FALSE(members.isDetached()) << "the table keeps the member list itself, not a copy";

    EXPECT_EQ(NodeDelays::Builder(members).build(), std::nullopt) << "no member with a delay: none";
    EXPECT_EQ(NodeDelays::Builder({}).build(), std::nullopt);
}

TEST(NodeDelays, LargeListsFindEveryNameThroughManyCollisions) {
    const QList<QString> members = names(5000);
    NodeDelays::Builder builder(members);
    // Just the even positions get a delay, 2500 of the 5000. The odd names are in the member list
    // too, so a search must also check that the name it hits has a delay.
    for (qsizetype i = 0; i < members.size(); i += 2)
        builder.set(i, i);
    const NodeDelays delays = *std::move(builder).build();
    EXPECT_EQ(delays.size(), 2500);
    for (qsizetype i = 0; i < members.size(); ++i) {
        const std::optional<qint64> expected = i % 2 == 0 ? std::optional<qint64>(i) : std::nullopt;
        ASSERT_EQ(delays.find(members[i]), expected) << members[i].toStdString();
    }
}

TEST(NodeDelays, EqualityComparesTheEntriesWhateverTheirOrderOrOrigin) {
    // Position 1 stays unset and the others are set in reverse, so the table holds a=1 and c=3
    // over a list of three names. The cases below hold the same entries without "b".
    NodeDelays::Builder builder({"a", "b", "c"});
    builder.set(2, 3);
    builder.set(0, 1);
    const NodeDelays built = *std::move(builder).build();
    struct Case {
        const char* name;
        NodeDelays other;
        bool equal;
    };
    const Case cases[] = {
        {"the same entries from a hash", QHash<QString, qint64>{{"c", 3}, {"a", 1}}, true},
        {"the same entries inserted one by one", NodeDelays{{"a", 1}, {"c", 3}}, true},
        {"another delay", NodeDelays{{"a", 1}, {"c", 4}}, false},
        {"an entry more", NodeDelays{{"a", 1}, {"c", 3}, {"b", 2}}, false},
        {"an entry less", NodeDelays{{"a", 1}}, false},
        {"another name", NodeDelays{{"a", 1}, {"d", 3}}, false},
        {"none at all", NodeDelays(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(built == c.other, c.equal) << c.name;
        // Compared both ways because the two sides were built differently, and the answer must not
        // depend on which one leads the comparison.
        EXPECT_EQ(c.other == built, c.equal) << c.name << " (the other way round)";
    }
    EXPECT_EQ(NodeDelays(), NodeDelays(QHash<QString, qint64>()));
}

TEST(NodeDelays, InsertReplacesOrAddsAndLeavesCopiesAndTheMemberListAlone) {
    const QList<QString> members{"a", "b"};
    NodeDelays::Builder builder(members);
    builder.set(0, 10);
    NodeDelays delays = *std::move(builder).build();
    // Taken before the inserts, so that an insert writing into shared data would show up in this
    // copy.
    const NodeDelays before = delays;

    delays.insert("a", 11);
    // "b" is in the member list but has no delay yet, so this adds an entry, whereas the insert
    // for "a" replaces one. With the 1000 added names that makes 1002.
    delays.insert("b", 20);
    const QList<QString> added = names(1000, QStringLiteral("added "));
    for (qsizetype i = 0; i < added.size(); ++i)
        delays.insert(added[i], i);

    EXPECT_EQ(delays.size(), 1002);
    EXPECT_EQ(delays.find("a"), 11);
    EXPECT_EQ(delays.find("b"), 20);
    for (qsizetype i = 0; i < added.size(); ++i)
        ASSERT_EQ(delays.find(added[i]), i) << "after the index grew";
    EXPECT_EQ(before, (QHash<QString, qint64>{{"a", 10}})) << "the copy kept its entries";
    EXPECT_EQ(members, (QList<QString>{"a", "b"})) << "the member list it was built over";

    // A table built over no list at all must answer a search and accept a first insert.
    NodeDelays empty;
    EXPECT_EQ(empty.find("a"), std::nullopt);
    empty.insert("a", 1);
    EXPECT_EQ(empty.value("a"), 1);
    EXPECT_EQ(empty.value("b", -1), -1);
}
