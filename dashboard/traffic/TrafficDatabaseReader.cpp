/*
 * Runs the dashboard's traffic and rule queries on a worker thread and hands the results back
 * through coroutines. A read takes its own share of the pool, fixes any time bounds from the clock
 * before it waits, and posts one of the free functions below to the pool's worker, where the
 * shared connection is queried. refresh stores its result in the object and signals it; the other
 * reads return values and leave that state alone. openDatabase has to succeed first, otherwise
 * reads answer empty or zero and refresh reports an error. clearRuleStats opens the file for
 * itself and needs no pool.
 */
#include "dashboard/traffic/TrafficDatabaseReader.h"

#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "common/paths/AppPaths.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "dashboard/traffic/TrafficQueries.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace tarnwick::dashboard::traffic {

// db stays null until openDatabase fills it. A pool reaches pool_ after that, so the read
// functions below dereference db without a check.
struct TrafficDatabaseReader::Connection {
    std::unique_ptr<SQLite::Database> db;
};

struct TrafficDatabaseReader::Pool {
    std::shared_ptr<Connection> connection = std::make_shared<Connection>();
    // Declared last, so it stops before the connection goes.
    async::SerialWorker worker{QStringLiteral("TrafficStatsReader")};
};

namespace {

using Conn = std::shared_ptr<TrafficDatabaseReader::Connection>;
using Probe = std::shared_ptr<const TrafficDatabaseReader::WindowProbe>;

constexpr std::string_view kLogCategory = "TrafficDB";

QString describe(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

// The figures for other pages answer zero or nothing when their read fails and leave the
// reader's own error state alone: the statistics page shows that one. The next load reads again.
void reportFigureReadFailure(std::string_view what, const std::exception& error) {
    log::report(log::Level::Warning, kLogCategory,
                std::string(what) + " not read: " + categorisedLogText(error));
}

// Every window of the table at one moment and in one read transaction, so that the columns of
// a row agree however the tray app writes meanwhile.
QList<TrafficItem> readWindows(Conn c, Probe probe, TrafficCategory category, std::int64_t now) {
    // One `now` yields both the moment and every span, so all columns are measured from the same
    // second although the queries run one after another.
    const Moment moment = Moment::at(now);
    TrafficItemMerge merge(category);
    // If a query or the probe throws, the destructor rolls the transaction back. Without that the
    // next read's BEGIN would fail, because SQLite refuses a BEGIN inside an open transaction.
    ReadSnapshot snapshot(*c->db);
    for (TimeWindow window : TrafficDatabaseReader::tableWindows()) {
        // The pointer is null until a probe is set, and the function it holds may itself be empty;
        // calling an empty std::function throws, hence both tests.
        if (probe && *probe)
            (*probe)(window, category);
        std::vector<WindowRow> rows =
            fetchWindowTraffic(*c->db, window, category, Span::of(window, now), moment);
        merge.add(window, rows);
    }
    snapshot.end();
    return merge.take();
}

// Arguments come by value so that the running job owns what it reads, including a share of the
// connection, whatever the caller drops meanwhile.
std::vector<WindowRow> readSingleWindow(Conn c, TimeWindow window, TrafficCategory category, Span span,
                                        Moment moment) {
    return fetchWindowTraffic(*c->db, window, category, span, moment);
}

// Inside the class the plain name fetchTotalTraffic finds the member, so this function outside it
// gives the worker the query of the same name.
std::int64_t readTotal(Conn c, TimeWindow window, Span span) {
    return fetchTotalTraffic(*c->db, window, span);
}

std::vector<std::int64_t> readDays(Conn c, std::vector<Span> days, Moment moment) {
    // Each day takes several SELECTs; one transaction keeps a roll-up written between them from
    // being counted twice or missed.
    ReadSnapshot snapshot(*c->db);
    std::vector<std::int64_t> totals = fetchDayTotals(*c->db, days, moment);
    snapshot.end();
    return totals;
}

RuleStats readRules(Conn c, TimeWindow window, Span span) {
    return fetchRuleStats(*c->db, window, span);
}

QList<ProxyLocationRecord> queryLocations(Conn c, TimeWindow window, Span span, Moment moment) {
    return fetchProxyLocations(*c->db, window, span, moment);
}

QList<ProxyLocationRecord> readAllLocations(Conn c) {
    return fetchAllProxyLocations(*c->db);
}

bool clearRules(std::string path) {
    return clearRuleStats(path);
}

} // namespace

// The clock is kept by reference, so it must outlive the reader.
TrafficDatabaseReader::TrafficDatabaseReader(QString path, async::Clock& clock, QObject* parent)
    : TrafficStatsReader(parent)
    , path_(std::move(path))
    , clock_(clock) {}

TrafficDatabaseReader::~TrafficDatabaseReader() = default;

QString TrafficDatabaseReader::defaultPath() {
    return paths::appSupportDirectory() + QLatin1Char('/') +
           QString::fromLatin1(trafficdb::kDatabaseFileName);
}

// total is left out: refresh reads these nine windows and no other. The list is built once and
// lives until the program ends, so the reference stays valid.
const QList<TimeWindow>& TrafficDatabaseReader::tableWindows() {
    static const QList<TimeWindow> windows = {
        TimeWindow::today,     TimeWindow::minutes5,  TimeWindow::minutes15,
        TimeWindow::minutes30, TimeWindow::hours6,    TimeWindow::hours12,
        TimeWindow::hours24,   TimeWindow::thisMonth, TimeWindow::lastMonth};
    return windows;
}

// A running refresh holds its own share of the old probe, so replacing it here takes effect from
// the next refresh.
void TrafficDatabaseReader::setWindowProbe(WindowProbe probe) {
    probe_ = std::make_shared<const WindowProbe>(std::move(probe));
}

std::int64_t TrafficDatabaseReader::nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
}

// Changes the message alone: items_ and isLoading_ keep their values, so rows already loaded stay
// available beside the error.
void TrafficDatabaseReader::setError(const QString& message) {
    errorMessage_ = message;
    Q_EMIT stateChanged();
}

// Opens and checks the file on the calling thread, so a slow disk or a busy database delays the
// caller. A second call while open returns without a signal; otherwise stateChanged is emitted
// once, whether the opening succeeds or fails.
void TrafficDatabaseReader::openDatabase() {
    if (pool_)
        return;
    const QFileInfo file(path_);
    // exists() follows links and is false for a link whose target is gone. Such a path goes on to
    // the opener instead of being reported as not found.
    if (!file.exists() && !file.isSymLink()) {
        setError(i18n::localized(QStringLiteral("traffic.error.databaseNotFound")));
        return;
    }
    // The pool stays local until every check has passed. An early return drops it with its worker
    // and connection, and isOpen() stays false.
    auto pool = std::make_shared<Pool>();
    bool ready = false;
    try {
        pool->connection->db =
            trafficdb::openTrafficDbConnection(QDir::toNativeSeparators(path_).toStdString(),
                                               trafficdb::Access::readOnly, trafficdb::kReaderBusyTimeout);
        // Pages of the file are read through the system's cache instead of copied into
        // SQLite's own: a month of rows is read on every refresh.
        pool->connection->db->exec("PRAGMA mmap_size = 268435456");
        ready = hasTrafficTables(*pool->connection->db);
    } catch (const std::exception& error) {
        log::report(log::Level::Warning, kLogCategory, "Traffic database open failed: " + logTextOf(error));
        setError(i18n::localized(QStringLiteral("traffic.error.openFailed")) + QStringLiteral(": ") +
                 describe(error));
        return;
    }
    // A file can open without error and still lack the tables, in which case later traffic queries
    // would fail when prepared. Refusing it here lets a later openDatabase try again.
    if (!ready) {
        log::report(log::Level::Warning, kLogCategory, "Traffic database is missing its traffic tables");
        setError(i18n::localized(QStringLiteral("traffic.error.databaseNotReady")));
        return;
    }
    pool_ = std::move(pool);
    errorMessage_.reset();
    Q_EMIT stateChanged();
}

// Emits no signal and leaves items_ and errorMessage_ as they are. The generation does not change
// either, so a refresh already running still publishes its rows after the close.
void TrafficDatabaseReader::closeDatabase() {
    // Reads that hold the pool keep it until they end; the last one closes it.
    pool_.reset();
}

// Publishes twice in the normal case: once when loading starts, with the old rows still in items_,
// and once with the result or the error. On a closed reader it sets the error and keeps the rows.
QCoro::Task<void> TrafficDatabaseReader::refresh(TrafficCategory category) {
    if (!pool_) {
        setError(i18n::localized(QStringLiteral("traffic.error.notConnected")));
        co_return;
    }
    // The reader may be destroyed while the coroutine waits. The guard detects that, and the local
    // copies of pool and probe keep what the job uses alive.
    const QPointer<TrafficDatabaseReader> self(this);
    const std::shared_ptr<Pool> pool = pool_;
    const Probe probe = probe_;
    // Taken before the wait. If refresh 1 is still reading when refresh 2 starts, the counter is 2
    // when the first resumes, so 1 differs and its result is dropped.
    const quint64 generation = ++refreshGeneration_;
    isLoading_ = true;
    errorMessage_.reset();
    Q_EMIT stateChanged();

    QList<TrafficItem> items;
    std::optional<QString> failure;
    try {
        // nowSeconds() is evaluated here on the calling side, so the windows end at the moment of
        // the request, not when the worker gets to it.
        auto read = pool->worker.run(&readWindows, pool->connection, probe, category, nowSeconds());
        items = co_await std::move(read);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    // self must be tested first: refreshGeneration_ is a member and cannot be read once the object
    // is gone. A superseded refresh leaves isLoading_ set for the newer one to clear.
    if (!self || generation != refreshGeneration_)
        co_return; // gone, or a newer refresh owns what is shown
    if (failure) {
        log::report(log::Level::Warning, kLogCategory,
                    "Traffic statistics query failed: " + failure->toStdString());
        errorMessage_ =
            i18n::localized(QStringLiteral("traffic.error.queryFailed")) + QStringLiteral(": ") + *failure;
        // Old rows are dropped so that they are not shown as if they belonged to the failed
        // request.
        items_.clear();
        isLoading_ = false;
        Q_EMIT stateChanged();
        co_return;
    }
    items_ = std::move(items);
    isLoading_ = false;
    Q_EMIT stateChanged();
}

// Sums the proxy category's rows for one window. After the wait it uses locals alone, so it does
// not depend on the reader still existing.
QCoro::Task<TrafficSummary> TrafficDatabaseReader::fetchTrafficSummary(TimeWindow window) {
    if (!pool_)
        co_return TrafficSummary{};
    const std::shared_ptr<Pool> pool = pool_;
    const std::int64_t now = nowSeconds();
    const Span span = Span::of(window, now);
    const Moment moment = Moment::at(now);
    std::vector<WindowRow> rows;
    try {
        auto read = pool->worker.run(&readSingleWindow, pool->connection, window, TrafficCategory::proxy,
                                     span, moment);
        rows = co_await std::move(read);
    } catch (const std::exception& error) {
        reportFigureReadFailure("Traffic summary", error);
        co_return TrafficSummary{};
    }
    TrafficSummary summary;
    // Rows A 10 up, 20 down and DIRECT 5 up, 5 down give proxy 30, direct 10, upload 15, download
    // 25. The names DIRECT and REJECT both count as direct, and additions stop at the integer
    // limit instead of wrapping.
    for (const WindowRow& row : rows) {
        const std::int64_t both = saturatingAdd(row.upload, row.download);
        if (row.name == QLatin1String("DIRECT") || row.name == QLatin1String("REJECT"))
            summary.direct = saturatingAdd(summary.direct, both);
        else
            summary.proxy = saturatingAdd(summary.proxy, both);
        summary.upload = saturatingAdd(summary.upload, row.upload);
        summary.download = saturatingAdd(summary.download, row.download);
    }
    co_return summary;
}

// Ranks names by upload plus download, largest first. A limit of zero or less gives an empty list
// without a query.
QCoro::Task<QList<TopNode>> TrafficDatabaseReader::fetchTopNodes(TimeWindow window, TrafficCategory category,
                                                                 int limit) {
    if (!pool_ || limit <= 0)
        co_return QList<TopNode>{};
    const std::shared_ptr<Pool> pool = pool_;
    const std::int64_t now = nowSeconds();
    const Span span = Span::of(window, now);
    const Moment moment = Moment::at(now);
    std::vector<WindowRow> rows;
    try {
        auto read = pool->worker.run(&readSingleWindow, pool->connection, window, category, span, moment);
        rows = co_await std::move(read);
    } catch (const std::exception& error) {
        reportFigureReadFailure("Top nodes", error);
        co_return QList<TopNode>{};
    }
    QList<TopNode> nodes;
    nodes.reserve(static_cast<qsizetype>(rows.size()));
    for (WindowRow& row : rows)
        nodes.append(TopNode{std::move(row.name), saturatingAdd(row.upload, row.download)});
    // Stable, so names with equal totals keep the order in which the query returned them.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const TopNode& a, const TopNode& b) { return a.total > b.total; });
    // Cut after sorting, so the largest remain; the test keeps resize from padding a shorter list
    // with empty nodes.
    if (nodes.size() > limit)
        nodes.resize(limit);
    co_return nodes;
}

QCoro::Task<std::int64_t> TrafficDatabaseReader::fetchTotalTraffic(TimeWindow window) {
    if (!pool_)
        co_return 0;
    const std::shared_ptr<Pool> pool = pool_;
    const Span span = Span::of(window, nowSeconds());
    try {
        auto read = pool->worker.run(&readTotal, pool->connection, window, span);
        const std::int64_t total = co_await std::move(read);
        co_return total;
    } catch (const std::exception& error) {
        reportFigureReadFailure("Window total", error);
        co_return 0;
    }
}

// Returns the newest day first: index 0 is today, index 1 yesterday. A failed read gives an empty
// list, not a series of zeros.
QCoro::Task<QList<DailyTraffic>> TrafficDatabaseReader::fetchDailyTraffic(int days) {
    if (!pool_ || days <= 0)
        co_return QList<DailyTraffic>{};
    const std::shared_ptr<Pool> pool = pool_;
    const std::int64_t now = nowSeconds();
    const QDate today = QDateTime::fromSecsSinceEpoch(now, Qt::LocalTime).date();
    QList<DailyTraffic> series;
    std::vector<Span> spans;
    // spans and series grow together, so entry i of both is the same day and the totals can be
    // matched by index.
    for (int i = 0; i < days; ++i) {
        const QDate day = today.addDays(-i);
        const std::int64_t start = day.startOfDay(Qt::LocalTime).toSecsSinceEpoch();
        // The next local midnight: a day with a clock change is 23 or 25 hours long.
        const std::int64_t end = day.addDays(1).startOfDay(Qt::LocalTime).toSecsSinceEpoch();
        spans.push_back(Span{start, end});
        series.append(DailyTraffic{day, start, 0});
    }
    try {
        auto read = pool->worker.run(&readDays, pool->connection, spans, Moment::at(now));
        const std::vector<std::int64_t> totals = co_await std::move(read);
        // at() throws if fewer totals than days come back, and the handler below then answers with
        // the empty list.
        for (qsizetype i = 0; i < series.size(); ++i)
            series[i].total = totals.at(static_cast<std::size_t>(i));
    } catch (const std::exception& error) {
        reportFigureReadFailure("Daily traffic", error);
        co_return QList<DailyTraffic>{};
    }
    co_return series;
}

// Averages the complete days before today. For days = 7 it reads 8 entries, skips index 0 and
// divides the other seven by 7; days without traffic count as zero. With days at zero or below, or
// after a failed read, fewer than two entries remain and the answer is 0.
QCoro::Task<std::int64_t> TrafficDatabaseReader::fetchDailyAverage(int days) {
    const QList<DailyTraffic> series = co_await fetchDailyTraffic(std::max(0, days) + 1);
    if (series.size() < 2)
        co_return 0;
    std::int64_t sum = 0;
    for (qsizetype i = 1; i < series.size(); ++i)
        sum = saturatingAdd(sum, series[i].total);
    co_return sum / static_cast<std::int64_t>(series.size() - 1);
}

QCoro::Task<RuleStats> TrafficDatabaseReader::fetchRuleStats(TimeWindow window) {
    if (!pool_)
        co_return RuleStats{};
    const std::shared_ptr<Pool> pool = pool_;
    const Span span = Span::of(window, nowSeconds());
    try {
        auto read = pool->worker.run(&readRules, pool->connection, window, span);
        RuleStats stats = co_await std::move(read);
        co_return stats;
    } catch (const std::exception& error) {
        reportFigureReadFailure("Rule statistics", error);
        co_return RuleStats{};
    }
}

// Works whether or not the reader is open. The worker is held by this coroutine until the write
// has ended, and a failure comes back as false because the query function catches its own
// exceptions.
QCoro::Task<bool> TrafficDatabaseReader::clearRuleStats() {
    // A worker of its own: the reader's connection is read-only and may be absent.
    auto worker = std::make_shared<async::SerialWorker>(QStringLiteral("TrafficStatsClear"));
    auto write = worker->run(&clearRules, QDir::toNativeSeparators(path_).toStdString());
    const bool cleared = co_await std::move(write);
    if (!cleared)
        log::report(log::Level::Warning, kLogCategory, "Rule statistics were not cleared");
    co_return cleared;
}

// No handler here: an exception from the query reaches the caller that awaits the task. A closed
// reader answers with an empty list.
QCoro::Task<QList<ProxyLocationRecord>> TrafficDatabaseReader::fetchProxyLocations(TimeWindow window) {
    if (!pool_)
        co_return QList<ProxyLocationRecord>{};
    const std::shared_ptr<Pool> pool = pool_;
    const std::int64_t now = nowSeconds();
    const Span span = Span::of(window, now);
    const Moment moment = Moment::at(now);
    auto read = pool->worker.run(&queryLocations, pool->connection, window, span, moment);
    QList<ProxyLocationRecord> list = co_await std::move(read);
    co_return list;
}

QCoro::Task<QList<ProxyLocationRecord>> TrafficDatabaseReader::fetchAllProxyLocations() {
    if (!pool_)
        co_return QList<ProxyLocationRecord>{};
    const std::shared_ptr<Pool> pool = pool_;
    auto read = pool->worker.run(&readAllLocations, pool->connection);
    QList<ProxyLocationRecord> list = co_await std::move(read);
    co_return list;
}

} // namespace tarnwick::dashboard::traffic

#include "moc_TrafficDatabaseReader.cpp"
