#pragma once
// One sample of the core's connections turned into rows: byte deltas against the previous
// sample, summed per proxy, process, interface and host name, and per rule; plus the remote
// address seen for each proxy. Pure, so it runs on the sampler's worker and in benchmarks.

#include "common/coreapi/ConnectionRecords.h"
#include "menubar/stats/TrafficStore.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::stats {

struct ConnectionSnapshot {
    qint64 upload = 0;
    qint64 download = 0;
};
using SnapshotMap = QHash<QString, ConnectionSnapshot>;

struct SampleRows {
    std::vector<TrafficRecord> traffic; // proxy rows first, then process, interface, hostname
    std::vector<RuleMatchRecord> rules;
    RemoteAddressMap remoteAddresses;
    SnapshotMap snapshot; // every connection of the sample with its counters
};

// The rule, or "MATCH" without one; then "::" and the payload when it is not empty.
QString ruleKey(const api::ConnectionInfo& connection);

// Seconds since 1970 of a core time text ("2024-05-01T12:00:00.123456789+08:00"); none when
// it is not one.
std::optional<std::int64_t> parseCoreTime(const QString& text);

// Rows of one sample taken at `timestamp`. A connection not in `last` counts with its whole
// counters, unless `baselineBefore` is set and it started before that time: then it was already
// counted by an earlier run and only its counters are noted.
SampleRows tallySample(const QList<api::ConnectionInfo>& connections, const SnapshotMap& last,
                       std::int64_t timestamp, std::optional<std::int64_t> baselineBefore = std::nullopt);

} // namespace tarnwick::stats
