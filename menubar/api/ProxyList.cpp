#include "menubar/api/ProxyList.h"

namespace tarnwick::api {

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
