/*
 * Builds the group list of the proxies screen from two replies: the groups, and the map of nodes
 * they refer to. Each group gets tables of its members' delays and types plus the node its
 * selection finally leads to, then smart groups not yet in the list are added. If GLOBAL has
 * members, their order sorts the result at the end. One resolver serves all groups, and the chain
 * walkers stop at a repeated name, so selections that form a loop still terminate.
 */
#include "dashboard/api/ProxyGroupAssembly.h"

#include "common/coreapi/GroupMembers.h"
#include "common/coreapi/StripQuotes.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace tarnwick::dashboard {

namespace {

using Chain = QVarLengthArray<QString, 8>;

// `name`, then each selection after it, until a node without one or a name met again.
// `cycled` tells whether it stopped at a repeat.
Chain selectionChain(const QString& name, const QMap<QString, ProxyNode>& nodes, bool& cycled) {
    // Up to eight names are held without a heap allocation, and a linear search is enough to find
    // a repeat in so short a list.
    Chain chain;
    QString current = name;
    cycled = false;
    for (;;) {
        // With A selecting B and B selecting A, the third step meets A again: the chain returned
        // is A, B and cycled is true.
        if (std::find(chain.cbegin(), chain.cend(), current) != chain.cend()) {
            cycled = true;
            return chain;
        }
        // Added before the lookup, so a name that has no node still becomes the last link of the
        // chain.
        chain.append(current);
        const auto it = nodes.constFind(current);
        if (it == nodes.cend() || !it->now || it->now->isEmpty())
            return chain;
        current = *it->now;
    }
}

using Members = api::GroupMembers<ProxyNode>;

// Says which of a member's two delays wins when both are known; the other one is the fallback.
enum class Preference { resolvedFirst, ownFirst };

// The members' delays and types, keyed by the names the group shows.
void memberTables(const QList<QString>& members, Members& resolver, Preference preference,
                  std::optional<QHash<QString, qint64>>& delays,
                  std::optional<QHash<QString, QString>>& types) {
    QHash<QString, qint64> d;
    QHash<QString, QString> ty;
    for (const QString& member : members) {
        const Members::Member& info = resolver.member(member);
        const std::optional<qint64> delay = preference == Preference::resolvedFirst
                                                ? (info.resolved ? info.resolved : info.own)
                                                : (info.own ? info.own : info.resolved);
        if (delay) {
            if (d.isEmpty())
                d.reserve(2 * members.size()); // a sparser table: fewer names compared per insert
            // Keyed by the cleaned name, so if two members clean to the same text the later one
            // replaces the earlier.
            d.insert(info.cleaned, *delay);
        }
        if (info.type) {
            if (ty.isEmpty())
                ty.reserve(2 * members.size());
            ty.insert(info.cleaned, *info.type);
        }
    }
    // An empty table is not handed over: the caller's optional stays as it was, which lets a group
    // without known delays be told from one with a table.
    if (!d.isEmpty())
        delays = std::move(d);
    if (!ty.isEmpty())
        types = std::move(ty);
}

} // namespace

std::optional<qint64> resolveNodeDelay(const QString& name, const QMap<QString, ProxyNode>& nodes,
                                       const QHash<QString, qint64>& delays) {
    bool cycled = false;
    const Chain chain = selectionChain(name, nodes, cycled);
    // The deepest name first; a cycle's repeated name gives nothing, so the walk back starts
    // at the last name before it.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
        // For the chain A, B, C with delays A 80 and B 120, C is tried first and has none, so B's
        // 120 is returned and A is not consulted.
        const auto found = delays.constFind(*it);
        if (found != delays.cend())
            return *found;
    }
    return std::nullopt;
}

QString resolveFinalNode(const QString& start, const QMap<QString, ProxyNode>& nodes) {
    QSet<QString> visited;
    QString current = start;
    for (;;) {
        // Returns the name at which the loop closes: from A, with A selecting B and B selecting A,
        // the result is A. A start that has no node, or no selection, is returned unchanged.
        if (visited.contains(current))
            return current;
        visited.insert(current);
        const auto it = nodes.constFind(current);
        if (it == nodes.cend() || !it->now || it->now->isEmpty())
            return current;
        current = *it->now;
    }
}

QList<ProxyGroup> assembleProxyGroups(const QList<ProxyGroupNode>& groups,
                                      const QMap<QString, ProxyNode>& nodes) {
    Members resolver(nodes, Members::Types::collect, Members::Resolution::every);
    QHash<QString, int> order; // stripped name → position in GLOBAL's members
    const auto global = nodes.constFind(QStringLiteral("GLOBAL"));
    // Without GLOBAL or its member list the order stays empty, and the sort at the end is skipped.
    if (global != nodes.cend() && global->all) {
        for (int i = 0; i < global->all->size(); ++i)
            order.insert(api::stripQuotes(global->all->at(i)), i); // a repeat keeps its last place
    }
    QList<ProxyGroup> result;
    result.reserve(groups.size());
    QSet<QString> names;
    for (const ProxyGroupNode& node : groups) {
        std::optional<QHash<QString, qint64>> delays;
        std::optional<QHash<QString, QString>> types;
        memberTables(node.all, resolver, Preference::resolvedFirst, delays, types);
        // An empty "fixed" is the core's "no pin": the selection is where the chain starts.
        const std::optional<QString> start = node.fixed && !node.fixed->isEmpty() ? node.fixed : node.now;
        std::optional<QString> finalNode;
        if (start) {
            const QString end = resolveFinalNode(*start, nodes);
            // Set only when the chain leads beyond the start. A group that selects a plain node
            // directly gets no final node, because the start already names it.
            if (end != *start)
                finalNode = end;
        }
        result.append(ProxyGroup(node, std::move(delays), std::move(types), std::move(finalNode)));
        // The constructor has stripped the quotes, so the set holds names in their displayed form.
        names.insert(result.constLast().name);
    }
    // These groups come from the node map, not the group list, so the fields are filled by hand.
    // Their member list is dereferenced directly, so a node listed here must have one. Delays
    // prefer the member's own value, and no final node is set.
    for (const ProxyNode* smart : resolver.smartNodes()) {
        const ProxyNode& node = *smart;
        if (names.contains(node.name))
            continue;
        ProxyGroup g;
        g.id = node.name;
        g.name = api::stripQuotes(node.name);
        g.type = node.type;
        if (node.now)
            g.now = api::stripQuotes(*node.now);
        g.all = api::stripQuotes(*node.all);
        g.hidden = node.hidden.value_or(false);
        g.icon = node.icon;
        memberTables(*node.all, resolver, Preference::ownFirst, g.nodeDelays, g.nodeTypes);
        if (node.fixed)
            g.fixed = api::stripQuotes(*node.fixed);
        result.append(std::move(g));
    }
    if (!order.isEmpty()) {
        // Keys looked up once per group; the groups move once, in their sorted order.
        std::vector<std::pair<int, qsizetype>> keys;
        keys.reserve(size_t(result.size()));
        // A group GLOBAL does not list gets the largest int and sorts behind the listed ones. With
        // GLOBAL holding B, A and the groups A, X, B, the keys are (1,0), (max,1), (0,2) and the
        // result is B, A, X.
        for (qsizetype i = 0; i < result.size(); ++i)
            keys.emplace_back(order.value(result.at(i).name, std::numeric_limits<int>::max()), i);
        // Only the position is compared, so stability is what keeps unlisted groups in the order
        // they had before.
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<ProxyGroup> sorted;
        sorted.reserve(result.size());
        // Each index occurs once in keys, so no group is read after it has been moved from.
        for (const auto& [key, i] : keys)
            sorted.append(std::move(result[i]));
        result = std::move(sorted);
    }
    return result;
}

QList<ProxyGroup> assembleProxyGroupsFromReplies(QByteArray groupsBody, QByteArray proxiesBody) {
    // The groups are decoded first, so when both replies are malformed it is their error that is
    // thrown.
    const ProxyGroupsResponse groups = ProxyGroupsResponse::fromJson(groupsBody);
    const ProxiesResponse proxies = ProxiesResponse::fromJson(proxiesBody);
    return assembleProxyGroups(groups.proxies, proxies.proxies);
}

} // namespace tarnwick::dashboard
