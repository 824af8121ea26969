// The sampler against fakecore, and its roll-up runs on a manual clock.
#include "menubar/stats/TrafficStatisticsService.h"
#include "menubar/stats/ProxyLocationService.h"
#include "tests/menubar/stats/StatsTestKit.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/LogCapture.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <sqlite3.h>

using namespace tarnwick;
using namespace tarnwick::stats;
using tarnwick::test::runTask;
using ::testing::ElementsAre;
using trafficdb::TrafficCategory;

namespace {

using namespace std::chrono_literals;

async::Clock::TimePoint at(std::int64_t seconds) {
    return async::Clock::TimePoint(std::chrono::seconds(seconds));
}

// Processes events until `done` holds or the deadline passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

const QByteArray kProfile = R"(mixed-port: 0
proxies:
  - {name: hk-01, type: ss, server: 203.0.113.10, port: 443, cipher: aes-128-gcm, password: x}
  - {name: jp-01, type: ss, server: 203.0.113.20, port: 443, cipher: aes-128-gcm, password: x}
proxy-groups:
  - {name: Proxy, type: select, proxies: [hk-01, jp-01, DIRECT]}
rules:
  - DOMAIN-SUFFIX,google.com,Proxy
  - DOMAIN-KEYWORD,github,jp-01
  - MATCH,Proxy
)";

class SamplerWithFakeCoreTest : public ::testing::Test, public test::StatsDatabaseFixture {
protected:
    void SetUp() override {
        core = std::make_unique<fakecore::FakeCoreProcess>(dir.filePath("core"));
        fakecore::FakeCoreOptions options;
        options.configText = kProfile;
        // Counters grow five times a second; no connection closes.
        options.environment = {{"FAKECORE_CONNECTIONS", "40"}, {"FAKECORE_TICK_MS", "200"}};
        core->start(options);
        client =
            std::make_shared<api::ClashAPIClient>(api::trayClientSettings(core->socketPath(), QString()));
    }

    std::unique_ptr<TrafficStatisticsService> makeService() {
        TrafficStatisticsOptions options;
        options.clock = &clock;
        options.databasePath = path;
        return std::make_unique<TrafficStatisticsService>(options);
    }

    struct Totals {
        long long upload = 0;
        long long download = 0;
        long long connections = 0;
    };
    // The core's counters summed, as the test reads them itself.
    Totals totals() {
        const api::ConnectionsResponse reply = runTask(client->getConnections());
        Totals t;
        for (const auto& c : *reply.connections) {
            t.upload += c.upload.value_or(0);
            t.download += c.download.value_or(0);
        }
        t.connections = reply.connections->size();
        return t;
    }

    async::ManualClock clock{at(1700000000)};
    std::unique_ptr<fakecore::FakeCoreProcess> core;
    std::shared_ptr<api::ClashAPIClient> client;
};

TEST_F(SamplerWithFakeCoreTest, SamplesCountWholeCountersFirstAndDeltasAfterwards) {
    // The core's counters only grow (no connection closes): whatever a sample saw lies between a
    // reading taken before it and one taken after it.
    const Totals before = totals();
    ASSERT_GT(before.upload + before.download, 0);
    auto service = makeService();
    test::LogCapture log;
    runTask(service->start(client));
    EXPECT_TRUE(log.contains("<INFO> [TrafficStats] Traffic statistics service started"));
    ASSERT_TRUE(waitFor([&] { return scalar("SELECT COUNT(*) FROM rule_stats") > 0; }));
    const Totals afterFirst = totals();

    const long long up = scalar("SELECT SUM(upload) FROM traffic_records WHERE category = 'proxy'");
    const long long down = scalar("SELECT SUM(download) FROM traffic_records WHERE category = 'proxy'");
    EXPECT_GE(up, before.upload);
    EXPECT_LE(up, afterFirst.upload);
    EXPECT_GE(down, before.download);
    EXPECT_LE(down, afterFirst.download);
    EXPECT_EQ(scalar("SELECT SUM(download) FROM rule_stats"), down);
    EXPECT_LE(scalar("SELECT SUM(count) FROM rule_stats"), afterFirst.connections);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT timestamp) FROM traffic_records"), 1);
    EXPECT_EQ(scalar("SELECT MIN(timestamp) FROM traffic_records"), 1700000000);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_records WHERE category = 'hostname'"),
              scalar("SELECT COUNT(DISTINCT name) FROM traffic_records WHERE category = 'hostname'"));
    // Proxied connections leave the address they went to; DIRECT never appears.
    ASSERT_TRUE(waitFor([&] { return scalar("SELECT COUNT(*) FROM proxy_locations") > 0; }));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxy_locations WHERE name NOT IN ('hk-01', 'jp-01')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxy_locations WHERE remoteIP = '' OR updatedAt != 1700000000"),
              0);

    // The loop's next sample adds only what moved since: all samples together never exceed the
    // counters.
    ASSERT_TRUE(waitFor([&] { return totals().upload > afterFirst.upload; }));
    ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 2; })); // both loops wait
    const Totals beforeSecond = totals();
    clock.advance(1s);
    ASSERT_TRUE(waitFor(
        [&] { return scalar("SELECT COUNT(*) FROM traffic_records WHERE timestamp = 1700000001") > 0; }));
    const Totals afterSecond = totals();
    const long long upBoth = scalar("SELECT SUM(upload) FROM traffic_records WHERE category = 'proxy'");
    EXPECT_GT(upBoth, up);
    EXPECT_GE(upBoth, beforeSecond.upload);
    EXPECT_LE(upBoth, afterSecond.upload);
    // The rule counts of a sample are their own write, just after its traffic rows.
    EXPECT_TRUE(waitFor([&] { return scalar("SELECT SUM(upload) FROM rule_stats") == upBoth; }))
        << scalar("SELECT SUM(upload) FROM rule_stats") << " != " << upBoth;

    // Two samples asked for at once do not share one snapshot: nothing is counted twice.
    clock.advance(5s);
    auto concurrent = [](TrafficStatisticsService* s) -> QCoro::Task<void> {
        auto a = s->pollConnections();
        auto b = s->pollConnections();
        co_await std::move(a);
        co_await std::move(b);
    };
    runTask(concurrent(service.get()));
    EXPECT_LE(scalar("SELECT SUM(upload) FROM traffic_records WHERE category = 'proxy'"), totals().upload);

    runTask(service->stop());
    EXPECT_TRUE(log.contains("<INFO> [TrafficStats] Traffic statistics service stopped"));
    EXPECT_FALSE(service->database());
}

// The menu takes its connection figures from the sampler's reply while it is recent.
TEST_F(SamplerWithFakeCoreTest, ASamplesCountAndTotalsAreOfferedWhileTheyAreRecent) {
    auto service = makeService();
    EXPECT_FALSE(service->recentConnectionStats());
    runTask(service->start(client));
    ASSERT_TRUE(waitFor([&] { return service->recentConnectionStats().has_value(); }));
    const api::ConnectionStats sampled = *service->recentConnectionStats();
    const api::ConnectionStats after = runTask(client->getConnectionStats());
    EXPECT_EQ(sampled.count, 40);
    EXPECT_GT(sampled.downloadTotal, 0);
    EXPECT_LE(sampled.downloadTotal, after.downloadTotal);
    EXPECT_LE(sampled.uploadTotal, after.uploadTotal);

    // A sample that has not answered within the age leaves none; its answer brings them back.
    ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 2; }));
    clock.advance(TrafficStatisticsService::kConnectionStatsMaxAge + 1ms);
    EXPECT_FALSE(service->recentConnectionStats());
    ASSERT_TRUE(waitFor([&] { return service->recentConnectionStats().has_value(); }));

    runTask(service->stop());
    EXPECT_FALSE(service->recentConnectionStats());
}

// A core slow to answer: the figures stay for their whole age after the answer, so the menu does
// not read the whole list again on its own while the next sample waits for the core.
TEST(SamplerConnectionFiguresTest, FiguresCountTheirAgeFromTheAnswer) {
    test::TempDir dir;
    test::CoreStandIn core(dir.filePath("core.sock"));
    ASSERT_TRUE(core.listen());
    core.setReply(QStringLiteral("GET"), QStringLiteral("/connections"),
                  {200, R"({"downloadTotal":5,"uploadTotal":7,"connections":[]})"});
    const auto hold = [&] { core.hold(QStringLiteral("GET"), QStringLiteral("/connections")); };
    const auto asked = [&] { return core.count(QStringLiteral("GET"), QStringLiteral("/connections")); };
    hold();
    async::ManualClock clock{at(1700000000)};
    TrafficStatisticsOptions options;
    options.clock = &clock;
    options.databasePath = dir.filePath("traffic_stats.db");
    TrafficStatisticsService service(options);
    auto client =
        std::make_shared<api::ClashAPIClient>(api::trayClientSettings(core.socketPath(), QString()));
    runTask(service.start(client));
    ASSERT_TRUE(waitFor([&] { return asked() == 1; }));

    clock.advance(2s); // the answer takes two seconds
    core.releaseHeld();
    hold();
    ASSERT_TRUE(waitFor([&] { return service.recentConnectionStats().has_value(); }));
    EXPECT_EQ(service.recentConnectionStats()->uploadTotal, 7);

    // The next sample is asked for a second later and waits; four seconds after the first ask,
    // two after its answer, its figures stand.
    clock.advance(2s);
    ASSERT_TRUE(waitFor([&] { return asked() == 2; }));
    EXPECT_TRUE(service.recentConnectionStats());
    clock.advance(TrafficStatisticsService::kConnectionStatsMaxAge - 2s + 1ms);
    EXPECT_FALSE(service.recentConnectionStats());

    core.releaseHeld();
    runTask(service.stop());
}

TEST_F(SamplerWithFakeCoreTest, AdoptedCoresOldConnectionsAreNotCountedAgain) {
    // An earlier run stored a sample after every one of the core's connections had started.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    open();
    peek().exec("INSERT INTO traffic_records (timestamp, category, name, upload, download) VALUES (" +
                std::to_string(now) + ", 'proxy', 'hk-01', 1, 1)");
    runTask(db->close());

    auto service = makeService();
    runTask(service->start(client));
    ASSERT_TRUE(waitFor([&] { return service->lastSampleTimings().connections > 0; }));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_records"), 1);
    runTask(service->stop());
}

// A database that takes no rows (locked, full) only delays the counting: the samples wait, one
// line says so, and once it takes rows again every sample is written with its own time.
TEST_F(SamplerWithFakeCoreTest, SamplesTheDatabaseRefusesWaitAndAreWrittenWithTheirOwnTimes) {
    open();
    for (const char* table : {"traffic_records", "rule_stats"})
        peek().exec(std::string("CREATE TRIGGER full_") + table + " BEFORE INSERT ON " + table +
                    " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    runTask(db->close());
    const Totals before = totals();
    auto service = makeService();
    test::LogCapture log;
    runTask(service->start(client));
    // Each sample sees the counters moved since the one before, so each leaves rows.
    const auto nextSample = [&] {
        const long long seen = totals().upload;
        ASSERT_TRUE(waitFor([&] { return totals().upload > seen; }));
        clock.advance(1s);
    };
    for (int second = 1; second <= 3; ++second) {
        ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 2; })); // the sample is done
        nextSample();
    }
    ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 2; }));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_records"), 0);
    EXPECT_THAT(log.matching("Traffic samples"),
                ElementsAre("<ERROR> [TrafficStats] Traffic samples not written, kept to retry: database or "
                            "disk is full"));

    peek().exec("DROP TRIGGER full_traffic_records");
    peek().exec("DROP TRIGGER full_rule_stats");
    nextSample();
    ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 2; }));
    const Totals after = totals();
    EXPECT_THAT(column("SELECT DISTINCT timestamp FROM traffic_records ORDER BY timestamp"),
                ElementsAre("1700000000", "1700000001", "1700000002", "1700000003", "1700000004"));
    const long long up = scalar("SELECT SUM(upload) FROM traffic_records WHERE category = 'proxy'");
    EXPECT_GE(up, before.upload) << "the first sample's whole counters are kept";
    EXPECT_LE(up, after.upload) << "nothing is counted twice";
    EXPECT_EQ(scalar("SELECT SUM(upload) FROM rule_stats"), up);
    const QStringList lines = log.matching("Traffic samples");
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains("not written"));
    EXPECT_EQ(lines[1], "<INFO> [TrafficStats] Traffic samples written again");
    runTask(service->stop());
}

// The database file as one the user may not write (mode 0400 for anyone but root): SQLite's own
// open of it for writing fails as the kernel fails it then, and SQLite opens it read-only. Root,
// which runs these tests in CI, may write any file, so the mode alone would not show it.
class UnwritableFile {
public:
    explicit UnwritableFile(const QString& path)
        : vfs_(sqlite3_vfs_find(nullptr)) {
        path_ = path.toStdString();
        unwritable_ = true;
        realOpen_ = vfs_->xGetSystemCall(vfs_, "open");
        vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open));
    }
    ~UnwritableFile() { vfs_->xSetSystemCall(vfs_, "open", nullptr); }
    UnwritableFile(const UnwritableFile&) = delete;
    UnwritableFile& operator=(const UnwritableFile&) = delete;

    void makeWritable() { unwritable_ = false; }

private:
    static int open(const char* path, int flags, int mode) {
        if (unwritable_ && path_ == path && (flags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        return reinterpret_cast<int (*)(const char*, int, int)>(realOpen_)(path, flags, mode);
    }

    sqlite3_vfs* vfs_;
    static inline std::string path_;
    static inline std::atomic<bool> unwritable_{false};
    static inline sqlite3_syscall_ptr realOpen_ = nullptr;
};

// A file that could not be written at the start (restored read-only, say) is recorded once it can
// be: the samples wait meanwhile, and the next try opens the file anew rather than going on with
// the connection SQLite opened read-only.
TEST_F(SamplerWithFakeCoreTest, AFileUnwritableAtTheStartIsRecordedOnceItIsWritable) {
    open();
    runTask(db->close());
    UnwritableFile file(path);
    auto service = makeService();
    test::LogCapture log;
    runTask(service->start(client));
    ASSERT_TRUE(service->isRunning());
    ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 2; })); // the first sample is done
    EXPECT_THAT(log.matching("Traffic samples"),
                ElementsAre("<ERROR> [TrafficStats] Traffic samples not written, kept to retry: attempt to "
                            "write a readonly database"));

    file.makeWritable();
    const long long seen = totals().upload;
    ASSERT_TRUE(waitFor([&] { return totals().upload > seen; }));
    clock.advance(1s);
    ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 2; }));
    EXPECT_THAT(column("SELECT DISTINCT timestamp FROM traffic_records ORDER BY timestamp"),
                ElementsAre("1700000000", "1700000001"));
    EXPECT_TRUE(log.contains("<INFO> [TrafficStats] Traffic samples written again"));
    // The roll-up writes through the same connection.
    runTask(service->aggregate());
    EXPECT_TRUE(log.matching("Traffic aggregation failed").isEmpty());
    runTask(service->stop());
}

// A file a newer version migrated is refused with a clear line and never written.
TEST_F(SamplerWithFakeCoreTest, ADatabaseWithANewerSchemaIsNeverWritten) {
    open();
    peek().exec("INSERT INTO schema_migrations (identifier) VALUES ('v8')");
    runTask(db->close());
    auto service = makeService();
    test::LogCapture log;
    runTask(service->start(client));
    EXPECT_THAT(
        log.matching("traffic database"),
        ElementsAre("<ERROR> [TrafficStats] Failed to open traffic database: the database has a newer "
                    "schema (v8) than this version knows; it is left unchanged"));
    EXPECT_FALSE(service->isRunning());
    runTask(service->pollConnections());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_records"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations"), 8);
    runTask(service->stop());
}

// Another program holding the file when the service starts (a backup, a second copy of the app)
// only delays the statistics: the file is opened again, later each time, said once, and once it
// is free the samples are recorded.
TEST_F(SamplerWithFakeCoreTest, ADatabaseLockedAtTheStartIsOpenedOnceItIsFree) {
    open();
    runTask(db->close());
    peek().exec("BEGIN EXCLUSIVE");
    TrafficStatisticsOptions options;
    options.clock = &clock;
    options.databasePath = path;
    options.busyTimeout = 50ms;
    TrafficStatisticsService service(options);
    test::LogCapture log;
    // The core's start goes on meanwhile: the start returns at once, and the file waits.
    runTask(service.start(client));
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(clock.sleeperCount(), 1u);
    clock.advance(TrafficStatisticsService::kFirstOpenRetry);
    ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 1; })); // still locked: waiting longer
    EXPECT_FALSE(service.isRunning());

    peek().exec("COMMIT");
    clock.advance(2 * TrafficStatisticsService::kFirstOpenRetry);
    ASSERT_TRUE(waitFor([&] { return service.isRunning(); }));
    ASSERT_TRUE(waitFor([&] { return scalar("SELECT COUNT(*) FROM traffic_records") > 0; }));
    EXPECT_THAT(
        log.matching("Traffic database held"),
        ElementsAre("<WARN> [TrafficStats] Traffic database held by another program, statistics start "
                    "once it is free: database is locked"));
    EXPECT_TRUE(log.matching("Failed to open").isEmpty());
    EXPECT_TRUE(log.contains("<INFO> [TrafficStats] Traffic statistics service started"));
    runTask(service.stop());
}

TEST_F(SamplerWithFakeCoreTest, ACoreThatDoesNotAnswerWritesNothing) {
    auto service = makeService();
    auto silent = std::make_shared<api::ClashAPIClient>(
        api::trayClientSettings(dir.filePath("nobody.sock"), QString()));
    runTask(service->start(silent));
    runTask(service->pollConnections());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_records"), 0);
    EXPECT_FALSE(service->recentConnectionStats());
    runTask(service->stop());
}

// jp-01 dials out through hk-01: its connections show hk-01's address, never stored as jp-01's.
const QByteArray kDialerProfile = R"(mixed-port: 0
proxies:
  - {name: hk-01, type: ss, server: 203.0.113.10, port: 443, cipher: aes-128-gcm, password: x}
  - {name: jp-01, type: ss, server: 203.0.113.20, port: 443, cipher: aes-128-gcm, password: x, dialer-proxy: hk-01}
proxy-groups:
  - {name: Proxy, type: select, proxies: [hk-01, jp-01, DIRECT]}
rules:
  - DOMAIN-KEYWORD,github,jp-01
  - MATCH,Proxy
)";

// The proxy list the sampler needs for its location update ("/proxies", megabytes for a large
// profile) is kept between samples and read again only when it may have changed.
class SamplerProxyListTest : public SamplerWithFakeCoreTest {
protected:
    void SetUp() override {
        core = std::make_unique<fakecore::FakeCoreProcess>(dir.filePath("core"));
        fakecore::FakeCoreOptions options;
        options.configText = kDialerProfile;
        // Counters grow five times a second; a fifth of the connections are replaced each tick.
        options.environment = {
            {"FAKECORE_CONNECTIONS", "60"}, {"FAKECORE_TICK_MS", "200"}, {"FAKECORE_CHURN", "20"}};
        core->start(options);
        client =
            std::make_shared<api::ClashAPIClient>(api::trayClientSettings(core->socketPath(), QString()));
        service = makeService();
        runTask(service->start(client));
        ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 2; })); // the first sample is done
        ASSERT_TRUE(waitFor([&] { return scalar("SELECT COUNT(*) FROM proxy_locations") > 0; }));
    }
    void TearDown() override { runTask(service->stop()); }

    int proxiesReads() const {
        int n = 0;
        for (const QJsonObject& r : core->requests())
            n += r["method"] == "GET" && r["target"] == "/proxies" ? 1 : 0;
        return n;
    }
    // A connection through `proxy` that has moved bytes and has a remote address, as the core
    // lists it now.
    bool coreHasTrafficThrough(const QString& proxy) {
        const api::ConnectionsResponse reply = runTask(client->getConnections());
        for (const auto& c : *reply.connections) {
            if (c.chains && !c.chains->isEmpty() && c.chains->first() == proxy && c.metadata &&
                !c.metadata->remoteDestination.value_or(QString()).isEmpty() && c.upload.value_or(0) > 0)
                return true;
        }
        return false;
    }
    // Connections are replaced as they go, so the sum of the counters may fall: moved means a
    // connection listed before has grown since.
    void waitForCountersToMove() {
        QHash<QString, qint64> seen;
        const api::ConnectionsResponse before = runTask(client->getConnections());
        for (const auto& c : *before.connections)
            seen.insert(c.id, c.upload.value_or(0));
        ASSERT_TRUE(waitFor([&] {
            const api::ConnectionsResponse now = runTask(client->getConnections());
            for (const auto& c : *now.connections) {
                if (seen.contains(c.id) && c.upload.value_or(0) > seen.value(c.id))
                    return true;
            }
            return false;
        }));
    }
    // One more sample, after the core's counters have moved.
    void sampleAgain() {
        waitForCountersToMove();
        runTask(service->pollConnections());
    }
    long long locationsOf(const char* proxy) {
        return scalar(std::string("SELECT COUNT(*) FROM proxy_locations WHERE name = '") + proxy + "'");
    }

    std::unique_ptr<TrafficStatisticsService> service;
};

TEST_F(SamplerProxyListTest, TheListIsReadOnceAndKeptWhileTheConfigurationStands) {
    ASSERT_TRUE(waitFor([&] { return coreHasTrafficThrough("jp-01"); }));
    EXPECT_EQ(proxiesReads(), 1);
    for (int i = 0; i < 3; ++i)
        sampleAgain();
    EXPECT_EQ(proxiesReads(), 1) << "samples with remote addresses take the kept list";
    EXPECT_GT(locationsOf("hk-01"), 0);
    EXPECT_EQ(locationsOf("jp-01"), 0) << "a proxy behind a dialer proxy is still left out";

    // An hour of the loop's samples later the list is not read again by the clock: only a
    // configuration change alters it, and that loads the groups (the next test).
    waitForCountersToMove();
    clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 2; }));
    sampleAgain();
    EXPECT_EQ(proxiesReads(), 1);
    EXPECT_EQ(locationsOf("jp-01"), 0);
}

TEST_F(SamplerProxyListTest, AGroupLoadsReadIsTakenAndANewProxyIsReadAgain) {
    EXPECT_EQ(proxiesReads(), 1);
    // The menu's group load reads "/proxies" too: the sampler takes that list.
    ASSERT_FALSE(runTask(client->getProxyGroups()).isEmpty());
    EXPECT_EQ(proxiesReads(), 2);
    sampleAgain();
    EXPECT_EQ(proxiesReads(), 2);

    // A new configuration brings a proxy the kept list does not know: the next sample that
    // meets it reads the list again, once.
    const QString nextPath = dir.filePath("next.yaml");
    QByteArray next = kDialerProfile;
    next.replace("proxy-groups:",
                 "  - {name: sg-01, type: ss, server: 203.0.113.30, port: 443, cipher: aes-128-gcm, "
                 "password: x, dialer-proxy: hk-01}\nproxy-groups:");
    next.replace("DOMAIN-KEYWORD,github,jp-01", "DOMAIN-KEYWORD,github,sg-01");
    QFile file(nextPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(next) == next.size());
    file.close();
    runTask(api::reloadConfig(*client, nextPath));
    ASSERT_TRUE(waitFor([&] { return coreHasTrafficThrough("sg-01"); }));
    sampleAgain();
    EXPECT_EQ(proxiesReads(), 3);
    sampleAgain();
    EXPECT_EQ(proxiesReads(), 3);
    EXPECT_EQ(locationsOf("sg-01"), 0) << "the new list says it dials through hk-01";
}

// The sampler skips the location update for a proxy seen again at the address it stored: the
// row stays as it was (here with the coordinates a look-up wrote), and a new address still
// replaces it and clears them.
TEST_F(SamplerProxyListTest, AStoredAddressIsWrittenAgainOnlyWhenItChanges) {
    const auto remoteOf = [&](const char* proxy) {
        SQLite::Statement q(peek(), "SELECT remoteIP FROM proxy_locations WHERE name = ?");
        q.bind(1, proxy);
        return q.executeStep() ? q.getColumn(0).getString() : std::string("(none)");
    };
    ASSERT_TRUE(waitFor([&] { return coreHasTrafficThrough("hk-01"); }));
    sampleAgain();
    ASSERT_EQ(remoteOf("hk-01"), "203.0.113.10");
    peek().exec("UPDATE proxy_locations SET latitude = 22.3, longitude = 114.2 WHERE name = 'hk-01'");
    for (int i = 0; i < 2; ++i)
        sampleAgain();
    EXPECT_EQ(remoteOf("hk-01"), "203.0.113.10");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxy_locations WHERE name = 'hk-01' AND latitude = 22.3"), 1);

    // The core now reaches hk-01 at another address.
    const QString movedPath = dir.filePath("moved.yaml");
    QByteArray moved = kDialerProfile;
    moved.replace("server: 203.0.113.10", "server: 203.0.113.77");
    QFile file(movedPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(moved) == moved.size());
    file.close();
    runTask(api::reloadConfig(*client, movedPath));
    // Connections opened before the reload keep the old address until the churn replaces them.
    ASSERT_TRUE(waitFor([&] {
        const api::ConnectionsResponse reply = runTask(client->getConnections());
        bool carried = false;
        for (const auto& c : *reply.connections) {
            if (!c.chains || c.chains->isEmpty() || c.chains->first() != "hk-01" || !c.metadata)
                continue;
            if (c.metadata->remoteDestination != "203.0.113.77")
                return false;
            carried = carried || c.upload.value_or(0) > 0;
        }
        return carried;
    }));
    sampleAgain();
    EXPECT_EQ(remoteOf("hk-01"), "203.0.113.77");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM proxy_locations WHERE name = 'hk-01' AND latitude IS NULL"), 1);
}

class AggregationTest : public ::testing::Test, public test::StatsDatabaseFixture {
protected:
    std::unique_ptr<TrafficStatisticsService> startAt(std::int64_t now) {
        clock = std::make_unique<async::ManualClock>(at(now));
        TrafficStatisticsOptions options;
        options.clock = clock.get();
        options.databasePath = path;
        auto service = std::make_unique<TrafficStatisticsService>(options);
        runTask(service->start(nullptr)); // no client: the loops sample nothing
        return service;
    }
    void insert(const char* table, std::int64_t ts, const char* name = "a", int up = 1) {
        const bool rule = std::string(table).rfind("rule", 0) == 0;
        peek().exec(std::string("INSERT INTO ") + table +
                    (rule ? " (timestamp, ruleKey, count, upload, download) VALUES (" + std::to_string(ts) +
                                ", '" + name + "', 1, " + std::to_string(up) + ", 0)"
                          : " (timestamp, category, name, upload, download) VALUES (" + std::to_string(ts) +
                                ", 'proxy', '" + name + "', " + std::to_string(up) + ", 0)"));
    }
    std::unique_ptr<async::ManualClock> clock;
};

TEST_F(AggregationTest, RunAtAGivenTimeRollsUpItsWindowsAndCutsAtTheRetentionAges) {
    const std::int64_t now = 1700000123;
    auto service = startAt(now);
    // Raw rows around the 5-minute window [1699999800, 1700000100) and the retention edge.
    insert("traffic_records", 1699999799, "before", 1);
    insert("traffic_records", 1699999800, "a", 2);
    insert("traffic_records", 1700000099, "a", 4);
    insert("traffic_records", 1700000100, "a", 8);
    insert("traffic_records", 1699913722, "old");
    insert("traffic_records", 1699913723, "kept");
    insert("rule_stats", 1699913722, "old");
    insert("rule_stats", 1699913723, "kept");
    // 5-minute rows of the hour [1699995600, 1699999200) and at the retention edge.
    insert("traffic_5min", 1699995600, "h", 16);
    insert("traffic_5min", 1699999200, "next-hour", 32);
    insert("traffic_5min", 1699395322, "old");
    insert("traffic_5min", 1699395323, "kept");
    insert("rule_stats_5min", 1699395322, "old");
    insert("traffic_hourly", 1692224122, "old");
    insert("traffic_hourly", 1692224123, "kept");
    insert("rule_stats_hourly", 1692224122, "old");
    insert("rule_stats_hourly", 1692224123, "kept");

    test::LogCapture log;
    runTask(service->aggregate());
    EXPECT_TRUE(log.contains("<DEBUG> [TrafficStats] Traffic aggregation completed"));
    EXPECT_THAT(column("SELECT upload FROM traffic_5min WHERE timestamp = 1700000100 AND name = 'a'"),
                ElementsAre("6"));
    EXPECT_THAT(column("SELECT upload FROM traffic_hourly WHERE timestamp = 1699999200"), ElementsAre("16"));
    // Rows stamped one second below each cut-off go, rows stamped at it stay.
    const std::tuple<const char*, std::int64_t> cutOffs[] = {
        {"traffic_records", 1699913723}, {"rule_stats", 1699913723},     {"traffic_5min", 1699395323},
        {"rule_stats_5min", 1699395323}, {"traffic_hourly", 1692224123}, {"rule_stats_hourly", 1692224123}};
    for (const auto& [table, cut] : cutOffs) {
        const std::string t = table;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t + " WHERE timestamp = " + std::to_string(cut - 1)), 0)
            << t;
        if (t != "rule_stats_5min") {
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t + " WHERE timestamp = " + std::to_string(cut)), 1)
                << t;
        }
    }
    EXPECT_TRUE(log.contains("<DEBUG> [TrafficDB] Cleaned up 1 raw records"));
    EXPECT_TRUE(log.contains("<DEBUG> [TrafficDB] Cleaned up 1 5min records"));
    EXPECT_TRUE(log.contains("<DEBUG> [TrafficDB] Cleaned up 1 hourly records"));

    // A second run in the same hour adds nothing.
    const long long fiveMinute = scalar("SELECT COUNT(*) FROM traffic_5min");
    const long long hourly = scalar("SELECT COUNT(*) FROM traffic_hourly");
    runTask(service->aggregate());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_5min"), fiveMinute);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_hourly"), hourly);
    runTask(service->stop());
}

TEST_F(AggregationTest, WindowsMissedDuringASleepAreRolledUpAfterIt) {
    const std::int64_t hour = 1700002800; // a multiple of 3600
    auto service = startAt(hour + 10);
    insert("traffic_records", hour + 20, "a", 1);
    insert("rule_stats", hour + 20, "MATCH", 1);
    clock->advance(300s);
    runTask(service->aggregate()); // rolls the window ending hour + 300
    // Samples before the sleep, then two and a half hours asleep.
    insert("traffic_records", hour + 400, "a", 2);
    insert("traffic_records", hour + 700, "a", 4);
    insert("rule_stats", hour + 700, "MATCH", 4);
    insert("traffic_records", hour + 3700, "a", 8); // second hour, never rolled before the sleep
    clock->advance(std::chrono::seconds(9000));
    runTask(service->aggregate());
    EXPECT_THAT(column("SELECT (timestamp - " + std::to_string(hour) +
                       ") || ':' || upload FROM traffic_5min ORDER BY timestamp"),
                ElementsAre("300:1", "600:2", "900:4", "3900:8"));
    EXPECT_THAT(column("SELECT (timestamp - " + std::to_string(hour) +
                       ") || ':' || upload FROM rule_stats_5min ORDER BY timestamp"),
                ElementsAre("300:1", "900:4"));
    EXPECT_THAT(column("SELECT (timestamp - " + std::to_string(hour) +
                       ") || ':' || upload FROM traffic_hourly ORDER BY timestamp"),
                ElementsAre("3600:7", "7200:8"));
    runTask(service->stop());
}

// Each window's sums are worked out once a run: a heavy user's 5-minute window is millions of
// raw rows to sort. Every row a roll-up offers its bucket table counts, written or ignored.
TEST_F(AggregationTest, ARunSumsEachWindowOnce) {
    const std::int64_t hour = 1700002800; // a multiple of 3600
    auto service = startAt(hour + 3600 + 10);
    insert("traffic_records", hour + 3600 - 20, "a", 1); // the window ending at the hour
    insert("rule_stats", hour + 3600 - 20, "MATCH", 1);
    insert("traffic_5min", hour + 300, "a", 2); // the hour before it
    insert("rule_stats_5min", hour + 300, "MATCH", 2);
    peek().exec("CREATE TABLE offered (tbl TEXT)");
    for (const char* table : {"traffic_5min", "rule_stats_5min", "traffic_hourly", "rule_stats_hourly"})
        peek().exec(std::string("CREATE TRIGGER count_") + table + " BEFORE INSERT ON " + table +
                    " BEGIN INSERT INTO offered VALUES ('" + table + "'); END");
    runTask(service->aggregate());
    EXPECT_THAT(
        column("SELECT tbl || ' ' || COUNT(*) FROM offered GROUP BY tbl ORDER BY tbl"),
        ElementsAre("rule_stats_5min 1", "rule_stats_hourly 1", "traffic_5min 1", "traffic_hourly 1"));
    runTask(service->stop());
}

TEST_F(AggregationTest, AFailedRunLogsAndIsRetriedNextTime) {
    auto service = startAt(1700000123);
    peek().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON traffic_hourly BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    insert("traffic_5min", 1699995600, "h", 16);
    test::LogCapture log;
    runTask(service->aggregate());
    EXPECT_THAT(log.matching("aggregation"),
                ElementsAre("<WARN> [TrafficStats] Traffic aggregation failed: disk full"));
    peek().exec("DROP TRIGGER refuse");
    runTask(service->aggregate());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_hourly"), 1);
    runTask(service->stop());
}

// 26 hours on the injected clock with the service's own roll-up and retention loop, at a sixtieth
// of a heavy user's rate: a sample a minute, each with the rows a heavy user's tray writes every
// second (2,000 connections over thousands of proxies: 640 traffic rows, 373 rule rows). Once the
// first day's raw rows start to go, they stop growing the file because the pages the deletes free
// take the new rows; what the file still gains is the bucket rows, kept for a week. The raw rows'
// plateau is their rows a day times their bytes a row, so a raw row must stay near its 68 bytes.
TEST_F(AggregationTest, AfterTheFirstDayTheRetentionKeepsTheFileFlatAndItsFreedPagesAreReused) {
    const std::int64_t start = 1700002800; // a multiple of 3600
    auto service = startAt(start);
    const std::shared_ptr<TrafficDatabase> database = service->database();
    ASSERT_TRUE(database);
    struct Pages {
        long long file = 0, raw = 0, buckets = 0, free = 0;
    };
    const auto pages = [&] {
        Pages p;
        p.file = scalar("PRAGMA page_count");
        p.free = scalar("PRAGMA freelist_count");
        const std::string ofTables = "SELECT COUNT(*) FROM dbstat s JOIN sqlite_schema m ON m.name = s.name "
                                     "WHERE m.tbl_name IN ";
        p.raw = scalar(ofTables + "('traffic_records', 'rule_stats')");
        p.buckets = scalar(ofTables + "('traffic_5min', 'traffic_hourly', 'rule_stats_5min', "
                                      "'rule_stats_hourly')");
        return p;
    };
    constexpr int kTrafficRows = 640;
    constexpr int kRuleRows = 373;
    std::map<int, Pages> atHour;
    for (int minute = 1; minute <= 26 * 60; ++minute) {
        clock->advance(60s);
        const std::int64_t now = start + minute * 60;
        // The names of one 5-minute window recur in each of its samples, as live connections do.
        const int window = minute / 5;
        auto traffic = std::make_shared<std::vector<TrafficRecord>>();
        auto rules = std::make_shared<std::vector<RuleMatchRecord>>();
        for (int i = 0; i < kTrafficRows; ++i) {
            const int n = (window * 37 + i) % 5000;
            if (i % 3 == 0)
                traffic->push_back({std::nullopt, now, TrafficCategory::proxy,
                                    "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 HK " + std::to_string(n) + " IPLC",
                                    1000 + i, 40000 + i});
            else
                traffic->push_back({std::nullopt, now, TrafficCategory::hostname,
                                    "host-" + std::to_string(n) + ".example.net", 1000 + i, 40000 + i});
        }
        for (int i = 0; i < kRuleRows; ++i)
            rules->push_back(
                {std::nullopt, now,
                 "DomainSuffix::site-" + std::to_string((window * 11 + i) % 2000) + ".example.org", 1, 100,
                 2000});
        runTask(database->insertSampleRows(traffic, rules));
        // Both loops asleep again: the sample and any roll-up and retention run of this minute
        // are over.
        const QDeadlineTimer deadline(10s);
        while (clock->sleeperCount() < 2 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_EQ(clock->sleeperCount(), 2u) << "minute " << minute;
        if (minute % 60 == 0)
            atHour[minute / 60] = pages();
    }
    // A day of raw rows is kept: 1,440 samples, give or take the run of one retention interval.
    const long long rawRows = scalar("SELECT COUNT(*) FROM traffic_records");
    EXPECT_GE(rawRows, kTrafficRows * (1440 - 5));
    EXPECT_LE(rawRows, kTrafficRows * (1440 + 5));
    const long long ruleRows = scalar("SELECT COUNT(*) FROM rule_stats");
    const Pages& h12 = atHour[12];
    const Pages& h22 = atHour[22];
    const Pages& h24 = atHour[24];
    const Pages& h26 = atHour[26];
    const std::string seen = "pages (file, raw, buckets, free) at 24 h: " + std::to_string(h24.file) + ", " +
                             std::to_string(h24.raw) + ", " + std::to_string(h24.buckets) + ", " +
                             std::to_string(h24.free) + "; at 26 h: " + std::to_string(h26.file) + ", " +
                             std::to_string(h26.raw) + ", " + std::to_string(h26.buckets) + ", " +
                             std::to_string(h26.free);
    // The first day fills the file with raw rows; after it they hold their size.
    EXPECT_GT(h24.raw - h12.raw, h12.raw / 2) << seen;
    EXPECT_LE(h26.raw, h24.raw + h24.raw / 50) << seen;
    // Two more hours of raw rows (as many pages as hours 22 to 24 took) went into freed pages: the
    // file grew by the bucket rows and the raw tables' small change of fill alone.
    EXPECT_GT(h24.raw - h22.raw, 50) << seen;
    EXPECT_LE(h26.file - h24.file, (h26.buckets - h24.buckets) + h24.raw / 50 + 4) << seen;
    EXPECT_LE(h26.free, h26.file / 20) << seen;
    // A day of raw rows at this rate, and at the heavy user's (sixty times as many rows).
    const long long rawBytes = h26.raw * scalar("PRAGMA page_size");
    const double bytesPerRow = static_cast<double>(rawBytes) / static_cast<double>(rawRows + ruleRows);
    RecordProperty("raw_plateau_bytes", std::to_string(rawBytes));
    RecordProperty("raw_plateau_bytes_at_heavy_rate", std::to_string(rawBytes * 60));
    RecordProperty("bytes_per_raw_row", std::to_string(bytesPerRow));
    EXPECT_LE(bytesPerRow, 72.0) << seen;
    runTask(service->stop());
}

TEST(TrafficStatisticsLifecycleTest, AnUnopenableDatabaseStartsNoLoops) {
    test::TempDir dir;
    TrafficStatisticsOptions options;
    async::ManualClock clock;
    options.clock = &clock;
    options.databasePath = dir.filePath("missing-folder/traffic_stats.db");
    TrafficStatisticsService service(options);
    test::LogCapture log;
    runTask(service.start(nullptr));
    EXPECT_EQ(log.matching("Failed to open traffic database: ").size(), 1);
    EXPECT_FALSE(service.isRunning());
    EXPECT_TRUE(service.database()); // kept until stop
    EXPECT_EQ(clock.sleeperCount(), 0u);
    runTask(service.stop());
    EXPECT_FALSE(service.database());
}

TEST(TrafficStatisticsLifecycleTest, AStopEndsTheWaitForALockedDatabase) {
    test::StatsDatabaseFixture database;
    database.open();
    runTask(database.db->close());
    database.peek().exec("BEGIN EXCLUSIVE");
    TrafficStatisticsOptions options;
    async::ManualClock clock;
    options.clock = &clock;
    options.databasePath = database.path;
    options.busyTimeout = 50ms;
    TrafficStatisticsService service(options);
    runTask(service.start(nullptr));
    EXPECT_EQ(clock.sleeperCount(), 1u);
    runTask(service.stop());
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(clock.sleeperCount(), 0u);
    database.peek().exec("COMMIT");
}

TEST(TrafficStatisticsLifecycleTest, DestroyingARunningServiceEndsItsLoops) {
    test::TempDir dir;
    TrafficStatisticsOptions options;
    async::ManualClock clock;
    options.clock = &clock;
    options.databasePath = dir.filePath("traffic_stats.db");
    auto service = std::make_unique<TrafficStatisticsService>(options);
    runTask(service->start(nullptr));
    ASSERT_TRUE(service->isRunning());
    EXPECT_EQ(clock.sleeperCount(), 2u); // the sampling and the roll-up loop
    service.reset();
    EXPECT_EQ(clock.sleeperCount(), 0u) << "a loop asleep when its service goes must end with it";
}

} // namespace
