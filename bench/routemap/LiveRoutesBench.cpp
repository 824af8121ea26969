// The live range's main-thread step: the core's 10,000 connections and 5,000 proxies (fakecore's
// large replies, decoded beforehand as the client does on its worker) and 5,000 stored locations
// turned into nodes and routes. The connections are spread over all proxies and a tenth of the
// proxies dial through a group, so lookups and chain walks vary.

#include "bench/api/FakeCoreReplies.h"
#include "common/coreapi/AllocatorSettings.h"
#include "common/coreapi/ConnectionRecords.h"
#include "dashboard/api/PageRecords.h"
#include "dashboard/routemap/live/LiveRoutes.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tarnwick;
using namespace tarnwick::routemap;

namespace {

struct Inputs {
    QList<api::ConnectionInfo> connections;
    QMap<QString, dashboard::ProxyNode> proxies;
    QList<ProxyLocationRecord> locations;
};

const Inputs& inputs() {
    static const Inputs made = [] {
        Inputs in;
        const bench::CoreReplies& replies = bench::coreReplies();
        in.connections = api::ConnectionsResponse::fromJson(replies.connections)
                             .connections.value_or(QList<api::ConnectionInfo>());
        in.proxies = dashboard::ProxiesResponse::fromJson(replies.proxies).proxies;
        QStringList groups;
        QStringList plain;
        for (auto it = in.proxies.cbegin(); it != in.proxies.cend(); ++it)
            (it->all && !it->all->isEmpty() ? groups : plain).append(it.key());
        int index = 0;
        for (const QString& name : plain) {
            if (index < 5000) {
                // Half stored under a tagged name, as subscriptions often name them.
                const QString stored = index % 2 ? QStringLiteral("[T%1] ").arg(index % 40) + name : name;
                ProxyLocationRecord record;
                record.name = stored;
                record.remoteIP = QStringLiteral("203.0.%1.%2").arg(index / 250).arg(index % 250);
                record.latitude = -60 + (index * 7) % 130;
                record.longitude = -170 + (index * 13) % 340;
                record.country = QStringLiteral("JP");
                record.city = QStringLiteral("City %1").arg(index % 300);
                in.locations.append(record);
            }
            if (index % 10 == 0 && !groups.isEmpty())
                in.proxies[name].dialerProxy = groups[index % groups.size()];
            ++index;
        }
        // fakecore sends every connection through the one proxy its group has selected; spread
        // them over all proxies so the lookups and chain walks vary as with a real profile.
        for (qsizetype i = 0; i < in.connections.size(); ++i) {
            if (in.connections[i].chains && !in.connections[i].chains->isEmpty() && !plain.isEmpty())
                (*in.connections[i].chains)[0] = plain[i % plain.size()];
        }
        return in;
    }();
    return made;
}

void BuildLiveRouteData(benchmark::State& state) {
    const Inputs& in = inputs();
    qsizetype nodes = 0;
    qsizetype routes = 0;
    for (auto _ : state) {
        LiveRouteData data = buildLiveRouteData(in.connections, in.proxies, in.locations);
        nodes = data.proxyNodes.size();
        routes = data.transitRoutes.size();
        benchmark::DoNotOptimize(data);
    }
    state.counters["connections"] = double(in.connections.size());
    state.counters["proxies"] = double(in.proxies.size());
    state.counters["locations"] = double(in.locations.size());
    state.counters["nodes"] = double(nodes);
    state.counters["routes"] = double(routes);
}
BENCHMARK(BuildLiveRouteData)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    QCoreApplication app(argc, argv);        // fakecore's launcher needs an event loop
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::stopCore();
    return 0;
}
