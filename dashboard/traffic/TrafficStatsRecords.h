#pragma once
// What the dashboard reads from the statistics database, as plain values.

#include "common/trafficdb/TrafficRecords.h"
#include "dashboard/traffic/TimeWindow.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::dashboard::traffic {

using trafficdb::TrafficCategory;

// "proxy", "process", "interface", "hostname".
QString rawValue(TrafficCategory category);
// "traffic.category.<raw value>".
QString titleKey(TrafficCategory category);

struct WindowTraffic {
    std::int64_t upload = 0;
    std::int64_t download = 0;
    std::int64_t total() const { return upload + download; }
    bool operator==(const WindowTraffic&) const = default;
};

// One name's traffic in every window where it has rows.
struct TrafficItem {
    QString name;
    TrafficCategory category = TrafficCategory::proxy;
    std::array<std::optional<WindowTraffic>, kTimeWindowCount> windowData{};

    // "<category>:<name>".
    QString id() const;
    std::optional<WindowTraffic> window(TimeWindow w) const { return windowData[static_cast<int>(w)]; }
    void setWindow(TimeWindow w, WindowTraffic t) { windowData[static_cast<int>(w)] = t; }
    // upload + download of the window; 0 without an entry.
    std::int64_t totalIn(TimeWindow w) const;
};

// One name of a window query.
struct WindowRow {
    QString name;
    std::int64_t upload = 0;
    std::int64_t download = 0;
    bool operator==(const WindowRow&) const = default;
};

// Gathers the rows of each window into one item per name, in the order names first appear.
class TrafficItemMerge {
public:
    explicit TrafficItemMerge(TrafficCategory category)
        : category_(category) {}
    void add(TimeWindow window, std::vector<WindowRow>& rows);
    // The items, largest today first; equal ones keep their order.
    QList<TrafficItem> take();

private:
    TrafficCategory category_;
    QList<TrafficItem> items_;
    QHash<QString, qsizetype> indexOf_;
};

struct TrafficSummary {
    std::int64_t direct = 0; // "DIRECT" and "REJECT"
    std::int64_t proxy = 0;  // every other name
    std::int64_t upload = 0;
    std::int64_t download = 0;
    bool operator==(const TrafficSummary&) const = default;
};

struct TopNode {
    QString name;
    std::int64_t total = 0;
    bool operator==(const TopNode&) const = default;
};

struct DailyTraffic {
    QDate date;             // the local day
    std::int64_t start = 0; // its first second
    std::int64_t total = 0; // upload + download of the "proxy" category
    bool operator==(const DailyTraffic&) const = default;
};

// a + b, held at the type's limits instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

// Rule key → hit count.
using RuleStats = QHash<QString, std::int64_t>;

struct ProxyLocationRecord {
    QString name;
    QString remoteIP;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> country;
    std::optional<QString> city;
    bool operator==(const ProxyLocationRecord&) const = default;
};

} // namespace tarnwick::dashboard::traffic

// A QString and plain values: lists may move items with memmove when they grow.
Q_DECLARE_TYPEINFO(tarnwick::dashboard::traffic::TrafficItem, Q_RELOCATABLE_TYPE);
