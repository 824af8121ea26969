#include "menubar/api/ProxyGroupAssembly.h"

#include "menubar/api/StripQuotes.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace tarnwick::api {

namespace {

using Delay = std::optional<qint64>;

class DelayResolver {
public:
    explicit DelayResolver(const QMap<QString, ProxyNode>& table)
        : table_(table) {
        // Keyed by each entry's own name; with two entries of one name the later walked wins.
        for (const ProxyNode& node : table) {
            if (node.history && !node.history->isEmpty())
                latest_.insert(node.name, node.history->constLast().delay);
        }
    }

    // A member's delay (its own latest, else the one found through the selections it leads to)
    // and its cleaned name, worked out once per name.
    struct Member {
        QString cleaned;
        Delay delay;
    };

    const Member& member(const QString& name) {
        auto cached = memo_.constFind(name);
        if (cached == memo_.constEnd()) {
            const auto own = latest_.constFind(name);
            const Delay delay = own != latest_.constEnd() ? Delay(*own) : resolve(name);
            cached = memo_.insert(name, Member{stripQuotes(name), delay});
        }
        return *cached;
    }

    // The members' delays under their cleaned names; none when no member has one.
    std::optional<QHash<QString, qint64>> delaysOf(const QList<QString>& members) {
        QHash<QString, qint64> delays;
        for (const QString& name : members) {
            const Member& m = member(name);
            if (m.delay) {
                if (delays.isEmpty())
                    delays.reserve(members.size());
                delays.insert(m.cleaned, *m.delay);
            }
        }
        if (delays.isEmpty())
            return std::nullopt;
        return delays;
    }

private:
    Delay latestOf(const QString& name) const {
        const auto found = latest_.constFind(name);
        return found != latest_.constEnd() ? Delay(*found) : std::nullopt;
    }

    // Follows `now` from group to group until a name repeats, a name has no selection or the
    // table lacks it; the delay is that of the furthest node on the way that has one. Every
    // name met on the way is settled at once, so the whole table costs one pass however the
    // selections nest (a core that reports a loop of thousands of groups included).
    Delay resolve(const QString& start) {
        chain_.clear();
        position_.clear();
        QString name = start;
        Delay tail;            // the result of the rest of the walk, where it is known
        qsizetype loopAt = -1; // where the walk met a name for the second time
        for (;;) {
            if (const auto known = resolved_.constFind(name); known != resolved_.constEnd()) {
                tail = *known;
                break;
            }
            if (const auto seen = position_.constFind(name); seen != position_.constEnd()) {
                loopAt = *seen;
                break;
            }
            position_.insert(name, qsizetype(chain_.size()));
            chain_.push_back(name);
            const auto entry = table_.constFind(name);
            if (entry == table_.constEnd() || !entry->now || entry->now->isEmpty())
                break;
            name = *entry->now;
        }
        qsizetype end = qsizetype(chain_.size());
        if (loopAt >= 0) {
            // A walk from a name on the loop goes once round from itself, so its delay is that of
            // the last delayed name before it on the loop, else the last one on the whole loop.
            Delay lastOnLoop;
            for (qsizetype i = loopAt; i < end; ++i) {
                if (const Delay d = latestOf(chain_[size_t(i)]))
                    lastOnLoop = d;
            }
            Delay lastBefore;
            for (qsizetype i = loopAt; i < end; ++i) {
                resolved_.insert(chain_[size_t(i)], lastBefore ? lastBefore : lastOnLoop);
                if (const Delay d = latestOf(chain_[size_t(i)]))
                    lastBefore = d;
            }
            tail = lastOnLoop; // what the names leading into the loop find at its entry
            end = loopAt;
        }
        // The names before: each takes what the rest of the walk finds, else its own delay.
        Delay result = tail;
        for (qsizetype i = end - 1; i >= 0; --i) {
            if (!result)
                result = latestOf(chain_[size_t(i)]);
            resolved_.insert(chain_[size_t(i)], result);
        }
        return resolved_.value(start);
    }

    const QMap<QString, ProxyNode>& table_;
    QHash<QString, qint64> latest_;
    QHash<QString, Member> memo_;
    QHash<QString, Delay> resolved_; // resolveNodeDelay of a name, from an empty visited set
    std::vector<QString> chain_;
    QHash<QString, qsizetype> position_;
};

ProxyGroup smartGroup(const ProxyNode& node, std::optional<QHash<QString, qint64>> delays) {
    ProxyGroup g;
    g.id = node.name; // as the table gives it
    g.name = stripQuotes(node.name);
    g.type = node.type;
    if (node.now)
        g.now = stripQuotes(*node.now);
    for (const QString& member : *node.all)
        g.all.append(stripQuotes(member));
    g.hidden = false;
    g.icon = node.icon;
    g.nodeDelays = std::move(delays);
    if (node.fixed)
        g.fixed = stripQuotes(*node.fixed);
    return g;
}

} // namespace

QList<ProxyGroup> assembleProxyGroups(const ProxyGroupsResponse& groups, const ProxiesResponse& proxies) {
    const QMap<QString, ProxyNode>& table = proxies.proxies;
    DelayResolver resolver(table);

    QList<ProxyGroup> result;
    QSet<QString> listed;
    if (groups.proxies) {
        result.reserve(groups.proxies->size());
        for (const ProxyGroupNode& node : *groups.proxies) {
            if (node.hidden)
                continue;
            result.append(ProxyGroup::fromNode(node, resolver.delaysOf(node.all)));
            listed.insert(result.constLast().name);
        }
    }

    for (const ProxyNode& node : table) {
        if (node.type.toLower() != QLatin1String("smart") || !node.all || node.hidden.value_or(false))
            continue;
        // Compared cleaned, so a quoted name that the group list also shows is not listed twice.
        if (listed.contains(stripQuotes(node.name)))
            continue;
        result.append(smartGroup(node, resolver.delaysOf(*node.all)));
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
