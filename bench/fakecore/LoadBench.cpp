// How fast fakecore takes in a heavy user's configuration (bench/heavy-profile: 5,000 proxies,
// 100 groups of 1,000 members, 50,000 rules): the YAML parse alone for comparison, the profile
// reader, building the served state, and a whole `fakecore -t` run as the app starts it.
// FAKECORE_BENCH_CONFIG names another configuration to use (the app's runtime configuration,
// kept by bench/footprint --keep); otherwise the generator script writes one at start.
// Timed by the process CPU clock (the load runs on helper threads), the test run by the CPU of
// the fakecore process it waits for.
#include "bench/support/ProcessCpu.h"
#include "common/yaml/Parser.h"
#include "tools/fakecore/CoreState.h"
#include "tools/fakecore/FakeCoreProcess.h"
#include "tools/fakecore/HeapTuning.h"
#include "tools/fakecore/ProfileReader.h"
#include "tools/fakecore/TrafficSimulator.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tarnwick;
using namespace tarnwick::fakecore;

namespace {

struct HeavyConfig {
    QTemporaryDir dir;
    QString path;
    std::string text;
};

HeavyConfig& heavy() {
    static HeavyConfig config;
    return config;
}

bool prepareHeavy() {
    HeavyConfig& c = heavy();
    if (const char* given = std::getenv("FAKECORE_BENCH_CONFIG"); given && *given) {
        c.path = QString::fromLocal8Bit(given);
    } else {
        c.path = c.dir.filePath("heavy.yaml");
        QProcess script;
        script.setStandardOutputFile(c.path);
        script.start("python3", {QStringLiteral(TARNWICK_SOURCE_DIR "/bench/heavy-profile")});
        if (!script.waitForFinished(120000) || script.exitCode() != 0) {
            std::fprintf(stderr, "bench/heavy-profile failed: %s\n",
                         script.readAllStandardError().constData());
            return false;
        }
    }
    QFile f(c.path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(c.path));
        return false;
    }
    c.text = f.readAll().toStdString();
    return !c.text.empty();
}

ProfileContext context() {
    ProfileContext ctx;
    ctx.homeDir = heavy().dir.path().toStdString();
    return ctx;
}

void BM_HeavyYamlParse(benchmark::State& state) {
    for (auto _ : state) {
        tarnwick::bench::ProcessCpuIteration timed(state);
        auto root = yaml::loadDocument(heavy().text);
        benchmark::DoNotOptimize(root);
    }
    state.counters["config_MB"] = double(heavy().text.size()) / (1024 * 1024);
}
BENCHMARK(BM_HeavyYamlParse)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void BM_HeavyReadProfile(benchmark::State& state) {
    const ProfileContext ctx = context();
    for (auto _ : state) {
        tarnwick::bench::ProcessCpuIteration timed(state);
        LoadedProfile loaded = readProfile(heavy().text, ctx);
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_HeavyReadProfile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// What the start does after reading: the served state and the first connections.
void BM_HeavyApply(benchmark::State& state) {
    const Profile profile = readProfile(heavy().text, context()).profile;
    for (auto _ : state) {
        tarnwick::bench::ProcessCpuIteration timed(state);
        CoreState core(1);
        core.apply(profile);
        TrafficSimulator sim;
        SimulationSettings settings;
        sim.populate(core, settings);
        benchmark::DoNotOptimize(sim.connections().data());
    }
}
BENCHMARK(BM_HeavyApply)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// The whole validation run, process start included, as the app runs it before the launch.
void BM_HeavyTestRun(benchmark::State& state) {
    const QString home = heavy().dir.filePath("home");
    for (auto _ : state) {
        tarnwick::bench::ProcessCpuIteration timed(state, /*children=*/true);
        QProcess core;
        core.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        core.start(FakeCoreProcess::defaultExecutable(), {"-t", "-d", home, "-f", heavy().path});
        if (!core.waitForFinished(60000) || core.exitCode() != 0) {
            state.SkipWithError("fakecore -t failed on the heavy configuration");
            break;
        }
        core.readAllStandardOutput();
    }
}
BENCHMARK(BM_HeavyTestRun)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    reserveHugePageHeap(); // the heap as fakecore's own
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!prepareHeavy())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
