/*
 * Checks how assembleProxyGroups turns a list of groups and a table of nodes into the groups the
 * proxies page shows, using the kDashboardGroups rules. Small builders make the input, and the
 * tests that follow pin one rule at a time on hand-made cases. The last test compares whole
 * results with PlainShownAssembly, a slow model that writes the same rules out again, on 300
 * random replies. The table is keyed by raw names, which may still carry quotes, while shown names
 * are stripped, so several cases turn on which of the two is used. A change of rule has to be made
 * in the hand-made cases and in the model alike.
 */
#include "common/coreapi/ProxyGroupAssembly.h"

#include "common/coreapi/StripQuotes.h"
#include "tests/support/RandomGroupReplies.h"

#include <QSet>

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::api;

// The dashboard's proxies page: every group kept, delays through selections first, member
// types and final nodes.

namespace {

QList<ProxyGroup> assembleShown(const QList<ProxyGroupNode>& groups, const QMap<QString, ProxyNode>& nodes) {
    return assembleProxyGroups(groups, nodes, kDashboardGroups);
}

// With a delay, the history starts with a 999 entry, so code that reads the first entry instead of
// the last shows up as 999. Without a delay the history is present but empty, and the node then
// counts as having none.
ProxyNode leaf(const QString& name, std::optional<qint64> lastDelay = std::nullopt,
               QString type = "Shadowsocks") {
    ProxyNode n{name, type};
    if (lastDelay)
        n.history = QList<DelayHistory>{{"t0", 999}, {"t1", *lastDelay}};
    else
        n.history = QList<DelayHistory>{};
    return n;
}

// The history stays unset, so such a node has no delay of its own unless the test adds one.
ProxyNode group(const QString& name, QList<QString> all, std::optional<QString> now = std::nullopt,
                QString type = "Selector") {
    ProxyNode n{name, type};
    n.all = std::move(all);
    n.now = std::move(now);
    return n;
}

// A non-empty `fixed` outranks `now` when the final node is looked up.
ProxyGroupNode listed(const QString& name, QList<QString> all, std::optional<QString> now = std::nullopt,
                      std::optional<QString> fixed = std::nullopt) {
    ProxyGroupNode g{name, "Selector", std::move(now), std::move(all), false};
    g.fixed = std::move(fixed);
    return g;
}

// Keys are the raw names, quotes included. A repeated name keeps the last node, and iteration runs
// in key order, which decides the order of smart groups that the list doesn't hold.
QMap<QString, ProxyNode> mapOf(const QList<ProxyNode>& nodes) {
    QMap<QString, ProxyNode> map;
    for (const ProxyNode& n : nodes)
        map.insert(n.name, n);
    return map;
}

QStringList namesOf(const QList<ProxyGroup>& groups) {
    QStringList out;
    for (const ProxyGroup& g : groups)
        out.append(g.name);
    return out;
}

} // namespace

TEST(DashboardGroupAssembly, GlobalOrdersTheGroups) {
    // DIRECT is no group here but still takes up a position: C is at 0, A at 2, and B, which
    // GLOBAL doesn't name, goes last.
    const QList<ProxyGroupNode> groups = {listed("A", {}), listed("B", {}), listed("C", {})};
    EXPECT_EQ(namesOf(assembleShown(groups, mapOf({group("GLOBAL", {"C", "DIRECT", "A"})}))),
              (QStringList{"C", "A", "B"}));
    // For a name listed twice the later position counts: A moves from 0 to 2, behind B at 1, and C
    // follows as unlisted.
    EXPECT_EQ(namesOf(assembleShown(groups, mapOf({group("GLOBAL", {"A", "B", "A"})}))),
              (QStringList{"B", "A", "C"}));
    EXPECT_EQ(namesOf(assembleShown(groups, {})), (QStringList{"A", "B", "C"}));
    // Quoted group names keep their place: GLOBAL lists them as the core writes them.
    const QList<ProxyGroupNode> quoted = {listed("'A'", {}), listed("\"B\"", {})};
    EXPECT_EQ(namesOf(assembleShown(quoted, mapOf({group("GLOBAL", {"\"B\"", "'A'"})}))),
              (QStringList{"B", "A"}));
}

TEST(DashboardGroupAssembly, MemberDelaysFollowSelections) {
    // The subgroup's own delay of 300 differs from the 80 of the node it selects, so the result
    // tells which of the two was used.
    ProxyNode subgroup = group("subgroup", {"node-b"}, "node-b");
    subgroup.history = QList<DelayHistory>{{"t", 300}};
    const QMap<QString, ProxyNode> nodes =
        mapOf({leaf("node-a", 120), leaf("node-b", 80), subgroup, leaf("silent"), leaf("zero", 0),
               group("smart", {"node-a", "subgroup"}, std::nullopt, "Smart")});
    const QList<ProxyGroup> result =
        assembleShown({listed("A", {"node-a", "subgroup", "silent", "zero"})}, nodes);
    ASSERT_EQ(result.size(), 2);
    const ProxyGroup& a = result[0];
    // A listed group tries the selection first: subgroup leads to node-b and gets 80, not 300. A
    // delay of 0 is a value and is kept, while silent, whose history is empty, gets no entry.
    EXPECT_EQ(a.nodeDelays, (QHash<QString, qint64>{{"node-a", 120}, {"subgroup", 80}, {"zero", 0}}));
    // The type is the member's own, not that of the node its selection leads to, which would be
    // Shadowsocks.
    EXPECT_EQ(a.nodeTypes->value("subgroup"), "Selector");
    EXPECT_EQ(a.nodeTypes->value("silent"), "Shadowsocks");

    // The table's Smart group is added although the list doesn't hold it, after the listed group.
    const ProxyGroup& smart = result[1];
    EXPECT_EQ(smart.id, "smart");
    // A smart group taken from the table uses the opposite order: the member's own delay comes
    // first, so subgroup keeps 300.
    EXPECT_EQ(smart.nodeDelays, (QHash<QString, qint64>{{"node-a", 120}, {"subgroup", 300}}));
    EXPECT_EQ(smart.finalNode, std::nullopt);
}

TEST(DashboardGroupAssembly, QuotedMembersKeepTheirDelaysAndTypes) {
    // The table keeps the quotes, so members must be looked up by raw name and stripped only
    // afterwards. Looking up a stripped JP would find nothing.
    const QMap<QString, ProxyNode> nodes = mapOf({leaf("'HK 01'", 42), leaf("\"JP\"", 7, "Vmess")});
    const QList<ProxyGroup> result = assembleShown({listed("G", {"'HK 01'", "\"JP\""})}, nodes);
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].all, (QList<QString>{"HK 01", "JP"}));
    // Keyed as the group shows its members, so the screen finds them.
    EXPECT_EQ(result[0].nodeDelays, (QHash<QString, qint64>{{"HK 01", 42}, {"JP", 7}}));
    EXPECT_EQ(result[0].nodeTypes->value("JP"), "Vmess");
}

TEST(DashboardGroupAssembly, FinalNodes) {
    // B and C select each other and so form a cycle. The group named empty has a selection that is
    // present but blank, which is not the same as having none.
    const QMap<QString, ProxyNode> nodes = mapOf(
        {leaf("node-a"), leaf("node-b"), group("subgroup", {"node-b"}, "node-b"), group("X", {"B"}, "B"),
         group("B", {"C"}, "C"), group("C", {"B"}, "B"), group("empty", {}, "")});
    struct Case {
        const char* name;
        ProxyGroupNode node;
        std::optional<QString> finalNode;
    };
    // A final node is reported only if the walk ends somewhere other than where it began. From
    // node-a or ghost it stays put, and from B it goes to C and back to B, so all three give none.
    const Case cases[] = {
        {"plain node selected", listed("G", {"node-a"}, "node-a"), std::nullopt},
        {"subgroup selected", listed("G", {"subgroup"}, "subgroup"), QString("node-b")},
        {"pinned subgroup wins", listed("G", {"subgroup"}, "node-a", "subgroup"), QString("node-b")},
        {"empty pin means none", listed("G", {"subgroup"}, "subgroup", ""), QString("node-b")},
        {"cycle", listed("G", {"B"}, "B"), std::nullopt},
        {"unknown start", listed("G", {}, "ghost"), std::nullopt},
        {"no selection", listed("G", {}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assembleShown({c.node}, nodes).first().finalNode, c.finalNode);
    }
    // Called directly, the lookup returns the name at which it stops: B once the cycle closes, and
    // the group itself when its selection is blank.
    EXPECT_EQ(resolveFinalNode("B", nodes), "B");
    EXPECT_EQ(resolveFinalNode("empty", nodes), "empty");
}

TEST(DashboardGroupAssembly, SmartGroupsAndAbsentMaps) {
    // Member of any case "Smart", not listed, with members: added once, id unstripped.
    const QMap<QString, ProxyNode> nodes = mapOf(
        {group("'Smart One'", {"node-a", "node-b"}, "node-a", "Smart"), group("listed", {"x"}, "x", "smart"),
         group("bare", {}, std::nullopt, "SMART"), leaf("node-a"), leaf("node-b")});
    // This node has no member list at all and is left out, while bare has an empty list and is
    // still added.
    ProxyNode noMembers{"no-members", "smart"};
    QMap<QString, ProxyNode> withEmpty = nodes;
    withEmpty.insert("no-members", noMembers);
    const QList<ProxyGroup> result = assembleShown({listed("listed", {"x"})}, withEmpty);
    // The added groups follow the listed one in key order, where the leading quote of 'Smart One'
    // sorts before the b of bare.
    EXPECT_EQ(namesOf(result), (QStringList{"listed", "Smart One", "bare"}));
    const ProxyGroup& smart = result[1];
    EXPECT_EQ(smart.id, "'Smart One'");
    EXPECT_EQ(smart.now, "node-a");
    EXPECT_FALSE(smart.hidden);
    EXPECT_EQ(smart.nodeDelays, std::nullopt); // no member has a delay
    EXPECT_EQ(smart.finalNode, std::nullopt);
    // The only member, x, isn't in the table. With nothing to put in them, the maps stay unset
    // rather than empty.
    EXPECT_EQ(result[0].nodeDelays, std::nullopt);
    EXPECT_EQ(result[0].nodeTypes, std::nullopt);

    const QList<ProxyGroup> only = assembleShown({}, mapOf({group("s", {"a"}, std::nullopt, "Smart")}));
    EXPECT_EQ(namesOf(only), QStringList{"s"});
}

TEST(DashboardGroupAssembly, ASmartGroupTheListShowsIsListedOnce) {
    // The group list cleans the name; the table keeps its quotes.
    const QList<ProxyGroup> result = assembleShown(
        {listed("'S'", {"a"})}, mapOf({group("'S'", {"a"}, std::nullopt, "Smart"), leaf("a", 5)}));
    // The check for groups already listed has to compare stripped names, as the raw 'S' differs
    // from the shown S and would add the group again.
    EXPECT_EQ(namesOf(result), QStringList{"S"});
}

TEST(DashboardGroupAssembly, HiddenGroupsAndGlobalStay) {
    // Neither the hidden flag nor the name GLOBAL removes a group. The table is empty, so the
    // order is that of the list.
    ProxyGroupNode hidden = listed("H", {});
    hidden.hidden = true;
    const QList<ProxyGroup> result = assembleShown({hidden, listed("GLOBAL", {"H"})}, {});
    EXPECT_EQ(namesOf(result), (QStringList{"H", "GLOBAL"}));
    EXPECT_TRUE(result[0].hidden);
}

namespace {

// The assembly's rules written out plainly: every member resolved afresh with its own visited
// set, no memo, no shared lists.
struct PlainShownAssembly {
    // Only a reference is held, so the table must outlive this object.
    const QMap<QString, ProxyNode>& nodes;
    // Keyed by raw node name. A node without history has no entry, which keeps "no delay" apart
    // from a delay of 0.
    QHash<QString, qint64> delays;
    QHash<QString, QString> types;

    explicit PlainShownAssembly(const QMap<QString, ProxyNode>& n)
        : nodes(n) {
        for (const ProxyNode& node : n) {
            if (node.history && !node.history->isEmpty())
                delays.insert(node.name, node.history->constLast().delay);
            types.insert(node.name, node.type);
        }
    }

    std::optional<qint64> own(const QString& name) const {
        // The contains check is needed because value() returns 0 for a missing name, and 0 is also
        // a real delay.
        return delays.contains(name) ? std::optional<qint64>(delays.value(name)) : std::nullopt;
    }

    // Follows the selections down first and falls back to a node's own delay on the way up. If
    // subgroup (300) selects node-b (80) the answer is 80, and if node-b had no delay it would be
    // 300. The visited set is passed by value and a repeated name yields nothing, so a cycle ends
    // and the nodes on it are then asked for their own delays.
    std::optional<qint64> resolve(const QString& name, QSet<QString> visited) const {
        if (visited.contains(name))
            return std::nullopt;
        visited.insert(name);
        const auto it = nodes.constFind(name);
        if (it != nodes.cend() && it->now && !it->now->isEmpty()) {
            if (const auto d = resolve(*it->now, visited))
                return d;
        }
        return own(name);
    }

    // Unlike resolve, this always yields a name: the repeated one in a cycle, the group itself
    // when its selection is blank or unset, or a name the table doesn't know.
    QString finalNode(const QString& name, QSet<QString> visited) const {
        if (visited.contains(name))
            return name;
        visited.insert(name);
        const auto it = nodes.constFind(name);
        if (it != nodes.cend() && it->now)
            return it->now->isEmpty() ? name : finalNode(*it->now, visited);
        return name;
    }

    // Looks members up by raw name but stores them stripped, so of two members that strip to the
    // same name the later one wins. The outputs are written only when there is something to store.
    void tables(const QList<QString>& members, bool ownFirst, std::optional<NodeDelays>& d,
                std::optional<NodeTypes>& t) const {
        QHash<QString, qint64> dm;
        QHash<QString, QString> tm;
        for (const QString& m : members) {
            const std::optional<qint64> delay =
                ownFirst ? (own(m) ? own(m) : resolve(m, {})) : (resolve(m, {}) ? resolve(m, {}) : own(m));
            if (delay)
                dm.insert(api::stripQuotes(m), *delay);
            if (types.contains(m))
                tm.insert(api::stripQuotes(m), types.value(m));
        }
        if (!dm.isEmpty())
            d = dm;
        if (!tm.isEmpty())
            t = tm;
    }

    QList<ProxyGroup> run(const QList<ProxyGroupNode>& groups) const {
        QList<ProxyGroup> result;
        // Holds the names of the listed groups only. Two smart groups from the table that strip to
        // the same name would therefore both be added.
        QSet<QString> names;
        for (const ProxyGroupNode& node : groups) {
            ProxyGroup g = shownGroup(node);
            tables(node.all, false, g.nodeDelays, g.nodeTypes);
            // An empty pin counts as no pin. Start and end are compared as raw names, and only the
            // reported name is stripped.
            const std::optional<QString> start = node.fixed && !node.fixed->isEmpty() ? node.fixed : node.now;
            if (start && finalNode(*start, {}) != *start)
                g.finalNode = api::stripQuotes(finalNode(*start, {}));
            result.append(g);
            names.insert(g.name);
        }
        for (const ProxyNode& node : nodes) {
            // The type matches in any letter case. Only a missing member list rules a node out,
            // not an empty one.
            if (node.type.toLower() != QLatin1String("smart") ||
                names.contains(api::stripQuotes(node.name)) || !node.all)
                continue;
            ProxyGroup g;
            g.id = node.name;
            g.name = api::stripQuotes(node.name);
            g.type = node.type;
            if (node.now)
                g.now = api::stripQuotes(*node.now);
            for (const QString& m : *node.all)
                g.all.append(api::stripQuotes(m));
            g.hidden = node.hidden.value_or(false);
            g.icon = node.icon;
            // Own delays go first here, unlike for listed groups, and finalNode stays unset even
            // when the group has a selection.
            tables(*node.all, true, g.nodeDelays, g.nodeTypes);
            if (node.fixed)
                g.fixed = api::stripQuotes(*node.fixed);
            result.append(g);
        }
        // insert replaces an earlier position, which is why the later of two equal names counts.
        QHash<QString, int> order;
        if (const auto global = nodes.constFind(QStringLiteral("GLOBAL"));
            global != nodes.cend() && global->all) {
            for (int i = 0; i < global->all->size(); ++i)
                order.insert(api::stripQuotes(global->all->at(i)), i);
        }
        // Groups that GLOBAL doesn't name all share the largest int and so tie at the end. The
        // sort must be stable for them to keep the order in which they were added.
        std::stable_sort(result.begin(), result.end(), [&order](const ProxyGroup& a, const ProxyGroup& b) {
            return order.value(a.name, std::numeric_limits<int>::max()) <
                   order.value(b.name, std::numeric_limits<int>::max());
        });
        return result;
    }
};

} // namespace

TEST(DashboardGroupAssembly, MatchesThePlainRulesOnRandomReplies) {
    for (quint32 seed = 1; seed <= 300; ++seed) {
        const test::RandomGroupReplies<ProxyGroupNode, ProxyNode, DelayHistory> replies(seed);
        const QList<ProxyGroup> expected = PlainShownAssembly(replies.table).run(replies.groups);
        // Stops at the first mismatch and names its seed, so that single reply can be built again.
        ASSERT_EQ(assembleShown(replies.groups, replies.table), expected) << "seed " << seed;
    }
}
