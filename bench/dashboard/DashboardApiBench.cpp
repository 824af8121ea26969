// The dashboard's client on the large replies fakecore renders (10,000 connections, 5,000
// proxies in 100 groups): decoding into its records, the connection rows with their texts,
// the 3-second poll's count and the group assembly (beside the tray's, on the same records).

#include "bench/api/FakeCoreReplies.h"
#include "bench/support/ProcessCpu.h"
#include "common/async/SerialWorker.h"
#include "common/coreapi/AllocatorSettings.h"
#include "common/coreapi/ConnectionRecords.h"
#include "common/coreapi/ConnectionStats.h"
#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/ProxyGroupAssembly.h"
#include "dashboard/api/ConnectionObject.h"
#include "dashboard/api/PageRecords.h"
#include "dashboard/api/ReplyReading.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

using namespace tarnwick;

namespace {

void DecodeConnectionRecords(benchmark::State& state) {
    const QByteArray& body = bench::coreReplies().connections;
    qsizetype count = 0;
    for (auto _ : state) {
        api::ConnectionsResponse r = api::ConnectionsResponse::fromJson(body);
        count = r.connections ? r.connections->size() : 0;
        benchmark::DoNotOptimize(r);
    }
    state.counters["connections"] = double(count);
    state.counters["reply_bytes"] = double(body.size());
}
BENCHMARK(DecodeConnectionRecords)->Unit(benchmark::kMillisecond);

QList<dashboard::ConnectionObject> buildRows(QList<api::ConnectionInfo> connections) {
    QList<dashboard::ConnectionObject> rows;
    rows.reserve(connections.size());
    const QDateTime now = QDateTime::currentDateTime();
    for (const api::ConnectionInfo& c : connections)
        rows.append(dashboard::ConnectionObject(c, 2048, 512, now));
    return rows;
}

void BuildConnectionRows(benchmark::State& state) {
    const QList<api::ConnectionInfo> connections =
        *api::ConnectionsResponse::fromJson(bench::coreReplies().connections).connections;
    for (auto _ : state) {
        QList<dashboard::ConnectionObject> rows = buildRows(connections);
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(connections.size());
}
BENCHMARK(BuildConnectionRows)->Unit(benchmark::kMillisecond);

// Rows built on a worker and handed to this (the main) thread, as the connections screen does.
void ConnectionRowsOnWorkerToMainThread(benchmark::State& state) {
    const QList<api::ConnectionInfo> connections =
        *api::ConnectionsResponse::fromJson(bench::coreReplies().connections).connections;
    async::SerialWorker worker(QStringLiteral("bench"));
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        QEventLoop loop;
        QList<dashboard::ConnectionObject> rows;
        auto run = [](async::SerialWorker* w, QList<api::ConnectionInfo> in,
                      QList<dashboard::ConnectionObject>* out, QEventLoop* l) -> QCoro::Task<void> {
            *out = co_await w->run(&buildRows, in);
            l->quit();
        };
        auto task = run(&worker, connections, &rows, &loop);
        if (rows.isEmpty())
            loop.exec();
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(ConnectionRowsOnWorkerToMainThread)->Unit(benchmark::kMillisecond)->UseManualTime();

void CountConnections(benchmark::State& state) {
    const QByteArray& body = bench::coreReplies().connections;
    for (auto _ : state) {
        api::ConnectionStats stats = api::countConnections(body);
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(CountConnections)->Unit(benchmark::kMillisecond);

struct DecodedGroups {
    dashboard::ProxyGroupsResponse groups;
    dashboard::ProxiesResponse proxies;
};

// As the client's worker reads them: "/group", then "/proxies", through one text pool.
const DecodedGroups& decodedGroups() {
    static const DecodedGroups decoded = [] {
        api::fastjson::StringPool pool(api::fastjson::StringPool::Keys::copied);
        DecodedGroups d;
        d.groups = dashboard::ProxyGroupsResponse::fromJson(bench::coreReplies().group, pool);
        d.proxies = dashboard::ProxiesResponse::fromJson(bench::coreReplies().proxies, pool);
        return d;
    }();
    return decoded;
}

void assemble(benchmark::State& state, const api::GroupAssemblyOptions& options) {
    const DecodedGroups& decoded = decodedGroups();
    qsizetype memberships = 0;
    for (auto _ : state) {
        QList<dashboard::ProxyGroup> result =
            api::assembleProxyGroups(decoded.groups.proxies, decoded.proxies.proxies, options);
        memberships = 0;
        for (const dashboard::ProxyGroup& g : result)
            memberships += g.all.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["memberships"] = double(memberships);
    state.counters["proxies"] = double(decoded.proxies.proxies.size());
}

// The proxies page's groups: hidden ones kept, member types and final nodes.
void AssembleProxyGroups(benchmark::State& state) {
    assemble(state, api::kDashboardGroups);
}
BENCHMARK(AssembleProxyGroups)->Unit(benchmark::kMillisecond);

// The same records as the tray's menu assembles them, for comparison in the same run.
void AssembleProxyGroupsForTheMenu(benchmark::State& state) {
    assemble(state, api::kMenuGroups);
}
BENCHMARK(AssembleProxyGroupsForTheMenu)->Unit(benchmark::kMillisecond);

void DecodeAndAssembleProxyGroups(benchmark::State& state) {
    const bench::CoreReplies& replies = bench::coreReplies();
    for (auto _ : state) {
        QList<dashboard::ProxyGroup> result =
            api::assembleProxyGroupsFromReplies(replies.group, replies.proxies, api::kDashboardGroups);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(DecodeAndAssembleProxyGroups)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    QCoreApplication app(argc, argv);        // fakecore's launcher and the worker's hops need an event loop
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::stopCore();
    return 0;
}
