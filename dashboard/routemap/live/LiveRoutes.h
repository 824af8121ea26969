#pragma once
// Where the live traffic goes: each connection of the core becomes a proxy node at its stored
// location, or a transit route through the hops of the proxy's dialer chain. Also the rules the
// stored-location ranges share: which names are not proxies, which locations can be placed and
// what a node is called.

#include "common/coreapi/ConnectionRecords.h"
#include "dashboard/api/PageRecords.h"
#include "dashboard/routemap/RouteMapRecords.h"
#include "dashboard/traffic/TrafficStatsRecords.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tarnwick::routemap {

using dashboard::traffic::ProxyLocationRecord;

// "COMPATIBLE", "DIRECT", "REJECT", "PASS", "GLOBAL" in any letter case.
bool isNonProxyName(const QString& name);
// The name without a leading "[tag]" and the blanks after it.
QString stripTagPrefix(const QString& name);
// Both coordinates present, not both 0.0, and an address outside the fake-IP range, loopback and
// the unspecified block.
bool isPlaceable(const ProxyLocationRecord& record);
// The record's city when present (even empty), else its country, else `proxyName`.
QString nodeDisplayName(const ProxyLocationRecord& record, const QString& proxyName);
// A non-local node with one connection at the record's place.
GeoNode locationNode(const ProxyLocationRecord& record, const QString& id, const QString& proxyName);

struct LiveRouteTables {
    // By stored name and by stored name without its tag; later records win.
    QHash<QString, ProxyLocationRecord> locations;
    // Proxy → the proxy it dials through.
    QHash<QString, QString> dialers;
    // Group → the member it uses now (`now`, else the first of `all`).
    QHash<QString, QString> selections;

    static LiveRouteTables build(const QMap<QString, dashboard::ProxyNode>& proxies,
                                 const QList<ProxyLocationRecord>& records);
};

// The stored location of a proxy name, directly or through the name without its tag; null when
// none. Points into `tables`.
const ProxyLocationRecord* findLocation(const QString& name, const LiveRouteTables& tables);

// The hops in front of `name`, nearest to the local machine first. Walks the chain iteratively so
// a chain of any length ends without deep recursion; a name met twice ends it, as does a hop that
// cannot be placed.
QList<GeoNode> buildTransitNodes(const QString& name, const LiveRouteTables& tables);

struct LiveRouteData {
    QList<GeoNode> proxyNodes;
    QList<TransitRoute> transitRoutes;
};

// One node or route per placeable connection, in the core's order; nothing is merged.
LiveRouteData buildLiveRouteData(const QList<api::ConnectionInfo>& connections,
                                 const QMap<QString, dashboard::ProxyNode>& proxies,
                                 const QList<ProxyLocationRecord>& records);

} // namespace tarnwick::routemap
