#pragma once
// Small values the dashboard's shell and screens share: the page catalogue and the traffic
// category's titles. The statistics periods are dashboard/traffic/TimeWindow.h, the subscription
// update choices common/subscriptions/UpdateInterval.h, the category itself common/trafficdb.

#include "common/trafficdb/TrafficRecords.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::dashboard {

using trafficdb::TrafficCategory;

enum class SidebarItem {
    overview,
    trafficStats,
    connections,
    logs,
    proxies,
    rules,
    providers,
    configs,
    advanced,
    topology,
    routeMap
};

enum class SidebarGroup { main, proxy, settings, visualization };

// All eleven, in declaration order.
QList<SidebarItem> allSidebarItems();
// "Overview", "TrafficStats", …: also the item's id.
QString rawValue(SidebarItem item);
// Exactly one of the eleven raw values (case-sensitive, no trimming); none otherwise.
std::optional<SidebarItem> sidebarItemFromRaw(const QString& raw);
// The localisation key, e.g. "dashboard.sidebar.overview".
QString titleKey(SidebarItem item);
QString title(SidebarItem item);
// The symbol name, e.g. "square.grid.2x2".
QString icon(SidebarItem item);
SidebarGroup group(SidebarItem item);

// "traffic.category.<raw>" and its text.
QString titleKey(TrafficCategory category);
QString title(TrafficCategory category);
// The category as JSON: its raw text. Decoding any other value throws json::JsonDecodeError.
QJsonValue toJson(TrafficCategory category);
TrafficCategory trafficCategoryFromJson(const QJsonValue& value, const QString& path);

} // namespace tarnwick::dashboard
