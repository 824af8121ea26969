// Decoding and assembly of the large control-API replies, the work that runs on every refresh,
// on replies that fakecore rendered.

#include "bench/api/FakeCoreReplies.h"
#include "bench/support/LaterConnections.h"
#include "bench/support/ProcessCpu.h"
#include "common/coreapi/AllocatorSettings.h"
#include "common/coreapi/ConnectionChanges.h"
#include "common/coreapi/ConnectionRecords.h"
#include "common/coreapi/ConnectionStats.h"
#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/GroupRecords.h"
#include "common/coreapi/PaddedJson.h"
#include "common/coreapi/ProxyGroupAssembly.h"
#include "common/coreapi/ProxyRecords.h"
#include "menubar/api/TrayOperations.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <simdjson.h>

using namespace tarnwick;

namespace {

struct GroupReplies {
    api::ProxyGroupsResponse groups;
    api::ProxiesResponse proxies;
};

// As the client's worker reads them: "/group", then "/proxies", through one text pool.
GroupReplies decodeGroupReplies(const bench::CoreReplies& replies) {
    api::fastjson::StringPool pool(api::fastjson::StringPool::Keys::copied);
    GroupReplies r;
    r.groups = api::ProxyGroupsResponse::fromJson(replies.group, pool);
    r.proxies = api::ProxiesResponse::fromJson(replies.proxies, pool);
    return r;
}

// The group replies scale with the proxies: 100 groups each listing a fifth of them. The
// decode's cost should grow with the bytes, as the reference's does.
void GroupScales(benchmark::internal::Benchmark* b) {
    b->Arg(bench::kDefaultProxies)->Arg(2 * bench::kDefaultProxies)->Unit(benchmark::kMillisecond);
}

void DecodeGroupReplies(benchmark::State& state) {
    const bench::CoreReplies& replies = bench::coreReplies(int(state.range(0)));
    for (auto _ : state) {
        auto [groups, proxies] = decodeGroupReplies(replies);
        benchmark::DoNotOptimize(groups);
        benchmark::DoNotOptimize(proxies);
    }
    state.counters["reply_bytes"] = double(replies.group.size() + replies.proxies.size());
}
BENCHMARK(DecodeGroupReplies)->Apply(GroupScales);

// The yardstick: simdjson's DOM parse of the same two replies with one parser kept between
// rounds, building nothing.
void DomParseGroupReplies(benchmark::State& state) {
    const bench::CoreReplies& replies = bench::coreReplies(int(state.range(0)));
    simdjson::dom::parser parser;
    const simdjson::padded_string group(replies.group.constData(), size_t(replies.group.size()));
    const simdjson::padded_string proxies(replies.proxies.constData(), size_t(replies.proxies.size()));
    for (auto _ : state) {
        for (const simdjson::padded_string* body : {&group, &proxies}) {
            simdjson::dom::element root;
            if (parser.parse(*body).get(root) != simdjson::SUCCESS)
                state.SkipWithError("the reply does not parse");
            benchmark::DoNotOptimize(root);
        }
    }
    state.counters["reply_bytes"] = double(replies.group.size() + replies.proxies.size());
}
BENCHMARK(DomParseGroupReplies)->Apply(GroupScales);

// What runs on the calling (main) thread: the assembly, and dropping the old list.
void AssembleProxyGroups(benchmark::State& state) {
    const auto [groups, proxies] = decodeGroupReplies(bench::coreReplies(int(state.range(0))));
    qsizetype memberships = 0;
    for (auto _ : state) {
        QList<api::ProxyGroup> result = api::assembleProxyGroups(groups, proxies);
        memberships = 0;
        for (const api::ProxyGroup& g : result)
            memberships += g.all.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["memberships"] = double(memberships);
    state.counters["proxies"] = double(proxies.proxies.size());
}
BENCHMARK(AssembleProxyGroups)->Apply(GroupScales);

void DecodeAndAssembleProxyGroups(benchmark::State& state) {
    const bench::CoreReplies& replies = bench::coreReplies(int(state.range(0)));
    for (auto _ : state) {
        const GroupReplies decoded = decodeGroupReplies(replies);
        QList<api::ProxyGroup> result = api::assembleProxyGroups(decoded.groups, decoded.proxies);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(DecodeAndAssembleProxyGroups)->Apply(GroupScales);

// The whole operation against the running fakecore: two exchanges (fakecore renders both
// replies each time), decoding on the client's worker, assembly back on this thread.
void GetProxyGroupsFromFakecore(benchmark::State& state) {
    api::ClashAPIClient client(api::trayClientSettings(bench::coreReplies().socketPath, QString()));
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        QEventLoop loop;
        QList<api::ProxyGroup> result;
        auto run = [](api::ClashAPIClient* c, QList<api::ProxyGroup>* out,
                      QEventLoop* l) -> QCoro::Task<void> {
            *out = co_await c->getProxyGroups();
            l->quit();
        };
        auto task = run(&client, &result, &loop);
        if (result.isEmpty())
            loop.exec();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(GetProxyGroupsFromFakecore)->Unit(benchmark::kMillisecond)->UseManualTime();

void DecodeConnections(benchmark::State& state) {
    const QByteArray& reply = bench::coreReplies().connections;
    for (auto _ : state) {
        api::ConnectionsResponse r = api::ConnectionsResponse::fromJson(reply);
        benchmark::DoNotOptimize(r);
    }
    state.counters["reply_bytes"] = double(reply.size());
}
BENCHMARK(DecodeConnections)->Unit(benchmark::kMillisecond);

// The one-second poll as the tray reads it: each reply against the one before, where every
// counter grew and one connection in a hundred was replaced (two replies in turn, each the
// other's "later"); only the replaced connections are decoded whole.
void ReadConnectionChanges(benchmark::State& state) {
    const QByteArray& first = bench::coreReplies().connections;
    const QByteArray later = bench::laterConnectionsReply(first, 100);
    api::ConnectionChangeReader reader;
    reader.read(first);
    bool odd = false;
    qsizetype decoded = 0;
    for (auto _ : state) {
        odd = !odd;
        const api::ConnectionChanges changes = reader.read(odd ? later : first);
        decoded = qsizetype(changes.decoded.size());
        benchmark::DoNotOptimize(changes.connections.data());
    }
    state.counters["decoded_per_read"] = double(decoded);
    state.counters["connections"] = double(reader.size());
}
BENCHMARK(ReadConnectionChanges)->Unit(benchmark::kMillisecond);

// The same reader on a reply whose every connection is new: the first poll, or a core that
// replaced them all.
void ReadConnectionChangesAllNew(benchmark::State& state) {
    const QByteArray& first = bench::coreReplies().connections;
    const QByteArray later = bench::laterConnectionsReply(first, 1);
    api::ConnectionChangeReader reader;
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        const api::ConnectionChanges changes = reader.read(odd ? later : first);
        benchmark::DoNotOptimize(changes.decoded.front());
    }
}
BENCHMARK(ReadConnectionChangesAllNew)->Unit(benchmark::kMillisecond);

// The yardstick for both: simdjson's DOM parse of the same bytes with a kept parser, building
// nothing.
void SimdjsonDomParseConnections(benchmark::State& state) {
    const QByteArray& reply = bench::coreReplies().connections;
    const api::PaddedJson padded(reply);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded.view()).get(root))
            state.SkipWithError("not JSON");
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(SimdjsonDomParseConnections)->Unit(benchmark::kMillisecond);

void CountConnections(benchmark::State& state) {
    const QByteArray& reply = bench::coreReplies().connections;
    qint64 count = 0;
    for (auto _ : state) {
        const api::ConnectionStats stats = api::countConnections(reply);
        count = stats.count;
        benchmark::DoNotOptimize(stats);
    }
    state.counters["connections"] = double(count);
}
BENCHMARK(CountConnections)->Unit(benchmark::kMillisecond);

// The yardstick: Qt's own parser on the same bytes, building nothing.
void QJsonDocumentParseConnections(benchmark::State& state) {
    const QByteArray& reply = bench::coreReplies().connections;
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(reply);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(QJsonDocumentParseConnections)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    QCoreApplication app(argc, argv);        // fakecore's launcher and the client's tasks need an event loop
    QTemporaryDir data;
    qputenv("TARNWICK_DATA_DIR", data.path().toUtf8()); // the client logs; keep it out of the real folder
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::stopCore();
    return 0;
}
