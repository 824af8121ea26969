/*
 * Checks the records behind a shown group: how shownGroup() cleans a listed group's names, when
 * two groups are equal, which types select by themselves, and how NodeTypes is built and searched.
 * NodeTypes works like the delay table: its Builder is filled by position in a member list and the
 * result is searched by name. The difference is that set() takes an index into a list of type
 * names, which is handed over only in build().
 */
#include "common/coreapi/ProxyGroup.h"
#include "common/coreapi/GroupRecords.h"

#include <gtest/gtest.h>

using namespace tarnwick::api;

TEST(ProxyGroupRecord, AListedGroupLosesItsQuotes) {
    // Names can carry two layers of quotes, and both must go: '"HK"' becomes HK. A single ' has no
    // partner and the one in x'y is inside the name, so these two stay as they are.
    ProxyGroupNode node{"'Proxy'",       "Selector",      "'\"HK\"'", {"'a'", "\"b\"", "'\"c\"'", "'", "x'y"},
                        false,           QString("icon"), true,       QString("u"),
                        QString("\"b\"")};
    ProxyGroup g = shownGroup(node);
    EXPECT_EQ(g.id, "Proxy");
    EXPECT_EQ(g.name, "Proxy");
    EXPECT_EQ(g.now, "HK");
    EXPECT_EQ(g.all, (QList<QString>{"a", "b", "c", "'", "x'y"}));
    EXPECT_EQ(g.fixed, "b");
    EXPECT_EQ(g.icon, "icon");
    // The delay, type and final-node fields don't come from the listed record, so they must still
    // be unset here.
    EXPECT_FALSE(g.nodeDelays || g.nodeTypes || g.finalNode);

    g.nodeDelays = QHash<QString, qint64>{{"a", 10}, {"b", 20}};
    g.nodeTypes = QHash<QString, QString>{{"a", "Http"}};
    ProxyGroup other = g;
    EXPECT_EQ(other, g);
    EXPECT_EQ(qHash(other), qHash(g));
    // Built in another order over another member list: the same tables.
    other.nodeDelays = QHash<QString, qint64>{{"b", 20}, {"a", 10}};
    EXPECT_EQ(other, g);
    // Groups that compare equal must have equal hashes, so the hash can't depend on the order in
    // which a table was filled.
    EXPECT_EQ(qHash(other), qHash(g));
    other.nodeDelays = QHash<QString, qint64>{{"a", 11}, {"b", 20}};
    EXPECT_NE(other, g);
    other = g;
    other.nodeTypes = QHash<QString, QString>{{"a", "Vmess"}};
    EXPECT_NE(other, g);
}

TEST(ProxyGroupRecord, AutoSelectTypes) {
    // Both spellings of a type must be known, "URLTest" as well as "url-test".
    for (const char* type : {"URLTest", "Fallback", "Smart", "url-test", "smart"})
        EXPECT_TRUE(shownGroup(ProxyGroupNode{"g", type}).isAutoSelect()) << type;
    for (const char* type : {"Selector", "LoadBalance", "Relay"})
        EXPECT_FALSE(shownGroup(ProxyGroupNode{"g", type}).isAutoSelect()) << type;
}

TEST(NodeTypes, BuiltOverAMemberListFindsEachTypedMemberAndNoOther) {
    const QList<QString> members{"a", "b", "c", "a"};
    NodeTypes::Builder builder(members);
    // The second number is an index into the list given to build(): "a" first gets 0, Http, then
    // 2, Trojan, through its second position. "b" is left unset and must not be found.
    builder.set(0, 0);
    builder.set(2, 1);
    builder.set(3, 2); // "a" again: the last type given wins
    const std::optional<NodeTypes> types = std::move(builder).build({"Http", "Vmess", "Trojan"});
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(types->size(), 2);
    EXPECT_EQ(types->value("a"), "Trojan");
    EXPECT_EQ(types->value("c"), "Vmess");
    // find() gives a pointer, null both for a member without a type and for a name outside the
    // list. value() returns the given default instead.
    EXPECT_EQ(types->find("b"), nullptr);
    EXPECT_EQ(types->find("missing"), nullptr);
    EXPECT_EQ(types->value("missing", "none"), "none");
    EXPECT_EQ(types->toHash(), (QHash<QString, QString>{{"a", "Trojan"}, {"c", "Vmess"}}));
    EXPECT_EQ(*types, (NodeTypes(QHash<QString, QString>{{"c", "Vmess"}, {"a", "Trojan"}})));
    EXPECT_NE(*types, (NodeTypes(QHash<QString, QString>{{"c", "Vmess"}, {"a", "Http"}})));
    EXPECT_NE(*types, (NodeTypes(QHash<QString, QString>{{"c", "Vmess"}})));

    // Nothing is set on this builder, so a list of type names alone must not produce a table.
    NodeTypes::Builder none(members);
    EXPECT_FALSE(std::move(none).build({"Http"}).has_value()) << "no member with a type: none, not empty";
    EXPECT_EQ(NodeTypes().find("a"), nullptr);
    EXPECT_EQ(NodeTypes(), NodeTypes(QHash<QString, QString>{}));
}
