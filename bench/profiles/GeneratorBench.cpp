// Generating the runtime configuration from a large profile: 5,000 proxies, 50,000 rules.
// Every benchmark here is timed by the process CPU clock ("Time", label "process-cpu"): a large
// profile is loaded on helper threads, which the calling thread's CPU ("CPU") leaves out.
#include "bench/support/ProcessCpu.h"
#include "common/coreapi/AllocatorSettings.h"
#include "common/files/AtomicFile.h"
#include "common/files/MappedFile.h"
#include "common/yaml/Parser.h"
#include "menubar/profiles/ProfileReaders.h"
#include "menubar/profiles/RuntimeConfigGenerator.h"
#include "menubar/profiles/YamlText.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <cstdint>
#include <optional>
#include <string>

using namespace tarnwick;
using namespace tarnwick::profiles;

namespace {

struct BenchSettings : ManagedSettingsSource {
    AdvanceSettings advanceSettings() override { return {}; }
};

// The generator as the app builds it: the settings' defaults, a fixed secret, the given
// temporary rules.
struct BenchGenerator {
    explicit BenchGenerator(QStringList temporaryRules = {})
        : registry(settings, secret)
        , generator(
              registry, settings, secret, [temporaryRules] { return temporaryRules; },
              QStringLiteral("1.0")) {}
    BenchSettings settings;
    RuntimeSecret secret{QStringLiteral("velmarok5183")};
    const ManagedConfigRegistry registry;
    const RuntimeConfigGenerator generator;
};

QByteArray largeProfile(int proxies, int rules) {
    QByteArray out = "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\nproxies:\n";
    for (int i = 0; i < proxies; ++i) {
        const QByteArray n = QByteArray::number(i);
        out +=
            "  - name: \"HK 香港 " + n + "\"\n    type: vmess\n    server: node" + n +
            ".example.com\n    port: " + QByteArray::number(10000 + i % 50000) +
            "\n    uuid: 1c5a3b6e-1234-4c5d-8e9f-" + QByteArray::number(100000000000LL + i) +
            "\n    alterId: 0\n    cipher: auto\n    udp: true\n    tls: true\n    skip-cert-verify: false\n"
            "    servername: cdn" +
            n + ".example.com\n    network: ws\n    ws-opts:\n      path: /ray/" + n +
            "\n      headers:\n        Host: cdn" + n + ".example.com\n";
    }
    out += "proxy-groups:\n";
    for (int g = 0; g < 20; ++g) {
        out += "  - name: Group " + QByteArray::number(g) + "\n    type: select\n    proxies:\n";
        for (int i = g; i < proxies; i += 4)
            out += "      - \"HK 香港 " + QByteArray::number(i) + "\"\n";
    }
    out += "rules:\n";
    for (int i = 0; i < rules; ++i)
        out += "  - DOMAIN-SUFFIX,static-assets.site" + QByteArray::number(i) + ".example.com,Group " +
               QByteArray::number(i % 20) + "\n";
    out += "  - MATCH,DIRECT\n";
    return out;
}

void BM_GenerateLargeProfile(benchmark::State& state) {
    const BenchGenerator bench({QStringLiteral("DOMAIN,a.example,DIRECT")});
    const RuntimeConfigGenerator& generator = bench.generator;
    EnhancedModeSettings enhanced;
    enhanced.managed = enhanced.enabled = true;
    const QByteArray profile = largeProfile(5000, 50000);
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        QByteArray out = generator.generate(profile, enhanced);
        benchmark::DoNotOptimize(out);
    }
    state.counters["profile_MB"] = double(profile.size()) / (1024 * 1024);
    state.SetBytesProcessed(int64_t(state.iterations()) * profile.size());
}
BENCHMARK(BM_GenerateLargeProfile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// The parse alone, for comparison: the generator parses the profile once.
void BM_ParseLargeProfile(benchmark::State& state) {
    const QByteArray profile = largeProfile(5000, 50000);
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        auto root = yaml::loadDocument(std::string_view(profile.constData(), profile.size()));
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_ParseLargeProfile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// The load alone of the profile file (TARNWICK_BENCH_PROFILE), as the generation loads it
// ("default") and in one piece on the calling thread ("one_piece"): whether the load by top-level
// key on helper threads pays for itself in CPU.
void BM_LoadProfileFile(benchmark::State& state, bool onePiece) {
    QFile file(qEnvironmentVariable("TARNWICK_BENCH_PROFILE"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("set TARNWICK_BENCH_PROFILE to a profile file");
        return;
    }
    const QByteArray profile = file.readAll();
    yaml::LoadLimits limits;
    if (onePiece)
        limits.splitFromBytes = SIZE_MAX;
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        auto root = yaml::loadDocument(std::string_view(profile.constData(), profile.size()), limits);
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK_CAPTURE(BM_LoadProfileFile, default, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LoadProfileFile, one_piece, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// The yardstick: libyaml itself loading the same bytes into its own document and writing it out
// again, nothing kept. A generation does this much and a little more (the tree, the injected keys).
std::string libyamlLoadAndEmit(const QByteArray& profile) {
    std::string out;
    yaml_parser_t parser;
    yaml_emitter_t emitter;
    yaml_document_t document;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(profile.constData()),
                                 size_t(profile.size()));
    yaml_emitter_initialize(&emitter);
    yaml_emitter_set_unicode(&emitter, 1);
    yaml_emitter_set_width(&emitter, 80);
    yaml_emitter_set_output(
        &emitter,
        [](void* data, unsigned char* buffer, size_t size) {
            static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
            return 1;
        },
        &out);
    if (yaml_parser_load(&parser, &document) && yaml_document_get_root_node(&document))
        yaml_emitter_dump(&emitter, &document); // takes the document and deletes it
    else
        yaml_document_delete(&document);
    yaml_emitter_delete(&emitter);
    yaml_parser_delete(&parser);
    return out;
}

void BM_LibyamlLoadAndEmitLargeProfile(benchmark::State& state) {
    const QByteArray profile = largeProfile(5000, 50000);
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        std::string text = libyamlLoadAndEmit(profile);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_LibyamlLoadAndEmitLargeProfile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// The same yardstick on the profile file of BM_PrepareProfileFile.
void BM_LibyamlLoadAndEmitProfileFile(benchmark::State& state) {
    QFile file(qEnvironmentVariable("TARNWICK_BENCH_PROFILE"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("set TARNWICK_BENCH_PROFILE to a profile file");
        return;
    }
    const QByteArray profile = file.readAll();
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        std::string text = libyamlLoadAndEmit(profile);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_LibyamlLoadAndEmitProfileFile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// The emit alone: the part of a generation that writes the text.
void BM_EmitLargeProfile(benchmark::State& state) {
    const QByteArray profile = largeProfile(5000, 50000);
    const auto root = yaml::loadDocument(std::string_view(profile.constData(), profile.size()));
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        std::string text = yamlText(*root);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EmitLargeProfile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// The start's own generation (groups read for the menu too) over a profile file, e.g. one
// written by bench/heavy-profile: TARNWICK_BENCH_PROFILE=/tmp/heavy.yaml. Run alone with the
// filter "PrepareProfileFile/cold" it is the start's case: one generation in a fresh process,
// every page of the tree touched for the first time.
void BM_PrepareProfileFile(benchmark::State& state) {
    QFile file(qEnvironmentVariable("TARNWICK_BENCH_PROFILE"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("set TARNWICK_BENCH_PROFILE to a profile file");
        return;
    }
    const QByteArray profile = file.readAll();
    const BenchGenerator bench;
    const RuntimeConfigGenerator& generator = bench.generator;
    const auto work = generator.prepare(EnhancedModeSettings{});
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        GeneratedConfig out = work(profile);
        benchmark::DoNotOptimize(out);
    }
    state.counters["profile_MB"] = double(profile.size()) / (1024 * 1024);
}
BENCHMARK(BM_PrepareProfileFile)
    ->Name("BM_PrepareProfileFile/warm")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK(BM_PrepareProfileFile)
    ->Name("BM_PrepareProfileFile/cold")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The start's generation with its write of the runtime configuration (synced to disk, as the
// start does it), in a temporary folder: "streamed" reads the profile through a mapping, loads it
// on two threads and writes the text into the file as it is produced (what the start does),
// "streamed_one_piece" the same with the load in one piece, "whole" reads the profile into memory
// and keeps the text in memory first and writes it after. Run each alone with its "/cold" filter
// for the start's case in a fresh process.
void BM_WriteRuntimeConfig(benchmark::State& state, bool streamed, bool loadOnThreads) {
    const QString profilePath = qEnvironmentVariable("TARNWICK_BENCH_PROFILE");
    QFile file(profilePath);
    QTemporaryDir folder;
    if (!file.open(QIODevice::ReadOnly) || !folder.isValid()) {
        state.SkipWithError("set TARNWICK_BENCH_PROFILE to a profile file");
        return;
    }
    const std::optional<files::MappedFile> mapped =
        streamed ? files::MappedFile::open(profilePath, kMaxProfileBytes) : std::nullopt;
    const QByteArray profile = mapped ? mapped->bytes() : file.readAll();
    const QString path = folder.filePath("config.yaml");
    const BenchGenerator bench;
    const RuntimeConfigGenerator& generator = bench.generator;
    const auto whole = generator.prepare(EnhancedModeSettings{});
    const auto writing = generator.prepareWriting(EnhancedModeSettings{}, loadOnThreads);
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        if (streamed) {
            files::AtomicFileWriter out(path);
            GeneratedConfig generated = writing(profile, [&out](const char* data, std::size_t size) {
                out.append(data, static_cast<qsizetype>(size));
            });
            out.commit();
            benchmark::DoNotOptimize(generated);
        } else {
            GeneratedConfig generated = whole(profile);
            files::writeFileAtomically(path, generated.bytes);
            benchmark::DoNotOptimize(generated);
        }
    }
}
BENCHMARK_CAPTURE(BM_WriteRuntimeConfig, streamed, true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WriteRuntimeConfig, streamed_one_piece, true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WriteRuntimeConfig, whole, false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WriteRuntimeConfig, streamed, true, true)
    ->Name("BM_WriteRuntimeConfig/streamed/cold")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_WriteRuntimeConfig, streamed_one_piece, true, false)
    ->Name("BM_WriteRuntimeConfig/streamed_one_piece/cold")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_WriteRuntimeConfig, whole, false, false)
    ->Name("BM_WriteRuntimeConfig/whole/cold")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// What the start reads ahead of the core for the menu: the profile's groups.
void BM_ReadGroupsOfLargeProfile(benchmark::State& state) {
    const QString text = QString::fromUtf8(largeProfile(5000, 50000));
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        QList<api::ProxyGroup> groups = parseProxyGroups(text);
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(BM_ReadGroupsOfLargeProfile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
