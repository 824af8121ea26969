/*
 * Joins the core's group list with its proxy table into the list of groups to show. The listed
 * groups come first, with their members' delays and types resolved through the table; smart nodes
 * that the list did not show are appended, and the whole is then sorted by the member order of
 * GLOBAL. Names are looked up in the table as the core gives them and stripped of quotes only for
 * the result, so cleaning must not come before a lookup. Member lists already worked out are
 * reused through a cache keyed by the address of their items.
 */
#include "common/coreapi/ProxyGroupAssembly.h"

#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/GroupMembers.h"
#include "common/coreapi/StripQuotes.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace tarnwick::api {

namespace {

using Members = GroupMembers<ProxyNode>;

// Decides which delay is shown when a member has both its own and one resolved through its
// selection.
enum class Preference { ownFirst, selectionFirst };

// What one member list comes to; groups that list the same members in the same order share one
// list in the replies (the decoder hands such lists out shared), so it is worked out once and
// shared between them. A list's items and their count name it while the replies live.
struct ResolvedList {
    QList<QString> cleaned;
    std::optional<NodeDelays> nodeDelays;
    std::optional<NodeTypes> nodeTypes;
};
// Compares the address of the items, not their texts: equal lists in separate buffers are merely
// worked out twice. The preference belongs to the key because the same list can yield other delays
// under the other order.
struct ListKey {
    const QString* items = nullptr;
    qsizetype count = 0;
    Preference preference = Preference::ownFirst;

    bool operator==(const ListKey&) const = default;
    friend size_t qHash(const ListKey& key, size_t seed = 0) {
        return qHashMulti(seed, key.items, key.count, int(key.preference));
    }
};

// Serves a single run over one pair of replies. The cache holds bare addresses, so the lists
// passed in must stay alive and unchanged until run returns.
class Assembly {
public:
    Assembly(const QMap<QString, ProxyNode>& table, const GroupAssemblyOptions& options)
        : table_(table)
        , options_(options)
        , resolver_(table, options.memberTypes ? Members::Types::collect : Members::Types::skip,
                    options.selectionDelaysFirst ? Members::Resolution::every
                                                 : Members::Resolution::withoutOwnDelay) {}

    QList<ProxyGroup> run(const QList<ProxyGroupNode>& groups) {
        QList<ProxyGroup> result;
        result.reserve(groups.size());
        QSet<QString> listed;
        // The option applies to the listed groups only; smart groups added from the table prefer a
        // member's own delay whatever it says.
        const Preference listedPreference =
            options_.selectionDelaysFirst ? Preference::selectionFirst : Preference::ownFirst;
        for (const ProxyGroupNode& node : groups) {
            if (node.hidden && !options_.keepHidden)
                continue;
            ProxyGroup g = shownGroup(node);
            // Takes the node's own list rather than the cleaned g.all, because the resolver is
            // asked by uncleaned names and the cache goes by that list's buffer.
            resolveMembers(node.all, listedPreference, g);
            if (options_.finalNodes)
                g.finalNode = finalNodeOf(node.fixed, node.now);
            listed.insert(g.name);
            result.append(std::move(g));
        }
        for (const ProxyNode* smart : resolver_.smartNodes()) {
            const ProxyNode& node = *smart;
            if (node.hidden.value_or(false) && !options_.keepHidden)
                continue;
            // Compared cleaned, so a quoted name that the group list also shows is not listed twice.
            if (listed.contains(stripQuotes(node.name)))
                continue;
            result.append(smartGroup(node));
        }
        return inGlobalOrder(std::move(result));
    }

private:
    // The members cleaned, and their delays and types under the cleaned names; none when no
    // member has one.
    void resolveMembers(const QList<QString>& members, Preference preference, ProxyGroup& g) {
        const ListKey key{members.constData(), members.size(), preference};
        if (const auto found = known_.constFind(key); found != known_.constEnd()) {
            g.all = found->cleaned;
            g.nodeDelays = found->nodeDelays;
            g.nodeTypes = found->nodeTypes;
            return;
        }
        const QList<QString> cleaned = stripQuotes(members);
        // The builders are filled by index, so cleaned must keep the length and order of members.
        NodeDelays::Builder delays(cleaned);
        std::optional<NodeTypes::Builder> types;
        if (options_.memberTypes)
            types.emplace(cleaned);
        for (qsizetype i = 0; i < members.size(); ++i) {
            const Members::Member& m = resolver_.member(members[i]);
            // With own 80 and resolved 120, ownFirst shows 80 and selectionFirst 120. If only one
            // of them is there, it is used under either preference.
            const std::optional<qint64> delay = preference == Preference::ownFirst
                                                    ? (m.own ? m.own : m.resolved)
                                                    : (m.resolved ? m.resolved : m.own);
            if (delay)
                delays.set(i, *delay);
            if (types && m.type)
                types->set(i, m.typeKind);
        }
        g.all = cleaned;
        g.nodeDelays = std::move(delays).build();
        if (types)
            g.nodeTypes = std::move(*types).build(resolver_.typeKinds());
        // An empty list has no items whose address could identify it, and working it out again
        // costs next to nothing.
        if (!members.isEmpty())
            known_.insert(key, ResolvedList{g.all, g.nodeDelays, g.nodeTypes});
    }

    // The node must have a member list, as `all` is dereferenced without a test.
    ProxyGroup smartGroup(const ProxyNode& node) {
        ProxyGroup g;
        g.id = node.name; // as the table gives it
        g.name = stripQuotes(node.name);
        g.type = node.type;
        if (node.now)
            g.now = stripQuotes(*node.now);
        resolveMembers(*node.all, Preference::ownFirst, g);
        g.hidden = node.hidden.value_or(false);
        g.icon = node.icon;
        if (node.fixed)
            g.fixed = stripQuotes(*node.fixed);
        return g;
    }

    // An empty "fixed" is the core's "no pin": the selection is where the chain starts.
    std::optional<QString> finalNodeOf(const std::optional<QString>& fixed,
                                       const std::optional<QString>& now) const {
        const std::optional<QString>& start = fixed && !fixed->isEmpty() ? fixed : now;
        if (!start)
            return std::nullopt;
        // The chain is followed and compared with uncleaned names, which are the table's keys;
        // quotes go only from the name returned. A start that leads nowhere further gives nothing.
        const QString end = resolveFinalNode(*start, table_);
        if (end == *start)
            return std::nullopt;
        return stripQuotes(end);
    }

    QList<ProxyGroup> inGlobalOrder(QList<ProxyGroup> result) const {
        QHash<QString, qint64> order; // cleaned name → position among GLOBAL's members
        const auto global = table_.constFind(QStringLiteral("GLOBAL"));
        if (global != table_.constEnd() && global->all) {
            const QList<QString>& members = *global->all;
            order.reserve(members.size());
            for (qsizetype i = 0; i < members.size(); ++i)
                order.insert(stripQuotes(members.at(i)), i); // a name listed twice keeps its later position
        }
        // Without a GLOBAL member list the groups keep the order they came in.
        if (order.isEmpty())
            return result;
        // Keys looked up once per group; the groups move once, in their sorted order.
        std::vector<std::pair<qint64, qsizetype>> keys;
        keys.reserve(size_t(result.size()));
        // Groups that GLOBAL does not list get the largest key and go to the end, where the stable
        // sort keeps their order. With GLOBAL listing B, A and groups A, C, B, the keys are 1,
        // max, 0 and the result is B, A, C.
        for (qsizetype i = 0; i < result.size(); ++i)
            keys.emplace_back(order.value(result.at(i).name, std::numeric_limits<qint64>::max()), i);
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<ProxyGroup> sorted;
        sorted.reserve(result.size());
        // Every index occurs once in keys, so no group is moved from twice.
        for (const auto& [position, i] : keys)
            sorted.append(std::move(result[i]));
        return sorted;
    }

    const QMap<QString, ProxyNode>& table_;
    const GroupAssemblyOptions options_;
    Members resolver_;
    QHash<ListKey, ResolvedList> known_;
};

} // namespace

QList<ProxyGroup> assembleProxyGroups(const QList<ProxyGroupNode>& groups,
                                      const QMap<QString, ProxyNode>& table,
                                      const GroupAssemblyOptions& options) {
    return Assembly(table, options).run(groups);
}

QList<ProxyGroup> assembleProxyGroups(const ProxyGroupsResponse& groups, const ProxiesResponse& proxies,
                                      const GroupAssemblyOptions& options) {
    // A group list that is absent counts as empty, so smart nodes from the table can still be
    // shown.
    return assembleProxyGroups(groups.proxies.value_or(QList<ProxyGroupNode>()), proxies.proxies, options);
}

QList<ProxyGroup> assembleProxyGroupsFromReplies(const QByteArray& groupsBody, const QByteArray& proxiesBody,
                                                 const GroupAssemblyOptions& options) {
    fastjson::StringPool pool(fastjson::StringPool::Keys::copied);
    // Both decoded replies are named locals because the assembly refers to the table and to the
    // lists' buffers until it returns.
    const ProxyGroupsResponse groups = ProxyGroupsResponse::fromJson(groupsBody, pool);
    const ProxiesResponse proxies = ProxiesResponse::fromJson(proxiesBody, pool);
    return assembleProxyGroups(groups, proxies, options);
}

// Follows `now` from node to node until a name is not in the table or has no selection, and
// returns that name; an unknown start comes back as it is.
QString resolveFinalNode(const QString& start, const QMap<QString, ProxyNode>& table) {
    QSet<QString> visited;
    QString current = start;
    for (;;) {
        // Stops a loop of selections at the first name met again: A to B to A returns A, which
        // finalNodeOf, having started at A, reports as no final node.
        if (visited.contains(current))
            return current;
        visited.insert(current);
        const auto it = table.constFind(current);
        if (it == table.cend() || !it->now || it->now->isEmpty())
            return current;
        current = *it->now;
    }
}

} // namespace tarnwick::api
