// How fast fakecore serves /connections to a client under load: a running fakecore with 10,000
// (and 20,000) connections, one full GET per iteration, and the in-process rendering on its own.
#include "tools/fakecore/CoreState.h"
#include "tools/fakecore/FakeCoreProcess.h"
#include "tools/fakecore/ProfileReader.h"
#include "tools/fakecore/RawHttpClient.h"
#include "tools/fakecore/TrafficSimulator.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace tarnwick::fakecore;

namespace {

// Measures one reply in two ways: fetched over the socket of a separate fakecore process, and
// rendered by a TrafficSimulator inside this process, so the gap between the two is roughly the
// cost of transport and request handling. Both use the small profile below, and the benchmark
// argument sets the number of connections. The processes come from coreWith, which starts one on
// first demand and keeps it in the map behind cores(). main must empty that map itself before it
// returns.
const char* const kProfile = R"(mixed-port: 0
proxies:
  - {name: hk-01, type: ss, server: 1.2.3.4, port: 443}
  - {name: jp-01, type: vmess, server: jp.example.com, port: 443}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Auto, hk-01, jp-01, DIRECT]}
  - {name: Auto, type: url-test, proxies: [hk-01, jp-01]}
rules:
  - DOMAIN-SUFFIX,google.com,Proxy
  - DOMAIN-KEYWORD,github,Auto
  - MATCH,Proxy
)";

// One running fakecore per connection count, kept for the whole run.
struct RunningCore {
    // Declared before the process, so it is destroyed after it: the folder is removed only once
    // the process object is gone.
    QTemporaryDir dir;
    std::unique_ptr<FakeCoreProcess> process;
};

std::map<int, std::unique_ptr<RunningCore>>& cores() {
    static std::map<int, std::unique_ptr<RunningCore>> running;
    return running;
}

// The library may call a benchmark function several times while it settles the iteration count.
// Looking the core up here means only the first call for a count pays for a start; the returned
// reference stays good because the map holds pointers.
RunningCore& coreWith(int connections) {
    auto& slot = cores()[connections];
    if (!slot) {
        slot = std::make_unique<RunningCore>();
        slot->process = std::make_unique<FakeCoreProcess>(slot->dir.path());
        FakeCoreOptions options;
        options.configText = kProfile;
        options.requestLog = false;
        options.environment = {{"FAKECORE_CONNECTIONS", QString::number(connections)},
                               {"FAKECORE_TICK_MS", "60000"}};
        slot->process->start(options);
    }
    return *slot;
}

void BM_ConnectionsOverSocket(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    // Fetched before the loop, so a first start is not timed.
    const std::string socket = coreWith(connections).process->socketPath().toStdString();
    std::size_t replyBytes = 0;
    for (auto _ : state) {
        const RawReply reply = RawHttpClient::request(socket, "GET", "/connections");
        // SkipWithError does not leave the loop by itself, hence the break.
        if (reply.status != 200) {
            state.SkipWithError("GET /connections failed");
            break;
        }
        replyBytes = reply.body.size();
        benchmark::DoNotOptimize(reply.body.data());
    }
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
    // Takes the last reply's size for every iteration: 200 iterations with a last reply of
    // 4,000,000 bytes count as 800,000,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(replyBytes));
}
// Real time, because the rendering happens in the other process and this thread's CPU clock would
// miss it.
BENCHMARK(BM_ConnectionsOverSocket)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectionsRendering(benchmark::State& state) {
    CoreState core(1);
    core.apply(readProfile(kProfile, {"/w"}).profile);
    TrafficSimulator sim;
    SimulationSettings settings;
    settings.connections = static_cast<int>(state.range(0));
    // Needs the profile applied to the core first; like the rest of the setup it stays outside the
    // timing.
    sim.populate(core, settings);
    std::size_t replyBytes = 0;
    for (auto _ : state) {
        const std::string json = sim.connectionsJson(0);
        replyBytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(replyBytes));
}
BENCHMARK(BM_ConnectionsRendering)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the launcher waits on the event loop
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    cores().clear(); // stops the cores while the application object still exists
    return 0;
}
