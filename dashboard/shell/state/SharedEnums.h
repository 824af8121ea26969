#pragma once
// Small values the dashboard's shell and screens share: the page catalogue, the statistics
// periods with their bounds, and the traffic category's titles. The subscription update choices
// are common/subscriptions/UpdateInterval.h, the category itself common/trafficdb.

#include "common/trafficdb/TrafficRecords.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <cstdint>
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

enum class TimeWindow {
    total,
    today,
    minutes5,
    minutes15,
    minutes30,
    hours6,
    hours12,
    hours24,
    thisMonth,
    lastMonth
};

QList<TimeWindow> allTimeWindows();
// "total", "today", "5min", "15min", "30min", "6h", "12h", "24h", "thisMonth", "lastMonth".
QString rawValue(TimeWindow window);
std::optional<TimeWindow> timeWindowFromRaw(const QString& raw);
// Whole seconds since 1970 (cut towards zero), at `now` in `zone`: calendar windows start at the
// zone's local midnight or first of the month.
std::int64_t startTimestamp(TimeWindow window, const QDateTime& now, const QTimeZone& zone);
// None (open towards the present) except lastMonth, which ends where this month starts.
std::optional<std::int64_t> endTimestamp(TimeWindow window, const QDateTime& now, const QTimeZone& zone);
// The same at the current moment in the system's zone.
std::int64_t startTimestamp(TimeWindow window);
std::optional<std::int64_t> endTimestamp(TimeWindow window);

} // namespace tarnwick::dashboard
