// A core left running by an earlier session is adopted with its traffic recorded: the app's
// statistics services start as after a launch.
#include "common/paths/AppPaths.h"
#include "menubar/app/AppStatistics.h"
#include "menubar/controller/ClashController.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QDir>
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

long long trafficRows(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT COUNT(*) FROM traffic_records");
    q.executeStep();
    return q.getColumn(0).getInt64();
}

TEST(AdoptedCoreStatistics, AnAdoptedCoreHasItsTrafficRecorded) {
    test::ControllerHarness h;
    h.installFakeCore();
    test::LocalHttpServer lookups;
    lookups.setAnswer("/geoip", {200, {}, ""});
    app::AppStatistics statistics(async::SystemClock::instance(), QUrl(lookups.url("")));
    test::runTask(statistics.createDatabase());

    // The core an earlier session launched, still running and recorded in the PID file.
    fakecore::FakeCoreProcess running(h.temp().filePath("running"));
    QDir().mkpath(running.folder());
    fakecore::FakeCoreOptions options;
    options.environment = {{"FAKECORE_CONNECTIONS", "4"}};
    running.start(options);
    h.coreSocketPath = [&running] { return running.socketPath(); };
    test::TempDir::writeFile(paths::pidFilePath(), QByteArray::number(running.pid()));

    controller::ControllerServices services = h.services();
    services.statistics = &statistics;
    controller::ClashController controller(services);
    test::LogCapture log;
    test::runTask(controller.coreSupervisor().startCore(), 60s);
    ASSERT_EQ(log.matching("<INFO> [Kernel] Connected to existing kernel").size(), 1);
    ASSERT_TRUE(statistics.hasStatisticsDatabase());
    const QString database = h.dataPath("traffic_stats.db");
    EXPECT_TRUE(test::waitUntil([&] { return trafficRows(database) > 0; }, 20s));

    test::runTask(controller.coreSupervisor().stopCore(), 30s);
    EXPECT_FALSE(statistics.hasStatisticsDatabase());
}

// A statistics file another program holds (a backup, a second copy) does not hold the start,
// and "App ready" with it: the service's first try waits out the lock's busy time-out (5 s) and
// says so then, well after the start has ended, and the statistics begin once the file is free.
TEST(AdoptedCoreStatistics, AStatisticsFileHeldByAnotherProgramDoesNotHoldTheStart) {
    test::ControllerHarness h;
    h.installFakeCore();
    test::LocalHttpServer lookups;
    lookups.setAnswer("/geoip", {200, {}, ""});
    app::AppStatistics statistics(async::SystemClock::instance(), QUrl(lookups.url("")));
    test::runTask(statistics.createDatabase());
    const QString database = h.dataPath("traffic_stats.db");
    SQLite::Database holder(database.toStdString(), SQLite::OPEN_READWRITE);
    holder.exec("BEGIN EXCLUSIVE");

    fakecore::FakeCoreProcess running(h.temp().filePath("running"));
    QDir().mkpath(running.folder());
    fakecore::FakeCoreOptions options;
    options.environment = {{"FAKECORE_CONNECTIONS", "4"}};
    running.start(options);
    h.coreSocketPath = [&running] { return running.socketPath(); };
    test::TempDir::writeFile(paths::pidFilePath(), QByteArray::number(running.pid()));

    controller::ControllerServices services = h.services();
    services.statistics = &statistics;
    controller::ClashController controller(services);
    test::LogCapture log;
    test::runTask(controller.coreSupervisor().startCore(), 60s);
    ASSERT_EQ(log.matching("<INFO> [Kernel] Connected to existing kernel").size(), 1);
    EXPECT_TRUE(log.matching("Traffic database held by another program").isEmpty())
        << "the start waited for the statistics file";
    ASSERT_TRUE(test::waitUntil(
        [&] { return !log.matching("Traffic database held by another program").isEmpty(); }, 20s));

    holder.exec("COMMIT");
    EXPECT_TRUE(test::waitUntil([&] { return trafficRows(database) > 0; }, 30s));
    test::runTask(controller.coreSupervisor().stopCore(), 30s);
}

} // namespace
