// Decoding and assembly of the large control-API replies, the work that runs on every refresh.

#include "bench/api/ReplyFixtures.h"
#include "menubar/api/ConnectionRecords.h"
#include "menubar/api/ConnectionStats.h"
#include "menubar/api/GroupRecords.h"
#include "menubar/api/ProxyGroupAssembly.h"
#include "menubar/api/ProxyRecords.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace tarnwick;

namespace {

const bench::GroupReplies& groupReplies() {
    static const bench::GroupReplies replies = bench::makeGroupReplies(5000, 100, 100000);
    return replies;
}

const QByteArray& connectionsReply() {
    static const QByteArray reply = bench::makeConnectionsReply(10000);
    return reply;
}

void DecodeGroupReplies(benchmark::State& state) {
    const bench::GroupReplies& replies = groupReplies();
    for (auto _ : state) {
        api::ProxyGroupsResponse groups = api::ProxyGroupsResponse::fromJson(replies.group);
        api::ProxiesResponse proxies = api::ProxiesResponse::fromJson(replies.proxies);
        benchmark::DoNotOptimize(groups);
        benchmark::DoNotOptimize(proxies);
    }
    state.counters["bytes"] = double(replies.group.size() + replies.proxies.size());
}
BENCHMARK(DecodeGroupReplies)->Unit(benchmark::kMillisecond);

void AssembleProxyGroups(benchmark::State& state) {
    const api::ProxyGroupsResponse groups = api::ProxyGroupsResponse::fromJson(groupReplies().group);
    const api::ProxiesResponse proxies = api::ProxiesResponse::fromJson(groupReplies().proxies);
    for (auto _ : state) {
        QList<api::ProxyGroup> result = api::assembleProxyGroups(groups, proxies);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(AssembleProxyGroups)->Unit(benchmark::kMillisecond);

void DecodeAndAssembleProxyGroups(benchmark::State& state) {
    const bench::GroupReplies& replies = groupReplies();
    for (auto _ : state) {
        QList<api::ProxyGroup> result =
            api::assembleProxyGroups(api::ProxyGroupsResponse::fromJson(replies.group),
                                     api::ProxiesResponse::fromJson(replies.proxies));
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(DecodeAndAssembleProxyGroups)->Unit(benchmark::kMillisecond);

void DecodeConnections(benchmark::State& state) {
    const QByteArray& reply = connectionsReply();
    for (auto _ : state) {
        api::ConnectionsResponse r = api::ConnectionsResponse::fromJson(reply);
        benchmark::DoNotOptimize(r);
    }
    state.counters["bytes"] = double(reply.size());
}
BENCHMARK(DecodeConnections)->Unit(benchmark::kMillisecond);

void CountConnections(benchmark::State& state) {
    const QByteArray& reply = connectionsReply();
    for (auto _ : state) {
        api::ConnectionStats stats = api::countConnections(reply);
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(CountConnections)->Unit(benchmark::kMillisecond);

// The yardstick: Qt's own parser on the same bytes, without building anything.
void QJsonDocumentParseConnections(benchmark::State& state) {
    const QByteArray& reply = connectionsReply();
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(reply);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(QJsonDocumentParseConnections)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
