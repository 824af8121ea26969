#pragma once
// The dashboard's names for the core's configuration ("/configs") and memory ("/memory"), and
// the traffic state it publishes to its charts.

#include "common/coreapi/ConfigRecords.h"
#include "common/coreapi/SampleRecords.h"
#include "common/coreapi/TrafficRecords.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::dashboard {

using api::ClashConfig;
using MemoryInfo = api::MemoryResponse;
using api::TrafficHistory;
using api::TrafficInfo;

// The dashboard's charts draw this many points per direction.
inline constexpr qsizetype kTrafficHistoryLength = 30;

struct TrafficData {
    qint64 uploadSpeed = 0;
    qint64 downloadSpeed = 0;
    qint64 totalUpload = 0;
    qint64 totalDownload = 0;
    TrafficHistory history = TrafficHistory::withLength(kTrafficHistoryLength);
    bool operator==(const TrafficData&) const = default;
};

} // namespace tarnwick::dashboard
