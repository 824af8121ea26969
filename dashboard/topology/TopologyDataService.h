#pragma once
// Turns the core's open connections into the topology's traffic-flow graph: each connection is a
// path source address → process → rule → groups (outermost first) → the proxy or built-in policy
// that carried it, which all stand in one common last column. Nodes count how often a name
// occurs on the paths; links count the connections over them, add up their bytes and keep their
// five most frequent destination domains. In privacy mode process, proxy, group and host names
// are replaced by the privacy manager's decoys, the same decoy for the same name within a build.
// Main thread only (it reads the privacy manager).

#include "common/coreapi/ConnectionRecords.h"
#include "dashboard/topology/SankeyRecords.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace tarnwick::dashboard {
class PrivacyManager;
}

namespace tarnwick::dashboard::topology {

// The colour of a column: blue, cyan, green, yellow, orange, red, pink, then purple.
QColor layerColor(int layer);

class TopologyDataService {
public:
    static constexpr qsizetype kMaxHostsPerLink = 5;

    explicit TopologyDataService(const PrivacyManager& privacy);

    // Never fails; connections without a proxy chain are left out whole.
    SankeyData buildSankeyData(const QList<api::ConnectionInfo>& connections);

    // The core's own policies: never masked, always in the last column.
    static const QSet<QString>& builtinProxies();

private:
    QString maskProcessName(const QString& name);
    QString maskProxyName(const QString& name);
    QString maskHostName(const QString& name);

    const PrivacyManager& privacy_;
    QHash<QString, QString> processNameMap_;
    QHash<QString, QString> proxyNameMap_;
    QHash<QString, QString> hostNameMap_;
    int processIndex_ = 0;
    int proxyIndex_ = 0;
    int hostIndex_ = 0;
};

} // namespace tarnwick::dashboard::topology
