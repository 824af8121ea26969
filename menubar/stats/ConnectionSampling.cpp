/*
 * Turns a full list of connections into database rows and keeps no state between calls: the caller
 * passes the previous snapshot in and gets the next one back with the rows. A connection's
 * counters become a delta, countedNames() picks the names it is booked under, and the delta is
 * added to one hash per category and one for rules. The hashes are then flattened into records
 * stamped with the sample's time.
 */
#include "menubar/stats/ConnectionSampling.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace tarnwick::stats {

namespace {

using trafficdb::TrafficCategory;

struct Bytes {
    qint64 upload = 0;
    qint64 download = 0;
};
struct RuleTally {
    qint64 count = 0;
    qint64 upload = 0;
    qint64 download = 0;
};

const QString kDirect = QStringLiteral("DIRECT");
const QString kReject = QStringLiteral("REJECT");
const QString kMatch = QStringLiteral("MATCH");

QString lastPathComponent(const QString& path) {
    qsizetype end = path.size();
    // Trailing slashes are skipped first: "/usr/bin/curl/" has 14 characters, end stops at 13, the
    // slash before it is at 8, and the 4 characters from 9 give "curl". A path without a slash
    // gives -1 and comes back whole; a lone "/" gives an empty name.
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

bool present(const std::optional<QString>& s) {
    return s && !s->isEmpty();
}

// Counters come from the core: a sum that would pass the largest count stays there.
qint64 saturatingSum(qint64 a, qint64 b) {
    // On overflow the builtin leaves a wrapped value in sum, so it is used only when the builtin
    // reports none. Clamping to the maximum is right because the addends here are never negative.
    qint64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

void add(QHash<QString, Bytes>& tally, const QString& name, qint64 du, qint64 dd) {
    Bytes& b = tally[name];
    b.upload = saturatingSum(b.upload, du);
    b.download = saturatingSum(b.download, dd);
}

} // namespace

QString ruleKey(const api::ConnectionInfo& c) {
    const QString base = c.rule ? *c.rule : kMatch;
    if (present(c.rulePayload))
        return base + QStringLiteral("::") + *c.rulePayload;
    return base;
}

CountedNames countedNames(const api::ConnectionInfo& c) {
    CountedNames names;
    // The leaf is the first entry of the chain. A missing and an empty chain are treated alike.
    names.proxy = c.chains && !c.chains->isEmpty() ? c.chains->first() : kDirect;
    if (c.metadata) {
        const api::ConnectionMetadata& m = *c.metadata;
        if (present(m.processPath))
            names.process = lastPathComponent(*m.processPath);
        if (present(m.sourceIP))
            names.source = *m.sourceIP;
        if (present(m.host))
            names.host = *m.host;
        else if (present(m.destinationIP))
            names.host = *m.destinationIP;
        if (names.proxy != kDirect && names.proxy != kReject && present(m.remoteDestination))
            names.remote = *m.remoteDestination;
    }
    names.rule = ruleKey(c);
    return names;
}

std::optional<std::int64_t> parseCoreTime(const QString& text) {
    // Qt reads at most milliseconds: cut the core's nanoseconds to three digits.
    QString t = text;
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        qsizetype end = dot + 1;
        while (end < t.size() && t.at(end).isDigit())
            ++end;
        // With "00.123456789+08:00" the digit run is 9 long, so 6 characters go from the fourth
        // digit on and "00.123+08:00" remains. The zone behind the digits must survive, or the
        // time would be read as local.
        if (end - dot - 1 > 3)
            t.remove(dot + 4, end - dot - 4);
    }
    const QDateTime when = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    return when.toSecsSinceEpoch();
}

SampleRows tallySample(const QList<api::ConnectionInfo>& connections, const SnapshotMap& last,
                       std::int64_t timestamp, std::optional<std::int64_t> baselineBefore) {
    SampleRows rows;
    rows.snapshot.reserve(connections.size());
    QHash<QString, Bytes> tallies[4];
    QHash<QString, RuleTally> rules;
    QHash<QString, QString> remote;
    QList<QString> remoteOrder;

    for (const api::ConnectionInfo& c : connections) {
        // A counter below zero is no count (and would wrap the deltas).
        const qint64 up = std::max<qint64>(0, c.upload.value_or(0));
        const qint64 down = std::max<qint64>(0, c.download.value_or(0));
        // Noted before any of the skips below, so a connection that adds no bytes now is still the
        // reference for the next sample.
        rows.snapshot.insert(c.id, ConnectionSnapshot{up, down});
        qint64 du = up;
        qint64 dd = down;
        if (auto it = last.constFind(c.id); it != last.cend()) {
            // A counter that went from 1000 to 1500 adds 500; one that fell to 200 adds nothing
            // rather than a negative amount.
            du = std::max<qint64>(0, up - it->upload);
            dd = std::max<qint64>(0, down - it->download);
        } else if (baselineBefore && c.start) {
            // A start that can't be parsed doesn't exclude the connection: it then counts with its
            // whole counters, as does one that started in the baseline's own second.
            const auto started = parseCoreTime(*c.start);
            if (started && *started < *baselineBefore)
                continue; // counted by the run that stored the last sample
        }
        if (du == 0 && dd == 0)
            continue;

        const CountedNames names = countedNames(c);
        add(tallies[0], names.proxy, du, dd);
        if (names.process)
            add(tallies[1], *names.process, du, dd);
        if (names.source)
            add(tallies[2], *names.source, du, dd);
        if (names.host)
            add(tallies[3], *names.host, du, dd);
        RuleTally& r = rules[names.rule];
        // Counts connections that moved bytes in this sample, so one that stays busy for three
        // samples adds three to its rule over time.
        r.count += 1;
        r.upload = saturatingSum(r.upload, du);
        r.download = saturatingSum(r.download, dd);

        if (names.remote) {
            // The last address seen for a proxy wins, while remoteOrder keeps the place where the
            // proxy first appeared.
            auto it = remote.find(names.proxy);
            if (it == remote.end()) {
                remote.insert(names.proxy, *names.remote);
                remoteOrder.append(names.proxy);
            } else {
                *it = *names.remote;
            }
        }
    }

    // Must stay in step with the tallies indexes filled above. Within one category the rows come
    // in the hash's order, which is unspecified.
    const TrafficCategory order[4] = {TrafficCategory::proxy, TrafficCategory::process,
                                      TrafficCategory::interface, TrafficCategory::hostname};
    for (int i = 0; i < 4; ++i) {
        for (auto it = tallies[i].cbegin(); it != tallies[i].cend(); ++it)
            rows.traffic.push_back(TrafficRecord{std::nullopt, timestamp, order[i], it.key().toStdString(),
                                                 it->upload, it->download});
    }
    rows.rules.reserve(rules.size());
    for (auto it = rules.cbegin(); it != rules.cend(); ++it)
        rows.rules.push_back(RuleMatchRecord{std::nullopt, timestamp, it.key().toStdString(), it->count,
                                             it->upload, it->download});
    for (const QString& proxy : remoteOrder)
        rows.remoteAddresses.emplace_back(proxy.toStdString(), remote.value(proxy).toStdString());
    return rows;
}

} // namespace tarnwick::stats
