#pragma once
// Joins the core's group list ("/group") and proxy table ("/proxies") into the proxy groups both
// apps show, in display order.

#include "common/coreapi/GroupRecords.h"
#include "common/coreapi/ProxyGroup.h"
#include "common/coreapi/ProxyRecords.h"

#include <QList>
#include <QMap>
#include <QString>

namespace tarnwick::api {

// What a program wants of the groups beyond names, members and delays. The tray's menu shows
// what the core lets it show; the dashboard's proxies page shows every group (it marks the
// hidden ones itself), each member's type and the node a selection finally reaches.
struct GroupAssemblyOptions {
    bool keepHidden = false;
    // A listed group's member delay: the one found through the member's selections first, its
    // own after, instead of its own first. Smart groups take their members' own delays first.
    bool selectionDelaysFirst = false;
    bool memberTypes = false;
    bool finalNodes = false;
};

inline constexpr GroupAssemblyOptions kMenuGroups{};
inline constexpr GroupAssemblyOptions kDashboardGroups{true, true, true, true};

// The groups of the group list, then the "smart" groups that only the proxy table names (with
// members), stably sorted by their position among the members of "GLOBAL" (unlisted groups
// last; names compared without quotes; a name listed twice keeps its later position). A
// member's delay is the last entry of a history: its own, or that of the node furthest along the
// chain of current selections that has one. Delays and types are keyed by the member's name as
// `all` shows it (quotes removed). Missing data never fails: it only leaves things out.
QList<ProxyGroup> assembleProxyGroups(const QList<ProxyGroupNode>& groups,
                                      const QMap<QString, ProxyNode>& table,
                                      const GroupAssemblyOptions& options = kMenuGroups);
QList<ProxyGroup> assembleProxyGroups(const ProxyGroupsResponse& groups, const ProxiesResponse& proxies,
                                      const GroupAssemblyOptions& options = kMenuGroups);

// "/group" and "/proxies" decoded through one text pool (each group's members are read once for
// both), then assembled; throws json::JsonDecodeError.
QList<ProxyGroup> assembleProxyGroupsFromReplies(const QByteArray& groupsBody, const QByteArray& proxiesBody,
                                                 const GroupAssemblyOptions& options);

// The name `start`'s chain of selections ends at (a repeated name ends a cycle).
QString resolveFinalNode(const QString& start, const QMap<QString, ProxyNode>& table);

} // namespace tarnwick::api
