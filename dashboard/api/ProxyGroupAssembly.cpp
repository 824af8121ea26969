#include "dashboard/api/ProxyGroupAssembly.h"

#include "common/coreapi/StripQuotes.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace tarnwick::dashboard {

namespace {

using Chain = QVarLengthArray<QString, 8>;

// `name`, then each selection after it, until a node without one or a name met again.
// `cycled` tells whether it stopped at a repeat.
Chain selectionChain(const QString& name, const QMap<QString, ProxyNode>& nodes, bool& cycled) {
    Chain chain;
    QString current = name;
    cycled = false;
    for (;;) {
        if (std::find(chain.cbegin(), chain.cend(), current) != chain.cend()) {
            cycled = true;
            return chain;
        }
        chain.append(current);
        const auto it = nodes.constFind(current);
        if (it == nodes.cend() || !it->now || it->now->isEmpty())
            return chain;
        current = *it->now;
    }
}

// What the assembly needs of one member name, worked out once per name.
struct MemberInfo {
    QString shown;                  // without quotes
    std::optional<qint64> own;      // its own last delay
    std::optional<qint64> resolved; // resolveNodeDelay
    std::optional<QString> type;
};

struct Tables {
    QHash<QString, qint64> delays;                   // node name → last delay
    QHash<QString, QString> types;                   // node name → type
    QHash<QString, int> order;                       // stripped name → position in GLOBAL's members
    std::unordered_map<QString, MemberInfo> members; // nodes stay put: byAddress points into it
    // Equal texts of one reply share their data (the decoder pools them), so most member names
    // are found again by address and length, without hashing the text.
    QHash<std::pair<const QChar*, qsizetype>, const MemberInfo*> byAddress;
};

Tables buildTables(const QMap<QString, ProxyNode>& nodes, qsizetype memberships) {
    Tables t;
    t.members.reserve(nodes.size() + memberships / 4 + 16);
    t.byAddress.reserve(nodes.size() + memberships / 4 + 16);
    t.delays.reserve(nodes.size());
    t.types.reserve(nodes.size());
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        const ProxyNode& node = it.value();
        if (node.history && !node.history->isEmpty())
            t.delays.insert(node.name, node.history->constLast().delay);
        t.types.insert(node.name, node.type);
    }
    const auto global = nodes.constFind(QStringLiteral("GLOBAL"));
    if (global != nodes.cend() && global->all) {
        for (int i = 0; i < global->all->size(); ++i)
            t.order.insert(api::stripQuotes(global->all->at(i)), i); // a repeat keeps its last place
    }
    return t;
}

const MemberInfo& memberInfo(Tables& t, const QString& member, const QMap<QString, ProxyNode>& nodes) {
    const std::pair<const QChar*, qsizetype> address(member.constData(), member.size());
    if (const auto found = t.byAddress.constFind(address); found != t.byAddress.cend())
        return **found;
    auto it = t.members.find(member);
    if (it == t.members.end()) {
        MemberInfo info;
        info.shown = api::stripQuotes(member);
        if (const auto d = t.delays.constFind(member); d != t.delays.cend())
            info.own = *d;
        info.resolved = resolveNodeDelay(member, nodes, t.delays);
        if (const auto type = t.types.constFind(member); type != t.types.cend())
            info.type = *type;
        it = t.members.emplace(member, std::move(info)).first;
    }
    t.byAddress.insert(address, &it->second);
    return it->second;
}

enum class Preference { resolvedFirst, ownFirst };

// The members' delays and types, keyed by the names the group shows.
void memberTables(const QList<QString>& members, Tables& t, const QMap<QString, ProxyNode>& nodes,
                  Preference preference, std::optional<QHash<QString, qint64>>& delays,
                  std::optional<QHash<QString, QString>>& types) {
    QHash<QString, qint64> d;
    QHash<QString, QString> ty;
    d.reserve(members.size());
    ty.reserve(members.size());
    for (const QString& member : members) {
        const MemberInfo& info = memberInfo(t, member, nodes);
        const std::optional<qint64> delay = preference == Preference::resolvedFirst
                                                ? (info.resolved ? info.resolved : info.own)
                                                : (info.own ? info.own : info.resolved);
        if (delay)
            d.insert(info.shown, *delay);
        if (info.type)
            ty.insert(info.shown, *info.type);
    }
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
    qsizetype memberships = 0;
    for (const ProxyGroupNode& node : groups)
        memberships += node.all.size();
    Tables t = buildTables(nodes, memberships);
    QList<ProxyGroup> result;
    result.reserve(groups.size());
    QSet<QString> names;
    for (const ProxyGroupNode& node : groups) {
        std::optional<QHash<QString, qint64>> delays;
        std::optional<QHash<QString, QString>> types;
        memberTables(node.all, t, nodes, Preference::resolvedFirst, delays, types);
        // An empty "fixed" is the core's "no pin": the selection is where the chain starts.
        const std::optional<QString> start = node.fixed && !node.fixed->isEmpty() ? node.fixed : node.now;
        std::optional<QString> finalNode;
        if (start) {
            const QString end = resolveFinalNode(*start, nodes);
            if (end != *start)
                finalNode = end;
        }
        result.append(ProxyGroup(node, std::move(delays), std::move(types), std::move(finalNode)));
        names.insert(result.constLast().name);
    }
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        const ProxyNode& node = it.value();
        if (node.type.toLower() != QLatin1String("smart") || names.contains(node.name) || !node.all)
            continue;
        ProxyGroup g;
        g.id = node.name;
        g.name = api::stripQuotes(node.name);
        g.type = node.type;
        if (node.now)
            g.now = api::stripQuotes(*node.now);
        for (const QString& member : *node.all)
            g.all.append(api::stripQuotes(member));
        g.hidden = node.hidden.value_or(false);
        g.icon = node.icon;
        memberTables(*node.all, t, nodes, Preference::ownFirst, g.nodeDelays, g.nodeTypes);
        if (node.fixed)
            g.fixed = api::stripQuotes(*node.fixed);
        result.append(std::move(g));
    }
    if (!t.order.isEmpty()) {
        const auto key = [&t](const ProxyGroup& g) {
            return t.order.value(g.name, std::numeric_limits<int>::max());
        };
        std::stable_sort(result.begin(), result.end(),
                         [&key](const ProxyGroup& a, const ProxyGroup& b) { return key(a) < key(b); });
    }
    return result;
}

QList<ProxyGroup> assembleProxyGroupsFromReplies(QByteArray groupsBody, QByteArray proxiesBody) {
    const ProxyGroupsResponse groups = ProxyGroupsResponse::fromJson(groupsBody);
    const ProxiesResponse proxies = ProxiesResponse::fromJson(proxiesBody);
    return assembleProxyGroups(groups.proxies, proxies.proxies);
}

} // namespace tarnwick::dashboard
