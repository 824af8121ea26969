#pragma once
// The proxies screen's group list: the core's groups ("/group") with each member's latest delay
// and type, the node finally reached through each selection, the smart groups the group list
// leaves out, in the order of GLOBAL's member list ("/proxies"). No group is dropped.

#include "dashboard/api/ProxyRecords.h"

namespace tarnwick::dashboard {

// Member delays and types are keyed by the member names as the group shows them (without
// quotes), and the GLOBAL order matches groups by those names too.
QList<ProxyGroup> assembleProxyGroups(const QList<ProxyGroupNode>& groups,
                                      const QMap<QString, ProxyNode>& nodes);

// Both replies decoded, then assembled; throws json::JsonDecodeError. For the client's worker.
QList<ProxyGroup> assembleProxyGroupsFromReplies(QByteArray groupsBody, QByteArray proxiesBody);

// The delay of the node at the end of `name`'s chain of selections, else of the nearest group on
// the way back that has one; nothing at a cycle or when no one on the chain has a delay.
std::optional<qint64> resolveNodeDelay(const QString& name, const QMap<QString, ProxyNode>& nodes,
                                       const QHash<QString, qint64>& delays);
// The node `start`'s chain of selections ends at (a repeated name ends a cycle).
QString resolveFinalNode(const QString& start, const QMap<QString, ProxyNode>& nodes);

} // namespace tarnwick::dashboard
