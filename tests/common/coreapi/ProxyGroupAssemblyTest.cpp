/*
 * Checks how the core's group list and proxy table are put together into the groups shown: which
 * appear, in what order, with which cleaned names and which member delays. Most tests feed small
 * JSON replies through assemble() and compare the fields that matter. The long chains and loops
 * are built straight from records, as is the last test, which compares the assembly with
 * PlainAssembly, a slow and direct statement of the same rules, on random replies. Throughout,
 * names are looked up in the table as the core writes them and lose their quotes only in what is
 * shown.
 */
#include "common/coreapi/ProxyGroupAssembly.h"

#include "common/coreapi/StripQuotes.h"
#include "tests/support/RandomGroupReplies.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::api;

namespace {

// Replies written as the core writes them, with only the keys that matter here.
QList<ProxyGroup> assemble(const char* group, const char* proxies) {
    return assembleProxyGroups(ProxyGroupsResponse::fromJson(group), ProxiesResponse::fromJson(proxies));
}

QStringList groupNames(const QList<ProxyGroup>& groups) {
    QStringList out;
    for (const ProxyGroup& g : groups)
        out.append(g.name);
    return out;
}

// Returns the first group with this name, or null if there is none. The pointer leads into the
// caller's list, so that list must outlive it and stay unchanged.
const ProxyGroup* find(const QList<ProxyGroup>& groups, const QString& name) {
    for (const ProxyGroup& g : groups) {
        if (g.name == name)
            return &g;
    }
    return nullptr;
}

} // namespace

TEST(ProxyGroupAssemblyTest, OrderAndVisibility) {
    struct Case {
        const char* name;
        const char* group;
        const char* proxies;
        QStringList expected;
    };
    // A table without GLOBAL gives no order, so the groups must stay as the reply lists them.
    const char* noProxies = R"({"proxies":{}})";
    // Groups that GLOBAL doesn't list go to the end: D after C, A and B, and GLOBAL itself after
    // its own members. With "A","B","A" the later place counts, so A is at 2, B at 1, and B comes
    // first. Of the smart candidates, H is hidden, N has no member list and U has another type,
    // which leaves S.
    const Case cases[] = {
        {"hidden groups are left out; no GLOBAL keeps reply order",
         R"({"proxies":[{"name":"A","type":"Selector","all":[],"hidden":true},
                        {"name":"B","type":"Selector","all":[],"hidden":false}]})",
         noProxies,
         {"B"}},
        {"sorted by GLOBAL's members",
         R"({"proxies":[{"name":"A","type":"Selector","all":[],"hidden":false},
                        {"name":"B","type":"Selector","all":[],"hidden":false},
                        {"name":"C","type":"Selector","all":[],"hidden":false},
                        {"name":"D","type":"Selector","all":[],"hidden":false}]})",
         R"({"proxies":{"GLOBAL":{"name":"GLOBAL","type":"Selector","all":["C","A","B"]}}})",
         {"C", "A", "B", "D"}},
        {"GLOBAL itself follows the groups it lists",
         R"({"proxies":[{"name":"GLOBAL","type":"Selector","all":["B","A"],"hidden":false},
                        {"name":"A","type":"Selector","all":[],"hidden":false},
                        {"name":"B","type":"Selector","all":[],"hidden":false}]})",
         R"({"proxies":{"GLOBAL":{"name":"GLOBAL","type":"Selector","all":["B","A"]}}})",
         {"B", "A", "GLOBAL"}},
        {"a name listed twice keeps its later position",
         R"({"proxies":[{"name":"A","type":"Selector","all":[],"hidden":false},
                        {"name":"B","type":"Selector","all":[],"hidden":false}]})",
         R"({"proxies":{"GLOBAL":{"name":"GLOBAL","type":"Selector","all":["A","B","A"]}}})",
         {"B", "A"}},
        {"a smart group only the proxy table names is added after the listed ones",
         R"({"proxies":[{"name":"A","type":"Selector","all":[],"hidden":false}]})",
         R"({"proxies":{"S":{"name":"S","type":"SMART","all":["x"]},
                        "H":{"name":"H","type":"Smart","all":["x"],"hidden":true},
                        "N":{"name":"N","type":"smart"},
                        "U":{"name":"U","type":"URLTest","all":["x"]}}})",
         {"A", "S"}},
        {"quoted group names keep their place: GLOBAL lists them as the core writes them",
         R"({"proxies":[{"name":"'A'","type":"Selector","all":[],"hidden":false},
                        {"name":"\"B\"","type":"Selector","all":[],"hidden":false}]})",
         R"({"proxies":{"GLOBAL":{"name":"GLOBAL","type":"Selector","all":["\"B\"","'A'"]}}})",
         {"B", "A"}},
        {"a smart group the group list shows is listed once",
         R"({"proxies":[{"name":"'S'","type":"Smart","all":[],"hidden":false}]})",
         R"({"proxies":{"'S'":{"name":"'S'","type":"Smart","all":["x"]}}})",
         {"S"}},
        {"a group list that is null while the core starts", R"({"proxies":null})", noProxies, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(groupNames(assemble(c.group, c.proxies)), c.expected);
    }
}

TEST(ProxyGroupAssemblyTest, MemberDelays) {
    // The members of "Proxy" cover the ways to a delay: its own, one through a selection, none at
    // all, a quoted name and a loop. "Gone" isn't in the table, and "Empty" has nothing but
    // "Gone".
    const char* group = R"({"proxies":[
        {"name":"Proxy","type":"Selector","now":"Auto","all":["HK1","Auto","Gone","\"Quoted\"","Loop1","Outer"],"hidden":false},
        {"name":"Auto","type":"URLTest","now":"HK1","all":["HK1","JP1"],"hidden":false},
        {"name":"Sub","type":"Selector","now":"HK2","all":["HK2"],"hidden":false},
        {"name":"Outer","type":"Selector","now":"Sub","all":["Sub","Empty"],"hidden":false},
        {"name":"Empty","type":"Selector","all":["Gone"],"hidden":false}]})";
    // HK1 has three entries, of which the last, 120, is neither the lowest nor the highest, so
    // taking the wrong one would show. HK2's history is there but empty, which must count as no
    // delay.
    const char* proxies = R"({"proxies":{
        "HK1":{"name":"HK1","type":"Shadowsocks","history":[{"time":"t","delay":80},{"time":"t","delay":300},{"time":"t","delay":120}]},
        "JP1":{"name":"JP1","type":"Shadowsocks","history":[{"time":"t","delay":0}]},
        "HK2":{"name":"HK2","type":"Shadowsocks","history":[]},
        "Auto":{"name":"Auto","type":"URLTest","now":"HK1","all":["HK1","JP1"],"history":[]},
        "Sub":{"name":"Sub","type":"Selector","now":"HK2","all":["HK2"],"history":[{"time":"t","delay":55}]},
        "Outer":{"name":"Outer","type":"Selector","now":"Sub","all":["Sub","Empty"]},
        "\"Quoted\"":{"name":"\"Quoted\"","type":"Vmess","history":[{"time":"t","delay":99}]},
        "Loop1":{"name":"Loop1","type":"Selector","now":"Loop2","all":["Loop2"]},
        "Loop2":{"name":"Loop2","type":"Selector","now":"Loop1","all":["Loop1"]}}})";
    const QList<ProxyGroup> groups = assemble(group, proxies);

    const ProxyGroup* proxy = find(groups, "Proxy");
    ASSERT_NE(proxy, nullptr);
    // The last history entry counts; a selection leads to its node's delay (Outer -> Sub -> HK2:
    // HK2 has none, so Sub's); a member the table lacks and a loop of selections have none; a
    // quoted member is keyed as `all` shows it.
    const QHash<QString, qint64> expected{{"HK1", 120}, {"Auto", 120}, {"Quoted", 99}, {"Outer", 55}};
    EXPECT_EQ(proxy->nodeDelays, expected);
    EXPECT_EQ(proxy->all, (QList<QString>{"HK1", "Auto", "Gone", "Quoted", "Loop1", "Outer"}));

    const ProxyGroup* autoGroup = find(groups, "Auto");
    ASSERT_NE(autoGroup, nullptr);
    // Auto's members are plain nodes with delays of their own. JP1's 0 must be kept, as testing
    // the number for truth would lose it.
    EXPECT_EQ(autoGroup->nodeDelays, (QHash<QString, qint64>{{"HK1", 120}, {"JP1", 0}}))
        << "0 is a delay too";

    // Outer selects Sub, Sub selects HK2: HK2 has no delay, so Sub's own delay is used.
    const ProxyGroup* outer = find(groups, "Outer");
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->nodeDelays, (QHash<QString, qint64>{{"Sub", 55}}));

    const ProxyGroup* empty = find(groups, "Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->nodeDelays.has_value()) << "no member with a delay: none, not empty";
}

// A broken core could report selections that go round in a loop: a walk from each name goes once
// round from itself, so names on one loop can find different delays.
TEST(ProxyGroupAssemblyTest, SelectionLoops) {
    const QList<ProxyGroup> groups =
        assemble(R"({"proxies":[{"name":"G","type":"Selector","all":["A","B","C","D","E"],"hidden":false}]})",
                 R"({"proxies":{
        "A":{"name":"A","type":"Selector","now":"B","all":["B"]},
        "B":{"name":"B","type":"Selector","now":"C","all":["C"],"history":[{"time":"t","delay":10}]},
        "C":{"name":"C","type":"Selector","now":"D","all":["D"]},
        "D":{"name":"D","type":"Selector","now":"A","all":["A"],"history":[{"time":"t","delay":20}]},
        "E":{"name":"E","type":"Selector","now":"C","all":["C"]}}})");
    // B and D have delays of their own, 10 and 20, and show them without a walk. The others take
    // the delay of the last name on their walk that has one.
    ASSERT_EQ(groups.size(), 1);
    // A: A B C D -> D. C: C D A B -> B. E leads into the loop at C: E C D A B -> B.
    EXPECT_EQ(groups[0].nodeDelays,
              (QHash<QString, qint64>{{"A", 20}, {"B", 10}, {"C", 10}, {"D", 20}, {"E", 10}}));
}

// Each name is settled once, so deep nesting and long loops stay linear.
TEST(ProxyGroupAssemblyTest, LongSelectionChainsAndLoops) {
    // Long enough that a walk made afresh for each name would take hundreds of millions of steps.
    constexpr int kLength = 30000;
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "chain");
        ProxiesResponse table;
        ProxyGroupNode all{"All", "Selector", std::nullopt, {}, false};
        for (int i = 0; i < kLength; ++i) {
            const QString name = "G" + QString::number(i);
            ProxyNode node{name, "Selector"};
            // In the chain the last name selects nothing. In the loop the remainder brings it back
            // to the start: (29999 + 1) % 30000 is 0, so G29999 selects G0.
            if (i + 1 < kLength || loop)
                node.now = "G" + QString::number((i + 1) % kLength);
            // The one delay in the table, so G0 has to go through 29999 selections to find it.
            if (i == kLength - 1)
                node.history = QList<DelayHistory>{{"t", 42}};
            table.proxies.insert(name, node);
            all.all.append(name);
        }
        const QList<ProxyGroup> groups =
            assembleProxyGroups(ProxyGroupsResponse{QList<ProxyGroupNode>{all}}, table);
        ASSERT_EQ(groups.size(), 1);
        ASSERT_TRUE(groups[0].nodeDelays.has_value());
        EXPECT_EQ(groups[0].nodeDelays->size(), kLength);
        EXPECT_EQ(groups[0].nodeDelays->value("G0"), 42);
        // In the loop, the walk from G12345 passes G29999 and goes on round to G12344. Nothing
        // after G29999 has a delay, so the answer is still 42.
        EXPECT_EQ(groups[0].nodeDelays->value("G12345"), 42);
    }
}

TEST(ProxyGroupAssemblyTest, ListedGroupFields) {
    // The member is written 'hk' with its quotes in both replies, and that raw form is what links
    // the two. "jp" has no entry in the table and so gets no delay.
    const QList<ProxyGroup> groups = assemble(
        R"({"proxies":[{"name":"'Proxy'","type":"Selector","now":"\"hk\"","all":["'hk'","jp"],"hidden":false,
            "icon":"'icon'","alive":true,"testUrl":"http://x","fixed":"'jp'"},
            {"name":"Bare","type":"Relay","all":[],"hidden":false}]})",
        R"({"proxies":{"'hk'":{"name":"'hk'","type":"Http","history":[{"time":"t","delay":120}]}}})");
    // Stops the test here on a wrong count, as both groups are taken by index below.
    ASSERT_EQ(groups.size(), 2);
    const ProxyGroup& g = groups[0];
    EXPECT_EQ(g.id, "Proxy") << "a listed group's id is its cleaned name";
    EXPECT_EQ(g.name, "Proxy");
    EXPECT_EQ(g.type, "Selector");
    EXPECT_EQ(g.now, QString("hk"));
    EXPECT_EQ(g.all, (QList<QString>{"hk", "jp"}));
    EXPECT_FALSE(g.hidden);
    EXPECT_EQ(g.icon, QString("'icon'")) << "an icon address keeps its quotes";
    EXPECT_EQ(g.fixed, QString("jp"));
    EXPECT_EQ(g.nodeDelays, (QHash<QString, qint64>{{"hk", 120}})) << "delays under the names `all` shows";

    // Keys the reply leaves out must stay unset rather than turn into empty strings.
    const ProxyGroup& bare = groups[1];
    EXPECT_EQ(bare.name, "Bare");
    EXPECT_FALSE(bare.now.has_value());
    EXPECT_FALSE(bare.fixed.has_value());
    EXPECT_FALSE(bare.icon.has_value());
    EXPECT_FALSE(bare.nodeDelays.has_value());
}

TEST(ProxyGroupAssemblyTest, SmartGroupFields) {
    // The group list is empty, so the group can come only from the proxy table. 'a' is a plain
    // node there and must not become a group.
    const QList<ProxyGroup> groups = assemble(R"({"proxies":[]})", R"({"proxies":{
        "'S'":{"name":"'S'","type":"Smart","now":"'a'","all":["'a'","b"],"icon":"'i'","fixed":"\"b\"","hidden":false},
        "'a'":{"name":"'a'","type":"Http","history":[{"time":"t","delay":7}]}}})");
    ASSERT_EQ(groups.size(), 1);
    const ProxyGroup& s = groups.first();
    EXPECT_EQ(s.id, "'S'") << "a smart group's id is its name as the table gives it";
    EXPECT_EQ(s.name, "S");
    EXPECT_EQ(s.type, "Smart");
    EXPECT_EQ(s.now, QString("a"));
    EXPECT_EQ(s.all, (QList<QString>{"a", "b"}));
    EXPECT_FALSE(s.hidden);
    EXPECT_EQ(s.icon, QString("'i'"));
    EXPECT_EQ(s.fixed, QString("b"));
    EXPECT_EQ(s.nodeDelays, (QHash<QString, qint64>{{"a", 7}}));
}

namespace {

// The assembly's rules written out plainly: every member resolved afresh with its own visited
// set, no memo, no shared lists.
struct PlainAssembly {
    // Held by reference: the table must live as long as this object.
    const QMap<QString, ProxyNode>& table;
    // Latest delay by the name inside the node, not by its key in the table. Nodes without history
    // have no entry, which keeps "no delay" apart from 0.
    QHash<QString, qint64> latest;

    explicit PlainAssembly(const QMap<QString, ProxyNode>& t)
        : table(t) {
        for (const ProxyNode& node : t) {
            if (node.history && !node.history->isEmpty())
                latest.insert(node.name, node.history->constLast().delay);
        }
    }

    // Follows the selection first and falls back on the name's own delay if that finds nothing, so
    // the deepest delay wins. visited is passed by value, so a call's additions don't reach its
    // caller. Coming back to a visited name gives none, which ends a loop and lets the names
    // before it fall back in turn.
    std::optional<qint64> resolve(const QString& name, QSet<QString> visited) const {
        if (visited.contains(name))
            return std::nullopt;
        visited.insert(name);
        const auto entry = table.constFind(name);
        // A name missing from the table, or one whose selection is missing or empty, goes straight
        // to its own delay.
        if (entry != table.cend() && entry->now && !entry->now->isEmpty()) {
            if (const auto d = resolve(*entry->now, visited))
                return d;
        }
        return latest.contains(name) ? std::optional<qint64>(latest.value(name)) : std::nullopt;
    }

    std::optional<QHash<QString, qint64>> delays(const QList<QString>& members) const {
        QHash<QString, qint64> out;
        for (const QString& m : members) {
            // For the member itself the order is the reverse of that in resolve(): its own delay
            // comes before its selection's. In SelectionLoops, B shows its own 10, although the
            // walk through C would reach D's 20.
            const std::optional<qint64> d =
                latest.contains(m) ? std::optional<qint64>(latest.value(m)) : resolve(m, {});
            // Keyed by the cleaned name, while the search used the raw one. If two members clean
            // to the same name, the later delay replaces the earlier.
            if (d)
                out.insert(stripQuotes(m), *d);
        }
        // No delay among the members gives no table at all, and the comparison of groups tells
        // that from an empty one.
        return out.isEmpty() ? std::nullopt : std::optional(out);
    }

    // Works in three steps: the visible groups of the list, then smart groups found only in the
    // table, then a sort by GLOBAL's members. The order matters, as the second step needs the
    // names from the first and the sort keeps this sequence for ties.
    QList<ProxyGroup> run(const QList<ProxyGroupNode>& groups) const {
        QList<ProxyGroup> result;
        QSet<QString> listed;
        for (const ProxyGroupNode& node : groups) {
            // A hidden group is skipped before its name goes into listed, so a smart group of that
            // name which the table doesn't hide can still be added below.
            if (node.hidden)
                continue;
            ProxyGroup g;
            g.id = stripQuotes(node.name);
            g.name = g.id;
            g.type = node.type;
            if (node.now)
                g.now = stripQuotes(*node.now);
            for (const QString& m : node.all)
                g.all.append(stripQuotes(m));
            g.hidden = node.hidden;
            g.icon = node.icon;
            g.nodeDelays = delays(node.all);
            if (node.fixed)
                g.fixed = stripQuotes(*node.fixed);
            result.append(g);
            listed.insert(g.name);
        }
        // A QMap is walked in key order, so the smart groups are added in that order.
        for (const ProxyNode& node : table) {
            // The type is compared without regard to case. A missing hidden flag counts as shown,
            // and a missing member list rules the node out, though an empty one doesn't. The name
            // is cleaned before the check, because listed holds cleaned names.
            if (node.type.toLower() != QLatin1String("smart") || !node.all || node.hidden.value_or(false) ||
                listed.contains(stripQuotes(node.name)))
                continue;
            ProxyGroup g;
            // Unlike a listed group, a smart one keeps its quotes in the id: 'S' has the id 'S'
            // and the name S.
            g.id = node.name;
            g.name = stripQuotes(node.name);
            g.type = node.type;
            if (node.now)
                g.now = stripQuotes(*node.now);
            for (const QString& m : *node.all)
                g.all.append(stripQuotes(m));
            g.icon = node.icon;
            g.nodeDelays = delays(*node.all);
            if (node.fixed)
                g.fixed = stripQuotes(*node.fixed);
            result.append(g);
        }
        QHash<QString, qint64> order;
        if (const auto global = table.constFind(QStringLiteral("GLOBAL"));
            global != table.cend() && global->all) {
            // insert() replaces, so a name listed twice ends up with its later index. Cleaning the
            // names here makes them match the cleaned g.name in the sort.
            for (qsizetype i = 0; i < global->all->size(); ++i)
                order.insert(stripQuotes(global->all->at(i)), i);
        }
        // Names without a place get the highest value and so go last. The sort must be stable for
        // these to keep their sequence, and without GLOBAL that holds for the whole list.
        std::stable_sort(result.begin(), result.end(), [&order](const ProxyGroup& a, const ProxyGroup& b) {
            return order.value(a.name, std::numeric_limits<qint64>::max()) <
                   order.value(b.name, std::numeric_limits<qint64>::max());
        });
        return result;
    }
};

} // namespace

TEST(ProxyGroupAssemblyTest, MatchesThePlainRulesOnRandomReplies) {
    for (quint32 seed = 1; seed <= 300; ++seed) {
        // The replies depend on the seed, and both sides are given the same ones. The seed in the
        // failure message is what to run again.
        const test::RandomGroupReplies<ProxyGroupNode, ProxyNode, DelayHistory> replies(seed);
        ProxyGroupsResponse groups;
        groups.proxies = replies.groups;
        ProxiesResponse proxies;
        proxies.proxies = replies.table;
        // The temporary PlainAssembly refers to replies.table, which outlives this statement.
        const QList<ProxyGroup> expected = PlainAssembly(replies.table).run(replies.groups);
        ASSERT_EQ(assembleProxyGroups(groups, proxies), expected) << "seed " << seed;
    }
}
