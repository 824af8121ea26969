#include "menubar/api/ProxyGroupAssembly.h"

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

// What one member list comes to; groups that list the same members in the same order share one
// list in the replies (the decoder hands such lists out shared), so it is worked out once and
// shared between them. A list's items and their count name it while the replies live.
struct ResolvedList {
    QList<QString> cleaned;
    std::optional<NodeDelays> nodeDelays;
};
using ResolvedLists = QHash<std::pair<const QString*, qsizetype>, ResolvedList>;

// The group's members cleaned, and their delays (their own latest, else the one found through
// the selections they lead to) under the cleaned names; none when no member has one.
void resolveMembers(const QList<QString>& members, Members& resolver, QList<QString>& cleaned,
                    std::optional<NodeDelays>& nodeDelays, ResolvedLists& known) {
    const std::pair<const QString*, qsizetype> key{members.constData(), members.size()};
    if (const auto found = known.constFind(key); found != known.constEnd()) {
        cleaned = found->cleaned;
        nodeDelays = found->nodeDelays;
        return;
    }
    cleaned = stripQuotes(members);
    NodeDelays::Builder delays(cleaned);
    for (qsizetype i = 0; i < members.size(); ++i) {
        const Members::Member& m = resolver.member(members[i]);
        if (const std::optional<qint64> delay = m.own ? m.own : m.resolved)
            delays.set(i, *delay);
    }
    nodeDelays = std::move(delays).build();
    if (!members.isEmpty())
        known.insert(key, ResolvedList{cleaned, nodeDelays});
}

ProxyGroup smartGroup(const ProxyNode& node, Members& resolver, ResolvedLists& known) {
    ProxyGroup g;
    g.id = node.name; // as the table gives it
    g.name = stripQuotes(node.name);
    g.type = node.type;
    if (node.now)
        g.now = stripQuotes(*node.now);
    resolveMembers(*node.all, resolver, g.all, g.nodeDelays, known);
    g.hidden = false;
    g.icon = node.icon;
    if (node.fixed)
        g.fixed = stripQuotes(*node.fixed);
    return g;
}

// A group of the group list; members cleaned once per list rather than once per group.
ProxyGroup listedGroup(const ProxyGroupNode& node, Members& resolver, ResolvedLists& known) {
    ProxyGroup g;
    g.id = stripQuotes(node.name);
    g.name = g.id;
    g.type = node.type;
    if (node.now)
        g.now = stripQuotes(*node.now);
    resolveMembers(node.all, resolver, g.all, g.nodeDelays, known);
    g.hidden = node.hidden;
    g.icon = node.icon;
    if (node.fixed)
        g.fixed = stripQuotes(*node.fixed);
    return g;
}

} // namespace

QList<ProxyGroup> assembleProxyGroups(const ProxyGroupsResponse& groups, const ProxiesResponse& proxies) {
    const QMap<QString, ProxyNode>& table = proxies.proxies;
    Members resolver(table);
    ResolvedLists known;

    QList<ProxyGroup> result;
    QSet<QString> listed;
    if (groups.proxies) {
        result.reserve(groups.proxies->size());
        for (const ProxyGroupNode& node : *groups.proxies) {
            if (node.hidden)
                continue;
            result.append(listedGroup(node, resolver, known));
            listed.insert(result.constLast().name);
        }
    }

    for (const ProxyNode* smart : resolver.smartNodes()) {
        const ProxyNode& node = *smart;
        if (node.hidden.value_or(false))
            continue;
        // Compared cleaned, so a quoted name that the group list also shows is not listed twice.
        if (listed.contains(stripQuotes(node.name)))
            continue;
        result.append(smartGroup(node, resolver, known));
    }

    QHash<QString, qint64> order;
    const auto global = table.constFind(QStringLiteral("GLOBAL"));
    if (global != table.constEnd() && global->all) {
        const QList<QString>& members = *global->all;
        order.reserve(members.size());
        for (qsizetype i = 0; i < members.size(); ++i)
            order.insert(members.at(i), i); // a name listed twice keeps its later position
    }
    if (!order.isEmpty()) {
        std::vector<qint64> keys;
        keys.reserve(size_t(result.size()));
        for (const ProxyGroup& g : result)
            keys.push_back(order.value(g.name, std::numeric_limits<qint64>::max()));
        std::vector<qsizetype> index(size_t(result.size()));
        for (qsizetype i = 0; i < result.size(); ++i)
            index[size_t(i)] = i;
        std::stable_sort(index.begin(), index.end(),
                         [&keys](qsizetype a, qsizetype b) { return keys[size_t(a)] < keys[size_t(b)]; });
        QList<ProxyGroup> sorted;
        sorted.reserve(result.size());
        for (const qsizetype i : index)
            sorted.append(std::move(result[i]));
        result = std::move(sorted);
    }
    return result;
}

QList<Proxy> buildProxies(const ProxiesResponse& proxies) {
    const QMap<QString, ProxyNode>& table = proxies.proxies;
    QList<Proxy> result;
    result.reserve(table.size());
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        const ProxyNode& node = it.value();
        Proxy p{it.key(), node.name, node.type, node.now, std::nullopt};
        if (node.all) {
            QList<Proxy> children;
            children.reserve(node.all->size()); // kept as long as the list: no growth slack
            for (const QString& member : *node.all) {
                const auto child = table.constFind(member);
                if (child != table.constEnd())
                    children.append(Proxy{member, child->name, child->type, child->now, std::nullopt});
            }
            p.children = std::move(children);
        }
        result.append(std::move(p));
    }
    return result;
}

} // namespace tarnwick::api
