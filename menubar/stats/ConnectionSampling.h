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
    SnapshotMap snapshot; // tallySample: every connection of the sample with its counters
};

// The rule, or "MATCH" without one; then "::" and the payload when it is not empty.
QString ruleKey(const api::ConnectionInfo& connection);

// The names a connection's bytes are counted under.
struct CountedNames {
    QString proxy;                  // the leaf of its chain, or "DIRECT"
    std::optional<QString> process; // the last part of its process path
    std::optional<QString> source;  // its source address
    std::optional<QString> host;    // its host name, else its destination address
    QString rule;                   // ruleKey()
    std::optional<QString> remote;  // the address its proxy was reached at (not for DIRECT or REJECT)
};
CountedNames countedNames(const api::ConnectionInfo& connection);

// Seconds since 1970 of a core time text ("2024-05-01T12:00:00.123456789+08:00"); none when
// it is not one.
std::optional<std::int64_t> parseCoreTime(const QString& text);

// Rows of one sample taken at `timestamp`, from whole replies (the sampler itself keeps a running
// ConnectionTally that gives the same rows). A connection not in `last` counts with its whole
// counters, unless `baselineBefore` is set and it started before that time: then it was already
// counted by an earlier run and only its counters are noted.
SampleRows tallySample(const QList<api::ConnectionInfo>& connections, const SnapshotMap& last,
                       std::int64_t timestamp, std::optional<std::int64_t> baselineBefore = std::nullopt);

} // namespace tarnwick::stats
