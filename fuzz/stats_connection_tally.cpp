// Two samples of the core's "/connections" as the statistics sampler tallies them: the first
// against nothing (with a baseline time, as after adopting a running core), the second against
// the first. The running tally, which reads each reply against the one before and decodes only
// what changed, must give the rows of the whole-reply tally and refuse what the decoder
// refuses; the count and totals it hands out are those of the count pass. Its reader, record by
// record, must give each reply's connections exactly as the decoder does and refuse with the
// decoder's error. Input: [first reply][NUL][second reply].
#include "common/coreapi/ConnectionChanges.h"
#include "common/coreapi/ConnectionRecords.h"
#include "common/coreapi/ConnectionStats.h"
#include "common/json/JsonDecodeError.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/stats/ConnectionSampling.h"
#include "menubar/stats/ConnectionTally.h"

#include <functional>
#include <limits>
#include <map>
#include <tuple>

using namespace tarnwick;

namespace {

std::optional<api::ConnectionsResponse> decode(const QByteArray& bytes) {
    try {
        return api::ConnectionsResponse::fromJson(bytes);
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    }
}

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

void check(const stats::SampleRows& rows) {
    for (const trafficdb::TrafficRecord& row : rows.traffic)
        fuzz::require(row.upload >= 0 && row.download >= 0, "no row counts negative bytes");
    for (const trafficdb::RuleMatchRecord& row : rows.rules)
        fuzz::require(row.upload >= 0 && row.download >= 0 && row.count > 0, "no rule counts negative bytes");
}

// Rows by what they count under, summed (two texts can make one name in UTF-8).
using RowSums = std::map<std::tuple<int, std::string>, std::tuple<qint64, qint64, qint64>>;
RowSums sums(const stats::SampleRows& rows) {
    RowSums out;
    const auto add = [&](int kind, const std::string& name, qint64 count, qint64 up, qint64 down) {
        auto& [c, u, d] = out[{kind, name}];
        c += count;
        u = saturatingAdd(u, up);
        d = saturatingAdd(d, down);
    };
    for (const trafficdb::TrafficRecord& row : rows.traffic)
        add(static_cast<int>(row.category), row.name, 0, row.upload, row.download);
    for (const trafficdb::RuleMatchRecord& row : rows.rules)
        add(-1, row.ruleKey, row.count, row.upload, row.download);
    return out;
}

QString failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const json::JsonDecodeError& error) {
        return error.path() + QStringLiteral(": ") + error.problem();
    }
    return {};
}

// Each reply's connections rebuilt from what the reader decoded and the slots it kept.
void compareRecords(const QByteArray& firstBody, const QByteArray& secondBody) {
    api::ConnectionChangeReader reader;
    std::map<std::uint32_t, api::ConnectionInfo> bySlot;
    for (const QByteArray* body : {&firstBody, &secondBody}) {
        const std::optional<api::ConnectionsResponse> whole = decode(*body);
        api::ConnectionChanges changes;
        const QString failure = failureOf([&] { changes = reader.read(*body); });
        fuzz::require(failure == failureOf([&] { api::ConnectionsResponse::fromJson(*body); }),
                      "the reader refuses with the decoder's error");
        if (!whole)
            continue;
        fuzz::require(changes.listed == whole->connections.has_value(), "a list when the decoder has one");
        fuzz::require(changes.downloadTotal == whole->downloadTotal &&
                          changes.uploadTotal == whole->uploadTotal && changes.memory == whole->memory,
                      "the decoder's totals");
        if (!changes.listed)
            continue;
        QList<api::ConnectionInfo> list;
        for (const api::ConnectionChanges::Seen& seen : changes.connections) {
            if (seen.decoded >= 0)
                bySlot[seen.slot] = changes.decoded[seen.decoded];
            fuzz::require(bySlot.count(seen.slot) == 1, "a connection not decoded again was decoded before");
            api::ConnectionInfo info = bySlot[seen.slot];
            info.upload = seen.upload;
            info.download = seen.download;
            list.append(info);
        }
        fuzz::require(list == *whole->connections, "the decoder's records");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    const qsizetype cut = input.indexOf('\0');
    const QByteArray firstBody = cut < 0 ? input : input.left(cut);
    const QByteArray secondBody = cut < 0 ? QByteArray() : input.mid(cut + 1);

    // The whole-reply tally, as the sampler ran it before: a reply refused or without a list is
    // no sample.
    std::optional<std::int64_t> baseline = 1'700'000'000;
    stats::SnapshotMap last;
    std::optional<stats::SampleRows> expected[2];
    std::int64_t timestamp = 1'700'000'000;
    for (int i = 0; i < 2; ++i) {
        const std::optional<api::ConnectionsResponse> reply = decode(i == 0 ? firstBody : secondBody);
        ++timestamp;
        if (!reply || !reply->connections)
            continue;
        expected[i] = stats::tallySample(*reply->connections, last, timestamp, baseline);
        check(*expected[i]);
        last = expected[i]->snapshot;
        baseline.reset();
    }

    stats::ConnectionTally tally;
    baseline = 1'700'000'000;
    timestamp = 1'700'000'000;
    for (int i = 0; i < 2; ++i) {
        const QByteArray& body = i == 0 ? firstBody : secondBody;
        ++timestamp;
        std::optional<stats::SampleRows> rows;
        bool refused = false;
        api::ConnectionStats figures{-1, -1, -1};
        try {
            rows = tally.sample(body, timestamp, baseline, &figures);
        } catch (const json::JsonDecodeError&) {
            refused = true;
        }
        fuzz::require(refused == !decode(body).has_value(),
                      "the running tally refuses what the decoder refuses");
        fuzz::require(figures == api::countConnections(body), "the count and totals of the count pass");
        fuzz::require(rows.has_value() == expected[i].has_value(),
                      "a sample when the whole-reply tally has one");
        if (!rows)
            continue;
        baseline.reset();
        fuzz::require(sums(*rows) == sums(*expected[i]), "the same rows as the whole-reply tally");
        fuzz::require(rows->remoteAddresses == expected[i]->remoteAddresses, "the same remote addresses");
    }
    compareRecords(firstBody, secondBody);
    return 0;
}
