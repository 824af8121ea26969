// The traffic statistics page over a real reader: its four states, its reload loop and how it
// behaves when hidden or when the category changes during a slow read.
#include "common/i18n/Localization.h"
#include "dashboard/traffic/TrafficDatabaseReader.h"
#include "dashboard/traffic/view/TrafficStatisticsPage.h"
#include "dashboard/traffic/view/TrafficStatisticsTable.h"
#include "dashboard/traffic/widgets/TrafficIconSource.h"
#include "tests/dashboard/traffic/StatsDatabaseKit.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"

#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::dashboard::traffic;
using tarnwick::test::berlinSeconds;
using tarnwick::test::StatsDatabaseKit;
using tarnwick::test::TempDir;
using Content = TrafficStatisticsPage::Content;

namespace {

// holdReads() blocks the reader inside its window probe and release lets it go on, so a test can
// look at the page in the middle of a load. The page's ten seconds pass only through
// clock.advance(), while waitFor() runs on real time.
class PageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::useBerlinTime(); }
    void SetUp() override { i18n::setLanguage(QStringLiteral("en")); }
    // An ASSERT can end a test while a read is still held; without this the probe would spin for
    // ever.
    void TearDown() override { release = true; }

    QString dbPath() const { return dir.filePath(QStringLiteral("traffic_stats.db")); }
    // Has to run before page.show(), which starts the first read. The probe counts a window before
    // it waits, so windowsRead tells how many windows were begun, not finished. It spins off the
    // test's thread, which is why the flags are atomic.
    void holdReads() {
        release = false;
        reader.setWindowProbe([this](TimeWindow, TrafficCategory category) {
            ++windowsRead;
            // With holdOnlyProxy set, windows of another category pass at once.
            while (!release.load() && (!holdOnlyProxy || category == TrafficCategory::proxy))
                std::this_thread::yield();
        });
    }
    // qWaitFor handles events while it polls, so results queued for this thread can arrive; a
    // plain sleep would leave them waiting. It gives up after 10000 ms.
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
    void snapshot(TrafficStatisticsPage& page, const char* name) {
        page.resize(900, 420);
        EXPECT_TRUE(test::saveScreenshot(page.grab().toImage(), QStringLiteral("traffic-page-") +
                                                                    QLatin1String(name) +
                                                                    QStringLiteral(".png")));
    }

    TempDir dir;
    // Early afternoon, so the rows the tests add one or two minutes earlier fall on the same
    // Berlin day.
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    async::ManualClock clock{async::Clock::TimePoint(std::chrono::seconds(now))};
    // Built from dbPath() and clock, so dir and clock must stay declared above it.
    TrafficDatabaseReader reader{dbPath(), clock};
    BadgeTrafficIcons icons;
    QSettings settings{dir.filePath(QStringLiteral("dashboard.ini")), QSettings::IniFormat};
    std::atomic<bool> release{true};
    std::atomic<bool> holdOnlyProxy{false};
    std::atomic<int> windowsRead{0};
};

} // namespace

TEST_F(PageTest, ShowsTheSpinnerThenTheEmptyStateAndReloadsEveryTenSeconds) {
    StatsDatabaseKit kit(dbPath());
    holdReads();
    TrafficStatisticsPage page(reader, clock, icons, settings);
    page.show();
    ASSERT_TRUE(page.isActive());
    EXPECT_EQ(page.content(), Content::loading);
    snapshot(page, "loading");
    release = true;
    ASSERT_TRUE(waitFor([&] { return !reader.isLoading(); }));
    EXPECT_EQ(page.content(), Content::empty);
    snapshot(page, "empty");
    const int firstLoad = windowsRead.load();
    // One load calls the probe nine times, so the tests count loads in steps of nine.
    EXPECT_EQ(firstLoad, 9);
    // The loop sleeps first: nothing more until ten seconds have passed.
    clock.advance(std::chrono::seconds(9));
    // Gives a loop that woke too early the chance to start its read before the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(windowsRead.load(), firstLoad);
    clock.advance(std::chrono::seconds(1));
    // The count reaches 18 when the last window is begun, so the end of the load has to be awaited
    // as well.
    ASSERT_TRUE(waitFor([&] { return windowsRead.load() == 2 * firstLoad && !reader.isLoading(); }));
    // Rows arrive: the table shows them; a search that matches nothing keeps the table.
    kit.addTraffic(now - 60, TrafficCategory::proxy, "DIRECT", 300LL << 20, 20LL << 20);
    kit.addTraffic(now - 120, TrafficCategory::proxy, "HK-01", 2LL << 20, 30LL << 20);
    kit.commitPending();
    page.requestRefresh();
    ASSERT_TRUE(waitFor([&] { return page.content() == Content::table; }));
    EXPECT_EQ(page.table().tableModel().rowCount(), 2);
    snapshot(page, "table");
    // The filter takes effect before the call returns, so the checks need no wait.
    page.setSearchText(QStringLiteral("no such name"));
    EXPECT_EQ(page.content(), Content::table);
    EXPECT_EQ(page.table().tableModel().rowCount(), 0);
}

TEST_F(PageTest, ComingBackStartsAFreshLoopAndTheToolbarIsIgnoredWhileHidden) {
    StatsDatabaseKit kit(dbPath());
    reader.setWindowProbe([this](TimeWindow, TrafficCategory) { ++windowsRead; });
    TrafficStatisticsPage page(reader, clock, icons, settings);
    page.show();
    ASSERT_TRUE(waitFor([&] { return windowsRead.load() == 9 && !reader.isLoading(); }));
    // The first loop would wake at second 10. Hidden and shown again at second 4, the page must
    // load at once and then at 14, not at 10.
    clock.advance(std::chrono::seconds(4));
    page.hide();
    page.requestRefresh();
    page.setCategory(TrafficCategory::hostname);
    EXPECT_FALSE(reader.isLoading());
    QCoreApplication::processEvents();
    EXPECT_EQ(windowsRead.load(), 9);
    // Back within ten seconds: a load at once, then the new loop's full wait.
    page.show();
    ASSERT_TRUE(waitFor([&] { return windowsRead.load() == 18 && !reader.isLoading(); }));
    clock.advance(std::chrono::seconds(6)); // the old loop's moment: it ended when the page was hidden
    EXPECT_FALSE(reader.isLoading());
    QCoreApplication::processEvents();
    EXPECT_EQ(windowsRead.load(), 18);
    clock.advance(std::chrono::seconds(4));
    ASSERT_TRUE(waitFor([&] { return windowsRead.load() == 27 && !reader.isLoading(); }));
}

TEST_F(PageTest, HidingDuringAReadStopsTheLoopAndLetsTheReadFinish) {
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now - 60, TrafficCategory::proxy, "node", 1, 1);
    kit.commitPending();
    holdReads();
    // On the heap so that the page can be destroyed while its read is still held.
    auto page = std::make_unique<TrafficStatisticsPage>(reader, clock, icons, settings);
    page->show();
    ASSERT_TRUE(reader.isLoading());
    page->hide();
    EXPECT_FALSE(page->isActive());
    EXPECT_FALSE(reader.isOpen());
    page.reset();
    release = true;
    ASSERT_TRUE(waitFor([&] { return !reader.isLoading(); }));
    // The read outlives both the closing and the page: its one row still reaches the reader.
    EXPECT_EQ(reader.items().size(), 1);
    // The cancelled loop wakes and ends without loading.
    const int read = windowsRead.load();
    clock.advance(std::chrono::seconds(10));
    QCoreApplication::processEvents();
    EXPECT_EQ(windowsRead.load(), read);
}

TEST_F(PageTest, ACategoryChangeDuringASlowReadShowsOnlyTheNewRows) {
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now - 60, TrafficCategory::proxy, "node", 1, 1);
    kit.addTraffic(now - 60, TrafficCategory::process, "curl", 1, 1);
    kit.commitPending();
    // The page starts with the proxy category, so it is the first read that is held; windows of
    // the process category are not.
    holdOnlyProxy = true;
    holdReads();
    TrafficStatisticsPage page(reader, clock, icons, settings);
    page.show();
    bool proxyRowsShown = false;
    // Looks at the table on each state change, since proxy rows shown for a moment would be gone
    // by the final checks.
    QObject::connect(&reader, &TrafficStatsReader::stateChanged, [&] {
        for (const TrafficItem& item : page.table().tableModel().displayedItems())
            proxyRowsShown = proxyRowsShown || item.category == TrafficCategory::proxy;
    });
    page.setCategory(TrafficCategory::process);
    release = true;
    ASSERT_TRUE(waitFor([&] { return page.content() == Content::table && !reader.isLoading(); }));
    // Runs events still queued, so that a late proxy result would show up before the checks.
    QTest::qWait(0);
    ASSERT_EQ(page.table().tableModel().displayedItems().size(), 1);
    EXPECT_EQ(page.table().tableModel().displayedItems()[0].id(), QStringLiteral("process:curl"));
    EXPECT_FALSE(proxyRowsShown);
}

TEST_F(PageTest, AMissingFileShowsTheErrorAndRetryOpensItOnceItExists) {
    TrafficStatisticsPage page(reader, clock, icons, settings);
    page.show();
    // The refresh after the failed open finds no connection.
    EXPECT_EQ(page.content(), Content::error);
    EXPECT_EQ(reader.errorMessage(), i18n::localized(QStringLiteral("traffic.error.notConnected")));
    snapshot(page, "error");
    page.retry();
    // Straight after retry() the message is that of the failed open; ten seconds later the loop's
    // refresh replaces it with notConnected.
    EXPECT_EQ(reader.errorMessage(), i18n::localized(QStringLiteral("traffic.error.databaseNotFound")));
    clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(waitFor([&] {
        return reader.errorMessage() == i18n::localized(QStringLiteral("traffic.error.notConnected"));
    }));
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now - 60, TrafficCategory::proxy, "node", 1, 1);
    kit.commitPending();
    page.retry();
    ASSERT_TRUE(waitFor([&] { return page.content() == Content::table; }));
    EXPECT_FALSE(reader.errorMessage().has_value());
}
