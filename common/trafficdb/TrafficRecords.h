#pragma once
// The rows of "traffic_stats.db" as records, read by column name. The dashboard reads the same
// tables, so the category texts, column names and bucket stamps here are a contract.

#include "common/error/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace SQLite {
class Statement;
}

namespace tarnwick::trafficdb {

// A row that cannot be read as its record (an unknown category text, a NULL where a value must be).
class TrafficDbError : public Error {
public:
    explicit TrafficDbError(const std::string& description)
        : Error(ErrorCategory::BadInput, description) {}
};

enum class TrafficCategory { proxy, process, interface, hostname };

inline constexpr TrafficCategory kAllTrafficCategories[] = {
    TrafficCategory::proxy, TrafficCategory::process, TrafficCategory::interface, TrafficCategory::hostname};

// "proxy", "process", "interface", "hostname".
std::string_view rawText(TrafficCategory category);
// Case-sensitive; nothing for any other text.
std::optional<TrafficCategory> trafficCategoryFromRawText(std::string_view text);

// The tables both programs read by name; statements take their names only from here, never from
// outside text.
enum class TrafficTable { trafficRaw, traffic5min, trafficHourly, ruleRaw, rule5min, ruleHourly };
constexpr const char* tableName(TrafficTable table) {
    switch (table) {
    case TrafficTable::trafficRaw:
        return "traffic_records";
    case TrafficTable::traffic5min:
        return "traffic_5min";
    case TrafficTable::trafficHourly:
        return "traffic_hourly";
    case TrafficTable::ruleRaw:
        return "rule_stats";
    case TrafficTable::rule5min:
        return "rule_stats_5min";
    case TrafficTable::ruleHourly:
        return "rule_stats_hourly";
    }
    return "traffic_records";
}

// The file's name in the data folder.
inline constexpr const char* kDatabaseFileName = "traffic_stats.db";

// A bucket row carries the end of its window: the 5-minute row stamped T sums the rows with
// T - 300 <= timestamp < T, the hourly row stamped H the 5-minute rows with H - 3600 <= timestamp < H.
inline constexpr std::int64_t kFiveMinuteSeconds = 300;
inline constexpr std::int64_t kHourSeconds = 3600;
// How long rows are kept.
inline constexpr std::int64_t kRawRetentionSeconds = 86400;
inline constexpr std::int64_t kFiveMinuteRetentionSeconds = 604800;
inline constexpr std::int64_t kHourlyRetentionSeconds = 7776000;

// The bucket a row stamped `timestamp` belongs to: the end of its window of `width` seconds.
constexpr std::int64_t bucketEndOf(std::int64_t timestamp, std::int64_t width) {
    return timestamp / width * width + width; // times are after 1970
}
// The latest window end at or before `now`.
constexpr std::int64_t latestBoundary(std::int64_t now, std::int64_t width) {
    return bucketEndOf(now, width) - width;
}

// traffic_records, traffic_5min and traffic_hourly.
struct TrafficRecord {
    std::optional<std::int64_t> id;
    std::int64_t timestamp = 0;
    TrafficCategory category = TrafficCategory::proxy;
    std::string name;
    std::int64_t upload = 0;
    std::int64_t download = 0;

    // The current row of `row`, by column name.
    static TrafficRecord fromRow(SQLite::Statement& row);
    bool operator==(const TrafficRecord&) const = default;
};

// rule_stats, rule_stats_5min and rule_stats_hourly.
struct RuleMatchRecord {
    std::optional<std::int64_t> id;
    std::int64_t timestamp = 0;
    std::string ruleKey;
    std::int64_t count = 0;
    std::int64_t upload = 0;
    std::int64_t download = 0;

    static RuleMatchRecord fromRow(SQLite::Statement& row);
    bool operator==(const RuleMatchRecord&) const = default;
};

// proxy_locations: where a proxy's traffic goes.
struct ProxyLocation {
    std::string name;
    // Last remote address seen; empty while only the server is known.
    std::string remoteIP;
    std::optional<std::string> server;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::int64_t updatedAt = 0;

    static ProxyLocation fromRow(SQLite::Statement& row);
    bool operator==(const ProxyLocation&) const = default;
};

// server_locations: one row per configured proxy server.
struct ServerLocation {
    std::string server;
    std::optional<std::string> resolvedIP;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::int64_t updatedAt = 0;

    static ServerLocation fromRow(SQLite::Statement& row);
    bool operator==(const ServerLocation&) const = default;
};

} // namespace tarnwick::trafficdb
