// The start-up location work by proxy count, on a new statistics file as at the first start: the
// refresh that lists the configured proxies, resolves their servers and stores them, and the
// GeoIP priority pass over servers whose addresses are never sent. Both hop between the main
// thread and the database's worker, so each is timed with the process CPU clock (all threads):
// the reported time is CPU, not wall time, which is the counter wall_ms. Last, the refresh's
// queries to a running fakecore's DNS, one after the other as the refresh asks them: the app's
// CPU for each (the core's is its own process's), and the whole refresh with them.
#include "bench/support/BenchTasks.h"
#include "bench/support/ProcessCpu.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/stats/CoreDnsResolver.h"
#include "menubar/stats/GeoLocationService.h"
#include "menubar/stats/ProxyLocationService.h"
#include "menubar/stats/TrafficDatabase.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <ctime>

using namespace tarnwick;

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A runtime configuration of `proxies` proxies, each on its own server host.
QByteArray locationProfile(int proxies) {
    QByteArray text = "mixed-port: 0\nproxies:\n";
    for (int i = 0; i < proxies; ++i) {
        text += "  - {name: \"node " + QByteArray::number(i) + "\", type: ss, server: n" +
                QByteArray::number(i) + ".example.net, port: 443, cipher: aes-128-gcm, password: x}\n";
    }
    return text;
}

// Answers at once, as a core's DNS with everything cached would: what is left is the app's work.
stats::DnsResolver instantResolver() {
    return [](std::vector<QString> hosts) -> QCoro::Task<std::vector<std::optional<QString>>> {
        std::vector<std::optional<QString>> addresses;
        for (const QString& host : hosts)
            addresses.emplace_back(QStringLiteral("198.51.100.%1").arg(1 + qHash(host) % 254));
        co_return addresses;
    };
}

struct LocationRun {
    QTemporaryDir dir;
    std::shared_ptr<stats::TrafficDatabase> db;

    explicit LocationRun(int proxies) {
        QDir().mkpath(dir.filePath("work"));
        QFile config(dir.filePath("work/config.yaml"));
        config.open(QIODevice::WriteOnly);
        config.write(locationProfile(proxies));
        config.close();
        db = stats::TrafficDatabase::create(dir.filePath("traffic_stats.db"));
        bench::runToEnd(db->open());
    }
    ~LocationRun() { bench::runToEnd(db->close()); }
};

// The refresh with `resolve`, timed by the process CPU clock; wall_ms beside it.
void timeRefresh(benchmark::State& state, const stats::DnsResolver& resolve) {
    const int proxies = static_cast<int>(state.range(0));
    double wallMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<LocationRun>(proxies);
        stats::ProxyLocationService service(profiles::DataFolder(run->dir.path()));
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        const double before = processCpuSeconds();
        bench::runToEnd(service.refreshServerLocations(run->db, resolve));
        state.SetIterationTime(processCpuSeconds() - before);
        wallMs += static_cast<double>(wall.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        run.reset();
        state.ResumeTiming();
    }
    state.counters["wall_ms"] = wallMs / static_cast<double>(state.iterations());
    state.counters["proxies"] = proxies;
}

// A core with its DNS on, for the exchanges as the app makes them.
struct DnsCore {
    QTemporaryDir dir;
    fakecore::FakeCoreProcess core{dir.filePath("core")};

    DnsCore() {
        fakecore::FakeCoreOptions options;
        options.configText =
            "mixed-port: 0\nlog-level: silent\ndns:\n  enable: true\n  nameserver: [223.5.5.5]\n";
        options.requestLog = false;
        core.start(options);
    }
    stats::DnsResolver resolver() const {
        return stats::coreDnsResolver(
            api::ClashAPIClient(api::trayClientSettings(core.socketPath(), QString())));
    }
};

// The app's own work: every look-up answered at once.
void BM_LocationRefresh(benchmark::State& state) {
    timeRefresh(state, instantResolver());
}
BENCHMARK(BM_LocationRefresh)
    ->ArgName("proxies")
    ->Arg(1000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// What a first start pays: the same refresh with each look-up a "/dns/query" exchange with a
// running core, one after the other. The time is the app's CPU; the core's is its own process's.
void BM_LocationRefreshThroughCore(benchmark::State& state) {
    const DnsCore core;
    timeRefresh(state, core.resolver());
}
BENCHMARK(BM_LocationRefreshThroughCore)
    ->ArgName("proxies")
    ->Arg(1000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The priority pass when every server's address is one that is never sent (documentation
// addresses, as the stand-in core's DNS gives): each row is written without a request.
void BM_PriorityPassNeverSent(benchmark::State& state) {
    const int proxies = static_cast<int>(state.range(0));
    double wallMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<LocationRun>(proxies);
        {
            stats::ProxyLocationService refresh(profiles::DataFolder(run->dir.path()));
            bench::runToEnd(refresh.refreshServerLocations(run->db, instantResolver()));
        }
        // The pass of the start waits on a clock that never moves; the bench runs its priority
        // pass itself.
        async::ManualClock clock;
        stats::GeoLocationOptions options;
        options.baseUrl = QUrl("http://127.0.0.1:9");
        options.clock = &clock;
        stats::GeoLocationService service(options);
        bench::runToEnd(service.start(run->db));
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        const double before = processCpuSeconds();
        bench::runToEnd(service.queryLocalProxyServers());
        state.SetIterationTime(processCpuSeconds() - before);
        wallMs += static_cast<double>(wall.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        run.reset();
        state.ResumeTiming();
    }
    state.counters["wall_ms"] = wallMs / static_cast<double>(state.iterations());
    state.counters["proxies"] = proxies;
}
BENCHMARK(BM_PriorityPassNeverSent)
    ->ArgName("proxies")
    ->Arg(1000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The app's CPU for each "/dns/query" exchange: a new connection, the request, the answer and
// its read, on the resolver's worker.
void BM_CoreDnsQueries(benchmark::State& state) {
    const int names = static_cast<int>(state.range(0));
    const DnsCore core;
    const stats::DnsResolver resolve = core.resolver();
    std::vector<QString> hosts;
    for (int i = 0; i < names; ++i)
        hosts.push_back(QStringLiteral("n%1.example.net").arg(i));
    double answered = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double before = bench::processCpuSeconds();
        bench::ProcessCpuIteration timed(state);
        bench::runToEnd([&]() -> QCoro::Task<void> {
            for (const std::optional<QString>& a : co_await resolve(hosts))
                answered += a ? 1 : 0;
        }());
        cpu += bench::processCpuSeconds() - before;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["answered"] = answered / n;
    state.counters["us_per_query"] = cpu * 1e6 / (n * names);
}
BENCHMARK(BM_CoreDnsQueries)
    ->ArgName("names")
    ->Arg(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
