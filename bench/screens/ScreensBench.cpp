// The dashboard's live tables under load, offscreen:
// - connections: 10,000 connections from fakecore with 10% churn per tick and every counter
//   moving, one answer per tick: the worker's part (the answer read against the one before, rows,
//   texts, search keys, speeds, filter, sort, row difference; beside a whole decode of the answer) and the
//   main thread's part (row changes applied to a shown table and the view's handling of them), sorted by time
//   and by download speed; a search keystroke;
// - logs: a full store of 5,000 entries taking 2,000 lines a second in 50 ms batches; a search
//   keystroke and a category change over the full store;
// - rules: a filter keystroke over 50,000 rules.
// Run with QT_QPA_PLATFORM=offscreen.

#include "common/coreapi/AllocatorSettings.h"
#include "dashboard/screens/connections/ConnectionsTable.h"
#include "dashboard/screens/logs/LogsTable.h"
#include "dashboard/screens/rules/RulesTable.h"
#include "tools/fakecore/FakeCoreProcess.h"
#include "tools/fakecore/RawHttpClient.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

constexpr int kConnections = 10000;
constexpr int kAnswers = 8;

struct Answers {
    QTemporaryDir dir;
    QList<QByteArray> bodies;
};

// kAnswers consecutive answers of one churning core, one tick apart.
const Answers& answers() {
    static const std::unique_ptr<Answers> made = [] {
        auto a = std::make_unique<Answers>();
        fakecore::FakeCoreProcess core(a->dir.path());
        fakecore::FakeCoreOptions options;
        // Quiet: nothing drains the core's output while this thread waits for a tick.
        options.configText =
            "mixed-port: 0\nlog-level: error\nproxies:\n  - {name: HK, type: ss, server: 1.2.3.4, port: 443, "
            "cipher: aes-128-gcm, password: x}\nproxy-groups:\n  - {name: Proxy, type: select, "
            "proxies: [HK, DIRECT]}\nrules:\n  - MATCH,Proxy\n";
        options.requestLog = false;
        options.environment = {{"FAKECORE_CONNECTIONS", QString::number(kConnections)},
                               {"FAKECORE_CHURN", "10"},
                               {"FAKECORE_TICK_MS", "1000"}};
        options.startTimeout = std::chrono::seconds(60);
        core.start(options);
        for (int i = 0; i < kAnswers; ++i) {
            // One tick between answers (setup only, not timed).
            std::this_thread::sleep_for(std::chrono::milliseconds(1050));
            const fakecore::RawReply reply = fakecore::RawHttpClient::request(
                core.socketPath().toStdString(), "GET", "/connections", {}, {}, std::chrono::seconds(60));
            if (reply.status != 200)
                throw std::runtime_error("GET /connections failed");
            a->bodies.append(QByteArray::fromStdString(reply.body));
        }
        core.stop();
        return a;
    }();
    return *made;
}

ConnectionsView sortedBy(ConnectionColumn column) {
    ConnectionsView view;
    view.sortColumn = column;
    view.sortOrder = Qt::DescendingOrder;
    return view;
}

// A keeper that has read answer `i` of the run (as the previous tick left it: only the answer
// before counts), and the ids its plan showed.
struct ReadUpTo {
    std::unique_ptr<ConnectionRowKeeper> keeper = std::make_unique<ConnectionRowKeeper>();
    QList<QString> shownIds;
};

PollInput inputFor(const ConnectionsView& view, const QList<QString>& shownIds, int tick) {
    PollInput input;
    input.answeredAt = std::chrono::system_clock::time_point(std::chrono::seconds(tick));
    input.now = QDateTime::currentDateTime();
    input.view = view;
    input.shownIds = shownIds;
    return input;
}

ReadUpTo readUpTo(int i, const ConnectionsView& view) {
    const Answers& a = answers();
    ReadUpTo read;
    const PollOutcome outcome = read.keeper->poll(a.bodies[i], inputFor(view, {}, i));
    for (const ConnectionRow& row : outcome.plan.shown)
        read.shownIds.append(row.id());
    return read;
}

// The whole of the worker's work per tick: the answer read against the one before (new and
// changed connections decoded), the rows, speeds, sort and row difference.
void ConnectionsWorkerPart(benchmark::State& state) {
    const Answers& a = answers();
    const ConnectionsView view = sortedBy(ConnectionColumn::dlSpeed);
    int i = 0;
    int built = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The keeper as the previous tick left it (not timed).
        ReadUpTo read = readUpTo(i, view);
        const int next = i + 1;
        const PollInput input = inputFor(view, read.shownIds, next);
        state.ResumeTiming();
        PollOutcome outcome = read.keeper->poll(a.bodies[next], input);
        benchmark::DoNotOptimize(outcome);
        built = outcome.built;
        state.PauseTiming();
        outcome = {};
        read = {};
        state.ResumeTiming();
        i = next % (kAnswers - 1);
    }
    state.counters["rows"] = double(kConnections);
    state.counters["built"] = built;
}
BENCHMARK(ConnectionsWorkerPart)->Unit(benchmark::kMillisecond);

// Reference: the same answers decoded whole into records, as each tick did before.
void ConnectionsWholeDecode(benchmark::State& state) {
    const Answers& a = answers();
    int i = 0;
    for (auto _ : state) {
        api::ConnectionsResponse reply = api::ConnectionsResponse::fromJson(a.bodies[i]);
        benchmark::DoNotOptimize(reply);
        i = (i + 1) % kAnswers;
    }
}
BENCHMARK(ConnectionsWholeDecode)->Unit(benchmark::kMillisecond);

void ConnectionsMainThreadTick(benchmark::State& state) {
    const Answers& a = answers();
    QTemporaryDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    ConnectionsTable table(settings, nullptr, nullptr);
    table.resize(1200, 800);
    table.show();
    const auto column = static_cast<ConnectionColumn>(state.range(0));
    table.sortByColumn(static_cast<int>(column), Qt::DescendingOrder);
    int resets = 0;
    QObject::connect(&table.tableModel(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    auto keeper = std::make_unique<ConnectionRowKeeper>();
    // The page frees what an update replaced on its worker.
    QList<ConnectionRow> replaced;
    int i = 0;
    int tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        replaced.clear();
        if (i == 0)
            keeper = std::make_unique<ConnectionRowKeeper>(); // the answers start over
        PollOutcome outcome = keeper->poll(
            a.bodies[i], inputFor(table.tableModel().view(), table.tableModel().shownIds(), tick++));
        const quint64 generation = table.tableModel().generation();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        table.applyPlan(std::move(outcome.rows), std::move(outcome.plan), generation);
        replaced = table.tableModel().takeReplacedRows();
        QCoreApplication::processEvents();
        i = (i + 1) % kAnswers;
    }
    state.counters["resets"] = resets;
    state.counters["rows"] = table.tableModel().rowCount();
}
BENCHMARK(ConnectionsMainThreadTick)
    ->Arg(static_cast<int>(ConnectionColumn::time))
    ->Arg(static_cast<int>(ConnectionColumn::dlSpeed))
    ->Unit(benchmark::kMillisecond);

void ConnectionsSearchKeystroke(benchmark::State& state) {
    const Answers& a = answers();
    QTemporaryDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    ConnectionsTable table(settings, nullptr, nullptr);
    table.resize(1200, 800);
    table.show();
    ConnectionRowKeeper keeper;
    table.setRows(keeper.poll(a.bodies[0], inputFor(table.tableModel().view(), {}, 0)).rows);
    QCoreApplication::processEvents();
    const QStringList keystrokes = {"e", "ex", "exa", "exam", "examp", "exa", "e", ""};
    int i = 0;
    for (auto _ : state) {
        table.setFilterText(keystrokes[i % keystrokes.size()]);
        QCoreApplication::processEvents();
        ++i;
    }
}
BENCHMARK(ConnectionsSearchKeystroke)->Unit(benchmark::kMillisecond);

ClashLog logEntry(int i) {
    static const char* const hosts[] = {"api.example.com", "cdn.example.net", "www.example.org",
                                        "mail.example.com"};
    QString message;
    if (i % 7 == 0)
        message =
            QStringLiteral("[DNS] resolve %1 A from udp://192.0.2.53:53").arg(QLatin1String(hosts[i % 4]));
    else
        message =
            QStringLiteral("[TCP] 127.0.0.1:%1 --> %2:443 match DomainSuffix(example.com) using Proxy[HK %3]")
                .arg(40000 + i % 20000)
                .arg(QLatin1String(hosts[i % 4]))
                .arg(i % 50);
    return ClashLog{QStringLiteral("id-%1").arg(i), QDateTime::currentDateTime(),
                    i % 11 == 0 ? ClashLogLevel::warning : ClashLogLevel::info, message};
}

// The logs table fills the page: at the dashboard window's default size (1100 × 700, less the
// sidebar and the toolbar) that is about 925 × 670, 23 rows; the benchmarks' usual table is a
// taller 1000 × 800, 28 rows. Painting the visible rows is most of a batch's cost.
constexpr QSize kTallTable(1000, 800);
constexpr QSize kPageAtDefaultWindowSize(925, 670);

struct FullLogs {
    explicit FullLogs(QSize size = kTallTable)
        : table(storage) {
        QList<ClashLog> batch;
        for (int i = 0; i < LogStorage::kMaxLogs; ++i)
            batch.append(logEntry(i));
        storage.append(batch);
        table.resize(size);
        table.show();
        QCoreApplication::processEvents();
    }
    LogStorage storage;
    LogsTable table;
};

// 2,000 lines a second arrive as one batch of 100 every 50 ms.
void appendBatches(benchmark::State& state, QSize size) {
    FullLogs logs(size);
    logs.table.tableModel().setCategory(static_cast<LogFilter>(state.range(0)));
    int next = LogStorage::kMaxLogs;
    for (auto _ : state) {
        state.PauseTiming();
        QList<ClashLog> batch;
        for (int i = 0; i < 100; ++i)
            batch.append(logEntry(next++));
        state.ResumeTiming();
        logs.storage.append(batch);
        QCoreApplication::processEvents();
    }
}
void LogsAppendBatch(benchmark::State& state) {
    appendBatches(state, kTallTable);
}
BENCHMARK(LogsAppendBatch)
    ->Arg(static_cast<int>(LogFilter::all))
    ->Arg(static_cast<int>(LogFilter::dns))
    ->Unit(benchmark::kMillisecond);

void LogsAppendBatchAtDefaultWindowSize(benchmark::State& state) {
    appendBatches(state, kPageAtDefaultWindowSize);
}
BENCHMARK(LogsAppendBatchAtDefaultWindowSize)
    ->Arg(static_cast<int>(LogFilter::all))
    ->Arg(static_cast<int>(LogFilter::dns))
    ->Unit(benchmark::kMillisecond);

void LogsSearchKeystroke(benchmark::State& state) {
    FullLogs logs;
    const QStringList keystrokes = {"c", "cd", "cdn", "cdn.", "cdn", "cd", "c", ""};
    int i = 0;
    for (auto _ : state) {
        logs.table.tableModel().setSearchText(keystrokes[i++ % keystrokes.size()]);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(LogsSearchKeystroke)->Unit(benchmark::kMillisecond);

void LogsCategoryChange(benchmark::State& state) {
    FullLogs logs;
    const QList<LogFilter> categories = {LogFilter::rule, LogFilter::dns, LogFilter::others, LogFilter::all};
    int i = 0;
    for (auto _ : state) {
        logs.table.tableModel().setCategory(categories[i++ % categories.size()]);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(LogsCategoryChange)->Unit(benchmark::kMillisecond);

void RulesFilterKeystroke(benchmark::State& state) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    RulesTable table(settings, nullptr, nullptr);
    static const char* const types[] = {"DomainSuffix", "DomainKeyword", "IPCIDR", "GeoIP", "ProcessName"};
    QList<RuleInfo> rules;
    for (int i = 0; i < 50000; ++i)
        rules.append({QString::fromLatin1(types[i % 5]),
                      QStringLiteral("site-%1.example.com").arg(i),
                      QStringLiteral("Group %1").arg(i % 40),
                      {}});
    rules.append({QStringLiteral("Match"), std::nullopt, QStringLiteral("DIRECT"), {}});
    table.tableModel().setRules(rules);
    table.resize(1000, 800);
    table.show();
    QCoreApplication::processEvents();
    const QStringList keystrokes = {"d", "do", "dom", "doma", "domainsuffix", "site-4", "site-42", ""};
    int i = 0;
    for (auto _ : state) {
        table.tableModel().setFilterText(keystrokes[i++ % keystrokes.size()]);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(RulesFilterKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
