// The app's statistics services with a fakecore: the database in the data folder, sampling while
// the core runs, the location pass over a local look-up service, and both stopped with the core.
#include "menubar/app/AppStatistics.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarnwick;
using tarnwick::app::AppStatistics;
using tarnwick::test::runTask;

namespace {

using namespace std::chrono_literals;

// The wait runs the event loop on the calling thread, so work queued there can advance between
// checks. The condition is tested before the deadline, so one that already holds passes even with
// a zero limit. The 20 passed to processEvents caps one turn in milliseconds; with nothing pending
// the turn returns at once and the loop polls again.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Each call opens its own read-only connection, so it counts only what the service has committed,
// and it throws if the file does not exist. A COUNT(*) query yields exactly one row, which is why
// the result of executeStep goes unchecked.
long long count(const QString& path, const char* sql) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

TEST(AppStatisticsTest, SamplesWhileTheCoreRunsAndStopsWithIt) {
    test::TempDir dir;
    dir.redirectAppFolders();
    const QString database = qEnvironmentVariable("TARNWICK_DATA_DIR") + "/traffic_stats.db";
    test::LocalHttpServer lookups;
    lookups.setAnswer("/geoip", {200, {}, ""});
    // With the real clock, samples come in real time, and the waits below must outlast the
    // sampling interval.
    AppStatistics statistics(async::SystemClock::instance(), QUrl(lookups.url("")));

    // A data folder others could list is narrowed when the database is created in it.
    ASSERT_TRUE(QDir().mkpath(qEnvironmentVariable("TARNWICK_DATA_DIR")));
    // An explicit chmod gives 0755 whatever the umask of the test run, so the 0700 expected below
    // must come from createDatabase.
    ASSERT_EQ(::chmod(qEnvironmentVariable("TARNWICK_DATA_DIR").toUtf8().constData(), 0755), 0);
    runTask(statistics.createDatabase());
    struct stat st {};
    ASSERT_EQ(::stat(database.toUtf8().constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(qEnvironmentVariable("TARNWICK_DATA_DIR").toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(count(database, "SELECT COUNT(*) FROM schema_migrations"), 7);

    fakecore::FakeCoreProcess core(dir.filePath("core"));
    fakecore::FakeCoreOptions options;
    options.configText = "mixed-port: 0\nproxies:\n  - {name: hk-01, type: ss, server: 9.9.9.10, port: 443, "
                         "cipher: aes-128-gcm, password: x}\nproxy-groups:\n  - {name: Proxy, type: select, "
                         "proxies: [hk-01]}\nrules:\n  - MATCH,Proxy\n";
    options.environment = {{"FAKECORE_CONNECTIONS", "8"}};
    core.start(options);
    auto client =
        std::make_shared<api::ClashAPIClient>(api::trayClientSettings(core.socketPath(), QString()));

    // Creating the file does not leave it open in the service; only startTrafficStatistics does
    // that.
    EXPECT_FALSE(statistics.hasStatisticsDatabase());
    runTask(statistics.startTrafficStatistics(client));
    ASSERT_TRUE(statistics.hasStatisticsDatabase());
    runTask(statistics.startGeoLocation());
    // Waiting for a first row also makes the later comparison of counts start above zero.
    ASSERT_TRUE(waitFor([&] { return count(database, "SELECT COUNT(*) FROM traffic_records") > 0; }));
    // The proxy's remote address reaches the look-up service.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& r : lookups.requests())
            if (r.target.startsWith("/geoip/"))
                return true;
        return false;
    }));

    // Capturing starts only here, so the two lines checked below were logged during the stops.
    test::LogCapture log;
    runTask(statistics.stopGeoLocation());
    runTask(statistics.stopTrafficStatistics());
    EXPECT_FALSE(statistics.hasStatisticsDatabase());
    EXPECT_TRUE(log.contains("<INFO> [GeoIP] GeoLocation service stopped"));
    EXPECT_TRUE(log.contains("<INFO> [TrafficStats] Traffic statistics service stopped"));
    // Counted while the core still runs: equal counts after core.stop() show that nothing was
    // written in between.
    const long long rows = count(database, "SELECT COUNT(*) FROM traffic_records");
    core.stop();
    EXPECT_EQ(count(database, "SELECT COUNT(*) FROM traffic_records"), rows);
}

} // namespace
