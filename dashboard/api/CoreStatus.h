#pragma once
// The dashboard's records of the core's configuration ("/configs") and memory ("/memory"), and
// the traffic state it publishes to its charts.

#include "common/coreapi/TrafficRecords.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::dashboard {

using api::TrafficHistory;
using api::TrafficInfo;

// The dashboard's charts draw this many points per direction.
inline constexpr qsizetype kTrafficHistoryLength = 30;

// Only the camel-case keys are read; the core's hyphenated ones ("mixed-port") are not these.
struct ClashConfig {
    std::optional<qint64> port;
    std::optional<qint64> socksPort;
    std::optional<qint64> mixedPort;
    std::optional<bool> allowLan;
    std::optional<QString> mode;
    std::optional<QString> logLevel;

    static ClashConfig fromJson(const QByteArray& bytes);
    bool operator==(const ClashConfig&) const = default;
};

struct MemoryInfo {
    qint64 inuse = 0;
    qint64 oslimit = 0;
    bool operator==(const MemoryInfo&) const = default;
};

struct TrafficData {
    qint64 uploadSpeed = 0;
    qint64 downloadSpeed = 0;
    qint64 totalUpload = 0;
    qint64 totalDownload = 0;
    TrafficHistory history = TrafficHistory::withLength(kTrafficHistoryLength);
    bool operator==(const TrafficData&) const = default;
};

} // namespace tarnwick::dashboard
