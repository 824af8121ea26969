/*
 * Works out which proxies the connections run through and where those belong on the map. Proxies
 * and stored locations are first indexed into lookup tables; each connection is then filtered, its
 * proxy located and the chain of dialers behind it followed. A connection with placeable hops in
 * between becomes a route, one without them a single node, and one whose proxy cannot be placed is
 * left out.
 */
#include "dashboard/routemap/live/LiveRoutes.h"

#include <QRegularExpression>

#include <algorithm>

namespace tarnwick::routemap {

bool isNonProxyName(const QString& name) {
    const QString upper = name.toUpper();
    return upper == QLatin1String("COMPATIBLE") || upper == QLatin1String("DIRECT") ||
           upper == QLatin1String("REJECT") || upper == QLatin1String("PASS") ||
           upper == QLatin1String("GLOBAL");
}

// "[A] Node 1" becomes "Node 1". One tag at the very start is cut, no more; "[]x" stays as it is
// because the brackets must hold at least one character.
QString stripTagPrefix(const QString& name) {
    // Tags and names come from subscriptions in any script: \s must know Unicode blanks.
    static const QRegularExpression tag(QStringLiteral("^\\[[^\\]]+\\]\\s*"),
                                        QRegularExpression::UseUnicodePropertiesOption);
    // Most names carry no tag: skip the expression for them.
    if (!name.startsWith(QLatin1Char('[')))
        return name;
    const QRegularExpressionMatch match = tag.match(name);
    if (!match.hasMatch())
        return name;
    return name.mid(match.capturedEnd());
}

bool isPlaceable(const ProxyLocationRecord& record) {
    if (!record.latitude || !record.longitude)
        return false;
    if (*record.latitude == 0.0 && *record.longitude == 0.0)
        return false;
    for (const char* prefix : {"198.18.", "198.19.", "127.", "0."}) {
        if (record.remoteIP.startsWith(QLatin1String(prefix)))
            return false;
    }
    return true;
}

QString nodeDisplayName(const ProxyLocationRecord& record, const QString& proxyName) {
    if (record.city)
        return *record.city;
    if (record.country)
        return *record.country;
    return proxyName;
}

GeoNode locationNode(const ProxyLocationRecord& record, const QString& id, const QString& proxyName) {
    GeoNode node;
    node.id = id;
    node.name = nodeDisplayName(record, proxyName);
    node.coordinate = GeoCoordinate{record.latitude.value_or(0), record.longitude.value_or(0)};
    node.country = record.country;
    node.city = record.city;
    node.isLocal = false;
    node.connectionCount = 1;
    return node;
}

LiveRouteTables LiveRouteTables::build(const QMap<QString, dashboard::ProxyNode>& proxies,
                                       const QList<ProxyLocationRecord>& records) {
    LiveRouteTables tables;
    // Room for two entries per record, as a tagged name is entered both with and without its tag.
    tables.locations.reserve(records.size() * 2);
    for (const ProxyLocationRecord& record : records) {
        tables.locations.insert(record.name, record);
        const QString stripped = stripTagPrefix(record.name);
        if (stripped != record.name)
            tables.locations.insert(stripped, record);
    }
    for (auto it = proxies.cbegin(); it != proxies.cend(); ++it) {
        const dashboard::ProxyNode& proxy = it.value();
        if (proxy.dialerProxy && !proxy.dialerProxy->isEmpty())
            tables.dialers.insert(it.key(), *proxy.dialerProxy);
        // The current choice wins; without one the first member is used. A proxy with neither gets
        // no entry, which ends the walk in buildTransitNodes.
        if (proxy.now && !proxy.now->isEmpty())
            tables.selections.insert(it.key(), *proxy.now);
        else if (proxy.all && !proxy.all->isEmpty())
            tables.selections.insert(it.key(), proxy.all->first());
    }
    return tables;
}

// Tries the exact name before the stripped one. The pointer leads into tables.locations, so it
// must not be used after the tables change or go away.
const ProxyLocationRecord* findLocation(const QString& name, const LiveRouteTables& tables) {
    if (auto it = tables.locations.constFind(name); it != tables.locations.cend())
        return &*it;
    const QString stripped = stripTagPrefix(name);
    if (stripped != name) {
        if (auto it = tables.locations.constFind(stripped); it != tables.locations.cend())
            return &*it;
    }
    return nullptr;
}

QList<GeoNode> buildTransitNodes(const QString& name, const LiveRouteTables& tables) {
    // Most proxies dial directly: answer them before setting anything up.
    if (!tables.dialers.contains(name))
        return {};
    // Collected from the proxy outwards, then turned round: the hop nearest the machine first.
    QList<GeoNode> hops;
    QSet<QString> visited;
    QString current = name;
    // Each round goes from a proxy to its dialer, to the dialer's selection, to that hop's
    // location. With A dialling through G, G set to B, B dialling through H and H set to C, hops
    // gathers B, C and is returned as C, B. The visited set stops dialers that refer back to each
    // other from looping forever; a missing link or an unplaceable hop ends the chain but keeps
    // the hops found so far.
    while (!visited.contains(current)) {
        visited.insert(current);
        const auto dialer = tables.dialers.constFind(current);
        if (dialer == tables.dialers.cend())
            break;
        const auto hop = tables.selections.constFind(*dialer);
        if (hop == tables.selections.cend())
            break;
        const ProxyLocationRecord* location = findLocation(*hop, tables);
        if (!location || !isPlaceable(*location))
            break;
        hops.append(locationNode(*location, QStringLiteral("transit-") + *hop, *hop));
        current = *hop;
    }
    std::reverse(hops.begin(), hops.end());
    return hops;
}

LiveRouteData buildLiveRouteData(const QList<api::ConnectionInfo>& connections,
                                 const QMap<QString, dashboard::ProxyNode>& proxies,
                                 const QList<ProxyLocationRecord>& records) {
    const LiveRouteTables tables = LiveRouteTables::build(proxies, records);
    LiveRouteData data;
    data.proxyNodes.reserve(connections.size());
    for (qsizetype index = 0; index < connections.size(); ++index) {
        const api::ConnectionInfo& connection = connections[index];
        if (!connection.chains || connection.chains->isEmpty())
            continue;
        const QString& proxyName = connection.chains->first();
        if (isNonProxyName(proxyName))
            continue;
        if (connection.metadata && connection.metadata->type &&
            connection.metadata->type->contains(QLatin1String("Inner")))
            continue;
        const ProxyLocationRecord* location = findLocation(proxyName, tables);
        if (location && isPlaceable(*location)) {
            // The index counts skipped connections too and keeps ids apart when connections share
            // a proxy: A at positions 0 and 2 gives A-0 and A-2.
            const QString suffix = proxyName + QLatin1Char('-') + QString::number(index);
            QList<GeoNode> transit = buildTransitNodes(proxyName, tables);
            if (!transit.isEmpty()) {
                TransitRoute route;
                route.id = QStringLiteral("route-") + suffix;
                route.transitNodes = std::move(transit);
                route.destinationNode = locationNode(*location, QStringLiteral("dest-") + suffix, proxyName);
                route.connectionCount = 1;
                data.transitRoutes.append(std::move(route));
                // The proxy is already this route's destination, so it is not added as a single
                // node too.
                continue;
            }
            data.proxyNodes.append(locationNode(*location, suffix, proxyName));
        }
    }
    return data;
}

} // namespace tarnwick::routemap
