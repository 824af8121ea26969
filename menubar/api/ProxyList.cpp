/*
 * Flattens the proxy table into entries that keep only their members' names, and makes the child
 * records when the list is read. The entries are appended in the table's ascending key order, and
 * the binary search behind each child lookup depends on that order.
 */
#include "menubar/api/ProxyList.h"

#include <algorithm>

namespace tarnwick::api {

QList<Proxy> buildProxies(const ProxiesResponse& proxies) {
    return ProxyList::of(proxies).proxies();
}

ProxyList ProxyList::of(const ProxiesResponse& proxies) {
    ProxyList list;
    const QMap<QString, ProxyNode>& table = proxies.proxies;
    list.entries_.reserve(table.size());
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        list.entries_.append(Entry{it.key(), it->name, it->type, it->now, it->all});
    return list;
}

const ProxyList::Entry* ProxyList::find(const QString& key) const {
    // The search gives the first id not below the key: among "A" and "C", "B" lands on "C", so the
    // id is compared once more.
    const auto it = std::lower_bound(entries_.cbegin(), entries_.cend(), key,
                                     [](const Entry& entry, const QString& k) { return entry.id < k; });
    return it != entries_.cend() && it->id == key ? &*it : nullptr;
}

QList<Proxy> ProxyList::proxies() const {
    QList<Proxy> result;
    result.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        Proxy p{entry.id, entry.name, entry.type, entry.now, std::nullopt};
        // An empty member list still gives an empty children list; only an entry without one
        // leaves children unset.
        if (entry.members) {
            QList<Proxy> children;
            children.reserve(entry.members->size());
            for (const QString& member : *entry.members) {
                if (const Entry* child = find(member))
                    children.append(Proxy{member, child->name, child->type, child->now, std::nullopt});
            }
            p.children = std::move(children);
        }
        result.append(std::move(p));
    }
    return result;
}

} // namespace tarnwick::api
