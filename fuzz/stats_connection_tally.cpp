// Two samples of the core's "/connections" as the statistics sampler tallies them: the first
// against nothing (with a baseline time, as after adopting a running core), the second against
// the first. Input: [first reply][NUL][second reply].
#include "common/coreapi/ConnectionRecords.h"
#include "common/json/JsonDecodeError.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/stats/ConnectionSampling.h"

using namespace tarnwick;

namespace {

QList<api::ConnectionInfo> decode(const QByteArray& bytes) {
    try {
        const api::ConnectionsResponse reply = api::ConnectionsResponse::fromJson(bytes);
        return reply.connections.value_or(QList<api::ConnectionInfo>{});
    } catch (const json::JsonDecodeError&) {
        return {};
    }
}

void check(const stats::SampleRows& rows) {
    for (const trafficdb::TrafficRecord& row : rows.traffic)
        fuzz::require(row.upload >= 0 && row.download >= 0, "no row counts negative bytes");
    for (const trafficdb::RuleMatchRecord& row : rows.rules)
        fuzz::require(row.upload >= 0 && row.download >= 0 && row.count > 0, "no rule counts negative bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    const qsizetype cut = input.indexOf('\0');
    const QList<api::ConnectionInfo> first = decode(cut < 0 ? input : input.left(cut));
    const QList<api::ConnectionInfo> second = decode(cut < 0 ? QByteArray() : input.mid(cut + 1));

    const stats::SampleRows one = stats::tallySample(first, {}, 1'700'000'000, 1'700'000'000);
    check(one);
    const stats::SampleRows two = stats::tallySample(second, one.snapshot, 1'700'000'001);
    check(two);
    return 0;
}
