#include "menubar/api/ProxyGroupAssembly.h"

#include "common/coreapi/StripQuotes.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <memory>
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
        QString name;
        QString cleaned;
        Delay delay;
    };

    const Member& member(const QString& name) {
        // Equal names of one reply share their text (the decoder pools them), so the text's
        // address finds a name again without hashing or comparing it; a name met under another
        // copy of its text is only worked out once more.
        Member*& slot = memo_[name.constData()];
        if (!slot || slot->name.size() != name.size()) {
            const auto own = latest_.constFind(name);
            const Delay delay = own != latest_.constEnd() ? Delay(*own) : resolve(name);
            members_.push_back(std::make_unique<Member>(Member{name, stripQuotes(name), delay}));
            slot = members_.back().get();
        }
        return *slot;
    }

    // The group's members cleaned, and their delays under the cleaned names (none when no
    // member has one).
    void resolveMembers(const QList<QString>& members, QList<QString>& cleaned,
                        std::optional<QHash<QString, qint64>>& nodeDelays) {
        cleaned.reserve(members.size());
        QHash<QString, qint64> delays;
        for (const QString& name : members) {
            const Member& m = member(name);
            cleaned.append(m.cleaned);
            if (m.delay) {
                if (delays.isEmpty())
                    delays.reserve(members.size());
                delays.emplace(m.cleaned, *m.delay);
            }
        }
        if (!delays.isEmpty())
            nodeDelays = std::move(delays);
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
    QHash<const QChar*, Member*> memo_;
    std::vector<std::unique_ptr<Member>> members_;
    QHash<QString, Delay> resolved_; // resolveNodeDelay of a name, from an empty visited set
    std::vector<QString> chain_;
    QHash<QString, qsizetype> position_;
};

ProxyGroup smartGroup(const ProxyNode& node, DelayResolver& resolver) {
    ProxyGroup g;
    g.id = node.name; // as the table gives it
    g.name = stripQuotes(node.name);
    g.type = node.type;
    if (node.now)
        g.now = stripQuotes(*node.now);
    resolver.resolveMembers(*node.all, g.all, g.nodeDelays);
    g.hidden = false;
    g.icon = node.icon;
    if (node.fixed)
        g.fixed = stripQuotes(*node.fixed);
    return g;
}

// ProxyGroup::fromNode, with the members cleaned once per name rather than once per group.
ProxyGroup listedGroup(const ProxyGroupNode& node, DelayResolver& resolver) {
    ProxyGroup g;
    g.id = stripQuotes(node.name);
    g.name = g.id;
    g.type = node.type;
    if (node.now)
        g.now = stripQuotes(*node.now);
    resolver.resolveMembers(node.all, g.all, g.nodeDelays);
    g.hidden = node.hidden;
    g.icon = node.icon;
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
            result.append(listedGroup(node, resolver));
            listed.insert(result.constLast().name);
        }
    }

    for (const ProxyNode& node : table) {
        if (node.type.toLower() != QLatin1String("smart") || !node.all || node.hidden.value_or(false))
            continue;
        // Compared cleaned, so a quoted name that the group list also shows is not listed twice.
        if (listed.contains(stripQuotes(node.name)))
            continue;
        result.append(smartGroup(node, resolver));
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
