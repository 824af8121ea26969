// A sampler tick against a running fakecore with 10,000 connections whose counters move every
// tick: the whole tick, the main thread's share of it (its CPU time), the tally on the sampler's
// worker and the write transaction; then the reading and the tally on their own, and the write
// of a heavy user's sample on its own.
#include "bench/support/BenchTasks.h"
#include "bench/support/LaterConnections.h"
#include "bench/support/ProcessCpu.h"
#include "common/async/Clock.h"
#include "common/coreapi/AllocatorSettings.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "common/trafficdb/TrafficSchema.h"
#include "menubar/stats/ConnectionSampling.h"
#include "menubar/stats/ConnectionTally.h"
#include "menubar/stats/TrafficDatabase.h"
#include "menubar/stats/TrafficStatisticsService.h"
#include "menubar/stats/TrafficStore.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

using namespace tarnwick;

namespace {

const char* const kProfile = R"(mixed-port: 0
log-level: silent
proxies:
  - {name: hk-01, type: ss, server: 203.0.113.10, port: 443, cipher: aes-128-gcm, password: x}
  - {name: jp-01, type: vmess, server: jp.example.com, port: 443, uuid: x}
  - {name: us-01, type: ss, server: 198.51.100.3, port: 443, cipher: aes-128-gcm, password: x}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Auto, hk-01, jp-01, us-01, DIRECT]}
  - {name: Auto, type: url-test, proxies: [hk-01, jp-01, us-01]}
rules:
  - DOMAIN-SUFFIX,google.com,Proxy
  - DOMAIN-KEYWORD,github,Auto
  - DOMAIN-SUFFIX,apple.com,DIRECT
  - GEOIP,CN,DIRECT
  - MATCH,Proxy
)";

struct Bench {
    QTemporaryDir dir;
    std::unique_ptr<fakecore::FakeCoreProcess> core;
    std::shared_ptr<api::ClashAPIClient> client;
};

Bench& bench() {
    static std::unique_ptr<Bench> b;
    if (!b) {
        b = std::make_unique<Bench>();
        b->core = std::make_unique<fakecore::FakeCoreProcess>(b->dir.filePath("core"));
        fakecore::FakeCoreOptions options;
        options.configText = kProfile;
        options.requestLog = false;
        // Counters move every 50 ms and 5 % of the connections are replaced each tick, so every
        // sample has deltas for most connections.
        options.environment = {
            {"FAKECORE_CONNECTIONS", "10000"}, {"FAKECORE_TICK_MS", "50"}, {"FAKECORE_CHURN", "5"}};
        b->core->start(options);
        b->client =
            std::make_shared<api::ClashAPIClient>(api::trayClientSettings(b->core->socketPath(), QString()));
    }
    return *b;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_SamplerTick(benchmark::State& state) {
    Bench& b = bench();
    async::ManualClock clock; // the sampler's own loop takes its first sample and then waits
    stats::TrafficStatisticsOptions options;
    options.clock = &clock;
    options.databasePath = b.dir.filePath("traffic_stats.db");
    stats::TrafficStatisticsService sampler(options);
    bench::runToEnd(sampler.start(b.client));
    while (clock.sleeperCount() < 2) // both loops wait: the first sample is over
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    double mainMs = 0, fetch = 0, tally = 0, write = 0, rows = 0, connections = 0;
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        const double cpuBefore = threadCpuMs();
        bench::runToEnd(sampler.pollConnections());
        mainMs += threadCpuMs() - cpuBefore;
        const stats::SampleTimings& t = sampler.lastSampleTimings();
        fetch += t.fetchMs;
        tally += t.tallyMs;
        write += t.writeMs;
        rows += t.trafficRows + t.ruleRows;
        connections += t.connections;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["main_thread_cpu_ms"] = mainMs / n;
    state.counters["fetch_decode_ms"] = fetch / n;
    state.counters["tally_ms"] = tally / n;
    state.counters["write_ms"] = write / n;
    state.counters["rows"] = rows / n;
    state.counters["connections"] = connections / n;
    bench::runToEnd(sampler.stop());
}
BENCHMARK(BM_SamplerTick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// The tally alone over one decoded reply of 10,000 connections, as a later sample sees it.
void BM_Tally(benchmark::State& state) {
    Bench& b = bench();
    api::ConnectionsResponse first;
    bench::runToEnd(
        [](std::shared_ptr<api::ClashAPIClient> c, api::ConnectionsResponse* out) -> QCoro::Task<void> {
            *out = co_await c->getConnections();
        }(b.client, &first));
    const stats::SampleRows previous = stats::tallySample(*first.connections, {}, 1);
    QList<api::ConnectionInfo> later = *first.connections;
    for (auto& c : later) {
        c.upload = c.upload.value_or(0) + 1000;
        c.download = c.download.value_or(0) + 5000;
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        const stats::SampleRows r = stats::tallySample(later, previous.snapshot, 2);
        rows = r.traffic.size() + r.rules.size();
        benchmark::DoNotOptimize(r.traffic.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["connections"] = static_cast<double>(later.size());
}
BENCHMARK(BM_Tally)->Unit(benchmark::kMillisecond);

QByteArray connectionsReply() {
    static const QByteArray body = [] {
        QByteArray out;
        bench::runToEnd([](std::shared_ptr<api::ClashAPIClient> c, QByteArray* o) -> QCoro::Task<void> {
            *o = co_await c->request(QStringLiteral("GET"), QStringLiteral("/connections"));
        }(bench().client, &out));
        return out;
    }();
    return body;
}

// A sample's reading and tally as the sampler runs them now, one reply after the other: every
// counter grown since the reply before, one connection in a hundred replaced.
void BM_SampleReply(benchmark::State& state) {
    const QByteArray first = connectionsReply();
    const QByteArray later = bench::laterConnectionsReply(first, 100);
    stats::ConnectionTally tally;
    tally.sample(first, 1);
    bool odd = false;
    std::int64_t ts = 1;
    double tallyMs = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        odd = !odd;
        const std::optional<stats::SampleRows> r = tally.sample(odd ? later : first, ++ts);
        tallyMs += tally.lastTallyMs();
        rows = r->traffic.size() + r->rules.size();
        benchmark::DoNotOptimize(r->traffic.data());
    }
    state.counters["tally_ms"] = tallyMs / static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["connections"] = static_cast<double>(tally.lastConnectionCount());
}
BENCHMARK(BM_SampleReply)->Unit(benchmark::kMillisecond);

// The same read and tally in the app's rhythm: before each sample the thread sleeps
// `state.range(0)` ms (off the clock), as the sampler's worker waits between polls; 0 is the
// back-to-back reference in the same run. Time: the thread's CPU a sample (nothing else runs).
// What a sleep adds is what the next sample pays for caches and processor state given away
// meanwhile; on a quiet machine the app's threads pay it at every poll.
void BM_SampleReplyAfterASleep(benchmark::State& state) {
    const QByteArray first = connectionsReply();
    const QByteArray later = bench::laterConnectionsReply(first, 100);
    stats::ConnectionTally tally;
    tally.sample(first, 1);
    bool odd = false;
    std::int64_t ts = 1;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        state.ResumeTiming();
        const double from = threadCpuMs();
        odd = !odd;
        const std::optional<stats::SampleRows> r = tally.sample(odd ? later : first, ++ts);
        benchmark::DoNotOptimize(r->traffic.data());
        state.SetIterationTime((threadCpuMs() - from) / 1e3);
    }
    state.SetLabel("thread-cpu");
}
BENCHMARK(BM_SampleReplyAfterASleep)
    ->ArgName("sleep_ms")
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

// The same replies as the sampler read them before: each decoded whole, then tallied whole
// against the previous sample's snapshot.
void BM_SampleReplyDecodedWhole(benchmark::State& state) {
    const QByteArray first = connectionsReply();
    const QByteArray later = bench::laterConnectionsReply(first, 100);
    stats::SampleRows previous =
        stats::tallySample(*api::ConnectionsResponse::fromJson(first).connections, {}, 1);
    bool odd = false;
    std::int64_t ts = 1;
    for (auto _ : state) {
        odd = !odd;
        const api::ConnectionsResponse r = api::ConnectionsResponse::fromJson(odd ? later : first);
        previous = stats::tallySample(*r.connections, previous.snapshot, ++ts);
        benchmark::DoNotOptimize(previous.traffic.data());
    }
}
BENCHMARK(BM_SampleReplyDecodedWhole)->Unit(benchmark::kMillisecond);

// Decoding one reply of 10,000 connections (what the client's worker did after the transfer).
void BM_DecodeConnections(benchmark::State& state) {
    Bench& b = bench();
    QByteArray body;
    bench::runToEnd([](std::shared_ptr<api::ClashAPIClient> c, QByteArray* out) -> QCoro::Task<void> {
        *out = co_await c->request(QStringLiteral("GET"), QStringLiteral("/connections"));
    }(b.client, &body));
    std::size_t count = 0;
    for (auto _ : state) {
        const api::ConnectionsResponse r = api::ConnectionsResponse::fromJson(body);
        count = r.connections ? static_cast<std::size_t>(r.connections->size()) : 0;
        benchmark::DoNotOptimize(r.connections);
    }
    state.counters["connections"] = static_cast<double>(count);
    state.counters["reply_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeConnections)->Unit(benchmark::kMillisecond);

// A heavy user's sample of 10,000 connections as the app writes it: 1,630 proxy, 9 process,
// 1 interface and 4,566 host name rows and 3,194 rule rows.
struct HeavySample {
    std::vector<stats::TrafficRecord> traffic;
    std::vector<stats::RuleMatchRecord> rules;

    HeavySample() {
        using trafficdb::TrafficCategory;
        const std::pair<TrafficCategory, int> kinds[] = {{TrafficCategory::proxy, 1630},
                                                         {TrafficCategory::process, 9},
                                                         {TrafficCategory::interface, 1},
                                                         {TrafficCategory::hostname, 4566}};
        for (const auto& [category, count] : kinds) {
            for (int i = 0; i < count; ++i)
                traffic.push_back(stats::TrafficRecord{
                    std::nullopt, 0, category, "node-" + std::to_string(i * 7919 % 100000) + ".example.com",
                    1000 + i, 20000 + i});
        }
        for (int i = 0; i < 3194; ++i)
            rules.push_back(stats::RuleMatchRecord{std::nullopt, 0,
                                                   "DomainSuffix::site-" + std::to_string(i) + ".example.org",
                                                   1, 1000 + i, 20000 + i});
    }

    void stamp(std::int64_t ts) {
        for (auto& r : traffic)
            r.timestamp = ts;
        for (auto& r : rules)
            r.timestamp = ts;
    }
};

// What the calling thread did so far: its CPU time (user, system) and its read and write calls.
struct ThreadUse {
    double userMs = 0, systemMs = 0, reads = 0, writes = 0, writtenBytes = 0;

    static ThreadUse now() {
        ThreadUse u;
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        u.userMs =
            static_cast<double>(r.ru_utime.tv_sec) * 1e3 + static_cast<double>(r.ru_utime.tv_usec) / 1e3;
        u.systemMs =
            static_cast<double>(r.ru_stime.tv_sec) * 1e3 + static_cast<double>(r.ru_stime.tv_usec) / 1e3;
        if (std::FILE* f = std::fopen("/proc/thread-self/io", "r")) {
            char key[32];
            double value = 0;
            while (std::fscanf(f, "%31[^:]: %lf\n", key, &value) == 2) {
                const std::string k = key;
                if (k == "syscr")
                    u.reads = value;
                else if (k == "syscw")
                    u.writes = value;
                else if (k == "wchar")
                    u.writtenBytes = value;
            }
            std::fclose(f);
        }
        return u;
    }
};

// The statistics writer's transaction of one heavy sample, one sample after the other, into a
// file that already holds `state.range(0)` of them: CPU a sample (user and system) and the
// thread's read and write calls a sample (reads of the file and of the log, writes of the log
// and the checkpoints). `state.range(1)`: 0 for a file the app makes now, else the page size of
// a file made before (4096: SQLite's default, which files from earlier versions keep).
void BM_WriteSampleRows(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("traffic_stats.db").toStdString();
    if (state.range(1) != 0) {
        SQLite::Database earlier(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        earlier.exec("PRAGMA page_size = " + std::to_string(state.range(1)));
        earlier.exec("PRAGMA journal_mode = WAL");
    }
    const std::unique_ptr<SQLite::Database> db = trafficdb::openTrafficDbConnection(path);
    state.counters["page_size"] = db->execAndGet("PRAGMA page_size").getDouble();
    trafficdb::migrateTrafficDatabase(*db);
    HeavySample sample;
    std::int64_t ts = 1700000000;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        sample.stamp(++ts);
        stats::TrafficStore(*db).insertSampleRows(sample.traffic, sample.rules);
    }
    const ThreadUse before = ThreadUse::now();
    for (auto _ : state) {
        sample.stamp(++ts);
        stats::TrafficStore(*db).insertSampleRows(sample.traffic, sample.rules);
    }
    const ThreadUse after = ThreadUse::now();
    const double n = static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(sample.traffic.size() + sample.rules.size());
    state.counters["user_ms"] = (after.userMs - before.userMs) / n;
    state.counters["sys_ms"] = (after.systemMs - before.systemMs) / n;
    state.counters["reads"] = (after.reads - before.reads) / n;
    state.counters["writes"] = (after.writes - before.writes) / n;
    state.counters["written_kb"] = (after.writtenBytes - before.writtenBytes) / n / 1024;
    state.counters["file_mb"] = static_cast<double>(QFileInfo(QString::fromStdString(path)).size()) / 1e6;
}
BENCHMARK(BM_WriteSampleRows)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"samples_before", "earlier_page_size"})
    ->Args({0, 0})
    ->Args({200, 0})
    ->Args({200, 4096})
    ->Iterations(120);

// One roll-up and retention run of the sampler after `state.range(0)` heavy samples (9,400 rows
// each) in the 5-minute window it rolls up, the hourly roll-up included; process CPU. The bucket
// rows go again before each run, so every run sums its window anew.
void BM_RollUpRun(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("traffic_stats.db");
    const std::int64_t windowEnd = 1700000100; // a multiple of 300
    {
        const std::unique_ptr<SQLite::Database> db = trafficdb::openTrafficDbConnection(path.toStdString());
        trafficdb::migrateTrafficDatabase(*db);
        HeavySample sample;
        const std::int64_t samples = state.range(0);
        for (std::int64_t i = 0; i < samples; ++i) {
            sample.stamp(windowEnd - 300 + i * 300 / samples);
            stats::TrafficStore(*db).insertSampleRows(sample.traffic, sample.rules);
        }
    }
    const std::unique_ptr<SQLite::Database> peek = trafficdb::openTrafficDbConnection(path.toStdString());
    async::ManualClock clock(async::Clock::TimePoint(std::chrono::seconds(windowEnd + 10)));
    stats::TrafficStatisticsOptions options;
    options.clock = &clock;
    options.databasePath = path;
    stats::TrafficStatisticsService service(options);
    bench::runToEnd(service.start(nullptr)); // no client: only the runs asked for below
    for (auto _ : state) {
        for (const char* table : {"traffic_5min", "rule_stats_5min", "traffic_hourly", "rule_stats_hourly"})
            peek->exec(std::string("DELETE FROM ") + table);
        bench::ProcessCpuIteration timed(state);
        bench::runToEnd(service.aggregate());
    }
    bench::runToEnd(service.stop());
    state.counters["raw_rows"] =
        static_cast<double>(peek->execAndGet("SELECT COUNT(*) FROM traffic_records").getInt64() +
                            peek->execAndGet("SELECT COUNT(*) FROM rule_stats").getInt64());
}
BENCHMARK(BM_RollUpRun)
    ->ArgName("samples")
    ->Arg(300)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What a raw row costs on disk, its table's share and its indexes', after `samples` heavy samples
// (each stamped a second later), as SQLite's page statistics count them. `state.range(0)`: 1 for
// the schema this version makes, 0 for the schema before the unused raw-row indexes were dropped
// (a file of an earlier version until it is opened once).
void BM_RawRowBytes(benchmark::State& state) {
    constexpr int samples = 40;
    double perRow = 0, tablePerRow = 0, indexPerRow = 0, trafficPerRow = 0, rulePerRow = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::unique_ptr<SQLite::Database> db =
            trafficdb::openTrafficDbConnection(dir.filePath("traffic_stats.db").toStdString());
        std::vector<trafficdb::Migration> migrations = trafficdb::trafficMigrations();
        if (state.range(0) == 0)
            migrations.resize(6);
        trafficdb::runMigrations(*db, migrations);
        HeavySample sample;
        for (std::int64_t i = 0; i < samples; ++i) {
            sample.stamp(1700000000 + i);
            stats::TrafficStore(*db).insertSampleRows(sample.traffic, sample.rules);
        }
        const double trafficRows = static_cast<double>(sample.traffic.size()) * samples;
        const double ruleRows = static_cast<double>(sample.rules.size()) * samples;
        double table = 0, index = 0, traffic = 0, rule = 0;
        SQLite::Statement q(*db, "SELECT s.name, m.type, m.tbl_name, SUM(s.pgsize) FROM dbstat s "
                                 "JOIN sqlite_schema m ON m.name = s.name "
                                 "WHERE m.tbl_name IN ('traffic_records', 'rule_stats') GROUP BY s.name");
        while (q.executeStep()) {
            const double bytes = q.getColumn(3).getDouble();
            (q.getColumn(1).getString() == "table" ? table : index) += bytes;
            (q.getColumn(2).getString() == "traffic_records" ? traffic : rule) += bytes;
        }
        perRow = (table + index) / (trafficRows + ruleRows);
        tablePerRow = table / (trafficRows + ruleRows);
        indexPerRow = index / (trafficRows + ruleRows);
        trafficPerRow = traffic / trafficRows;
        rulePerRow = rule / ruleRows;
    }
    state.counters["bytes_per_raw_row"] = perRow;
    state.counters["table_bytes"] = tablePerRow;
    state.counters["index_bytes"] = indexPerRow;
    state.counters["traffic_row_bytes"] = trafficPerRow;
    state.counters["rule_row_bytes"] = rulePerRow;
}
BENCHMARK(BM_RawRowBytes)
    ->ArgName("current_schema")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The location update of the same sample: the remote address of each of its 1,630 proxies,
// the same as the sample before stored.
stats::RemoteAddressMap sampleAddresses() {
    stats::RemoteAddressMap addresses;
    for (int i = 0; i < 1630; ++i)
        addresses.emplace_back("node-" + std::to_string(i),
                               "198.51." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    return addresses;
}

// The rows' own cost: each address read and compared in one transaction.
void BM_UpsertProxyLocationsUnchanged(benchmark::State& state) {
    QTemporaryDir dir;
    const std::unique_ptr<SQLite::Database> db =
        trafficdb::openTrafficDbConnection(dir.filePath("traffic_stats.db").toStdString());
    trafficdb::migrateTrafficDatabase(*db);
    const stats::RemoteAddressMap addresses = sampleAddresses();
    stats::TrafficStore(*db).upsertProxyLocations(addresses, 1700000000);
    std::int64_t ts = 1700000000;
    for (auto _ : state)
        stats::TrafficStore(*db).upsertProxyLocations(addresses, ++ts);
    state.counters["proxies"] = static_cast<double>(addresses.size());
}
BENCHMARK(BM_UpsertProxyLocationsUnchanged)->Unit(benchmark::kMillisecond);

// The same as the sampler asks it, through the database's worker: addresses already written
// by this connection are neither read nor written again.
void BM_UpsertProxyLocationsUnchangedAsSampled(benchmark::State& state) {
    QTemporaryDir dir;
    const auto db = stats::TrafficDatabase::create(dir.filePath("traffic_stats.db"));
    bench::runToEnd(db->open());
    const stats::RemoteAddressMap addresses = sampleAddresses();
    bench::runToEnd(db->upsertProxyLocations(addresses, 1700000000));
    std::int64_t ts = 1700000000;
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        bench::runToEnd(db->upsertProxyLocations(addresses, ++ts));
    }
    bench::runToEnd(db->close());
    state.counters["proxies"] = static_cast<double>(addresses.size());
}
BENCHMARK(BM_UpsertProxyLocationsUnchangedAsSampled)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    tarnwick::trafficdb::applySqliteWriterSettings();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
