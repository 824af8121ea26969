// The window with the composition root's page factory: the traffic statistics, connections, logs
// and rules pages on their rows, fed from the filters their toolbar blocks set; every other row
// keeps its placeholder.
#include "common/i18n/Localization.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/configs/ConfigCard.h"
#include "dashboard/configs/ConfigsPage.h"
#include "dashboard/overview/NetworkMonitor.h"
#include "dashboard/overview/OverviewPage.h"
#include "dashboard/pages/DashboardPages.h"
#include "dashboard/routemap/page/LocalLocation.h"
#include "dashboard/routemap/page/RouteMapPage.h"
#include "dashboard/routemap/view/TypewriterState.h"
#include "dashboard/screens/connections/ConnectionsPage.h"
#include "dashboard/screens/logs/LogsPage.h"
#include "dashboard/screens/proxies/ProvidersPage.h"
#include "dashboard/screens/proxies/ProxiesPage.h"
#include "dashboard/screens/proxies/ProxiesToolbar.h"
#include "dashboard/screens/rules/RulesPage.h"
#include "dashboard/shell/ProxyIconCache.h"
#include "dashboard/shell/state/ActionNotices.h"
#include "dashboard/shell/state/ApiCoreClients.h"
#include "dashboard/shell/tables/ColumnHeader.h"
#include "dashboard/shell/window/ActionNoticeView.h"
#include "dashboard/shell/window/AfterFirstFrame.h"
#include "dashboard/shell/window/AppStatusBanner.h"
#include "dashboard/shell/window/PageRouter.h"
#include "dashboard/shell/window/SegmentedPicker.h"
#include "dashboard/topology/view/TopologyPage.h"
#include "dashboard/traffic/TrafficDatabaseReader.h"
#include "dashboard/traffic/view/TrafficStatisticsPage.h"
#include "dashboard/traffic/view/TrafficStatisticsTable.h"
#include "dashboard/traffic/widgets/TrafficIconSource.h"
#include "platform/network/NetworkPathSource.h"
#include "platform/network/WiFiNameSource.h"
#include "tests/dashboard/shell/tables/HeaderDrag.h"
#include "tests/dashboard/shell/window/WindowFixture.h"
#include "tests/dashboard/traffic/StatsDatabaseKit.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <optional>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using traffic::TrafficStatisticsPage;
using Content = TrafficStatisticsPage::Content;

namespace {

// Adds to the window fixture what the hosted pages draw on: a reader over a traffic database in
// the fixture's directory, icon sources, log storage and notices. A test builds a window, selects
// a row and casts the router's page to the type it expects. Timers that follow the fixture's clock
// move only when a test advances it, while sockets and the event loop run in real time, so many
// waits have to do both.
class HostedPagesTest : public test::WindowFixture {
protected:
    // A skip in the base SetUp only returns from that function, so it is checked again here before
    // anything else is built. English is fixed because several tests compare localized texts.
    void SetUp() override {
        WindowFixture::SetUp();
        if (IsSkipped())
            return;
        i18n::setLanguage(QStringLiteral("en"));
        reader = std::make_unique<traffic::TrafficDatabaseReader>(dbPath(), clock);
    }
    // The page holds the reader, icons and settings: it goes first.
    void TearDown() override { ownedWindow.reset(); }

    // The reader and each StatsDatabaseKit use this same path, so what a test commits is what the
    // pages load.
    QString dbPath() const { return dir.path() + QStringLiteral("/traffic_stats.db"); }
    // Whole seconds since the epoch on the fixture's clock, not the system's, so a row stamped
    // now() - 60 is one minute old for the reader too.
    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    }
    // `settings`: the pages' settings, the fixture's when none.
    MainWindow& makeHostingWindow(QSettings* settings = nullptr) {
        MainWindow& made = makeWindow();
        // The services are passed as references and pointers, so they all have to outlive the
        // window. That includes `settings`, which a test may own itself; it replaces the fixture's
        // preferences for the pages only.
        made.router()->setPageFactory(
            DashboardPages(PageServices{.filters = *filters,
                                        .mirror = *mirror,
                                        .proxiesPreferences = *proxiesPreferences,
                                        .clock = clock,
                                        .preferences = settings ? *settings : *preferences,
                                        .trafficReader = *reader,
                                        .trafficIcons = icons,
                                        .state = state.get(),
                                        .images = &images,
                                        .proxyIcons = proxyIcons.get(),
                                        .logStorage = &logs,
                                        .notices = &notices}));
        // The view follows the same `notices` object that the tests report into, which is how a
        // report ends up on screen.
        made.setNoticeView(new ActionNoticeView(notices, clock));
        made.show();
        return made;
    }
    // Null when the shown page is of another type, so callers assert on it before use.
    TrafficStatisticsPage* trafficPage() const {
        return qobject_cast<TrafficStatisticsPage*>(ownedWindow->router()->page());
    }
    SegmentedPicker* categoryPicker() const {
        return ownedWindow->toolbarBlock(SidebarItem::trafficStats)
            ->findChild<SegmentedPicker*>(QStringLiteral("trafficCategoryPicker"));
    }
    // Runs the event loop until the condition holds, for ten seconds at most. The condition is
    // called again on every poll, so one that advances the clock advances it each time.
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
    // Both halves are needed: a table left from an earlier load must not count while the reader is
    // still busy with the next one.
    bool loaded(TrafficStatisticsPage* page) const {
        return !reader->isLoading() && page->content() == Content::table;
    }
    // Counts the rows left after the search filter, not all the rows that were loaded.
    static int rows(TrafficStatisticsPage* page) { return page->table().tableModel().rowCount(); }

    // Made in SetUp rather than here, after the fixture's own setup has run.
    std::unique_ptr<traffic::TrafficDatabaseReader> reader;
    traffic::BadgeTrafficIcons icons;
    // The loader wants somewhere to log; these tests drop its messages.
    ImageLoader images{[](log::Level, const QString&, const QString&) {}};
    // Declared after `images`, which it takes: members are destroyed in reverse order, so the
    // cache goes before the loader.
    std::unique_ptr<ProxyIconCache> proxyIcons = std::make_unique<ProxyIconCache>(images);
    LogStorage logs;
    ActionNotices notices;
};

// Probes that never find anything: the overview draws without a network.
class SilentProbes final : public overview::NetworkProbes {
public:
    // None of these coroutines awaits anything, so each finishes at once with an empty optional
    // and no test depends on the machine's connection.
    QCoro::Task<std::optional<overview::PublicAddress>> fetchLocalIP() override { co_return std::nullopt; }
    QCoro::Task<std::optional<overview::PublicAddress>> fetchProxyIP() override { co_return std::nullopt; }
    QCoro::Task<std::optional<int>> measureInternetDelay() override { co_return std::nullopt; }
    QCoro::Task<std::optional<int>> measureRouterDelay() override { co_return std::nullopt; }
    QCoro::Task<std::optional<int>> measureDNSDelay() override { co_return std::nullopt; }
};

TEST_F(HostedPagesTest, TheWindowShowsFirstAndItsOverviewComesAfterTheFirstFrame) {
    platform::NullNetworkPathSource paths;
    platform::NullWiFiNameSource wifi;
    SilentProbes probes;
    // Local to the test, as are the probes and sources it takes, while the window belongs to the
    // fixture. That is why the window is reset by hand at the end instead of being left to
    // TearDown.
    overview::NetworkMonitor monitor(paths, wifi, probes, *preferences);
    // As the composition root does it: the window first, then the pages.
    MainWindow& window = makeWindow();
    window.show();
    // Before a factory is set the router already holds a page with the row's name, so the name
    // cannot tell it from the real overview; the wait below goes by type.
    EXPECT_EQ(window.router()->page()->objectName(), "page.Overview");
    EXPECT_EQ(qobject_cast<QLabel*>(window.router()->page()), nullptr) << "blank";
    // The callback runs later and captures locals by reference. The wait that follows keeps them
    // in scope until it has run.
    runAfterFirstFrame(window, [&] {
        // Setting the factory also replaces the page of the row already selected; nothing calls
        // select() here.
        window.router()->setPageFactory(DashboardPages(PageServices{.filters = *filters,
                                                                    .mirror = *mirror,
                                                                    .proxiesPreferences = *proxiesPreferences,
                                                                    .clock = clock,
                                                                    .preferences = *preferences,
                                                                    .trafficReader = *reader,
                                                                    .trafficIcons = icons,
                                                                    .state = state.get(),
                                                                    .privacy = privacy.get(),
                                                                    .networkMonitor = &monitor}));
    });
    ASSERT_TRUE(
        waitFor([&] { return dynamic_cast<overview::OverviewPage*>(window.router()->page()) != nullptr; }));
    EXPECT_EQ(window.selectedItem(), SidebarItem::overview);
    // The early page was replaced, not kept underneath the new one.
    EXPECT_EQ(window.router()->count(), 1);
    EXPECT_EQ(window.router()->page()->objectName(), "page.Overview");
    // The page goes before the monitor it reads.
    ownedWindow.reset();
}

TEST_F(HostedPagesTest, TrafficRowHostsThePageWithTheToolbarsCategoryAndSearch) {
    test::StatsDatabaseKit kit(dbPath());
    // A shift by 20 multiplies by 1,048,576, so 30LL << 20 is 31,457,280. The two proxy rows and
    // the one process row give the counts of 2 and 1 expected below.
    kit.addTraffic(now() - 60, TrafficCategory::proxy, "HK-01", 2LL << 20, 30LL << 20);
    kit.addTraffic(now() - 60, TrafficCategory::proxy, "DIRECT", 300LL << 20, 20LL << 20);
    kit.addTraffic(now() - 60, TrafficCategory::process, "curl", 1LL << 20, 5LL << 20);
    // The rows are committed before the page exists, because the reader goes to the file by itself
    // and does not share the kit's pending rows.
    kit.commitPending();
    MainWindow& window = makeHostingWindow();

    // Chosen before the page exists: the page starts on it and loads it first.
    filters->setTrafficCategory(TrafficCategory::process);
    // The category lives in the shared filters: setting it there moves the picker, and choosing in
    // the picker further down moves the page.
    EXPECT_EQ(categoryPicker()->current(), "process");
    window.select(SidebarItem::trafficStats);
    TrafficStatisticsPage* page = trafficPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), QStringLiteral("page.") + rawValue(SidebarItem::trafficStats));
    EXPECT_EQ(page->category(), TrafficCategory::process);
    EXPECT_TRUE(page->isActive());
    ASSERT_TRUE(waitFor([&] { return loaded(page); }));
    ASSERT_EQ(rows(page), 1);
    EXPECT_EQ(page->table().tableModel().index(0, 0).data().toString(), "curl");

    // The picker reloads the shown page; the search field filters its rows.
    categoryPicker()->choose(QStringLiteral("proxy"));
    // The category changes within the click, but the rows come from a later load, so only the rows
    // are waited for.
    EXPECT_EQ(page->category(), TrafficCategory::proxy);
    // The row count is part of the condition because the process table with its single row could
    // still satisfy loaded() for a moment.
    ASSERT_TRUE(waitFor([&] { return loaded(page) && rows(page) == 2; }));
    window.searchField()->setText(QStringLiteral("hk"));
    // Matching ignores case: "hk" keeps "HK-01" and drops "DIRECT". It works on rows already
    // loaded, so no wait is needed.
    EXPECT_EQ(rows(page), 1);
    test::saveScreenshot(window.grab(), QStringLiteral("dashboard-traffic-page.png"));

    // The toolbar's refresh button reads again now.
    kit.addTraffic(now() - 30, TrafficCategory::proxy, "HK-02", 1LL << 20, 1LL << 20);
    // Committed before the click, so that the new read can find the row.
    kit.commitPending();
    window.toolbarBlock(SidebarItem::trafficStats)
        ->findChild<QToolButton*>(QStringLiteral("trafficRefreshButton"))
        ->click();
    // The database now has three proxy rows, but the search is still "hk", which leaves HK-01 and
    // HK-02.
    ASSERT_TRUE(waitFor([&] { return loaded(page) && rows(page) == 2; }));

    // Leaving stops and drops the page; coming back makes a new one with the search emptied.
    QPointer<TrafficStatisticsPage> left(page);
    window.select(SidebarItem::logs);
    // The page is not deleted inside select(): it is still there but inactive, and goes once the
    // event loop runs. The QPointer turns null at that moment, which makes both stages visible.
    ASSERT_FALSE(left.isNull());
    EXPECT_FALSE(left->isActive());
    ASSERT_TRUE(waitFor([&] { return left.isNull(); }));
    window.select(SidebarItem::trafficStats);
    page = trafficPage();
    ASSERT_NE(page, nullptr);
    // The category survives because it is kept in the filters and not in the page.
    EXPECT_EQ(page->category(), TrafficCategory::proxy);
    // All three proxy rows are back, which shows that the "hk" search is gone.
    ASSERT_TRUE(waitFor([&] { return loaded(page) && rows(page) == 3; }));
}

TEST_F(HostedPagesTest, ProxiesAndProvidersRowsHostTheirPages) {
    MainWindow& window = makeHostingWindow();
    // Only the type of each page matters here. The router is asked again after each select(),
    // since a page that was left is dropped.
    window.select(SidebarItem::proxies);
    EXPECT_NE(qobject_cast<proxies::ProxiesPage*>(window.router()->page()), nullptr);
    window.select(SidebarItem::providers);
    EXPECT_NE(qobject_cast<proxies::ProvidersPage*>(window.router()->page()), nullptr);
}

TEST_F(HostedPagesTest, RouteMapRowHostsThePageFollowingTheRangePicker) {
    routemap::TypewriterState typewriter;
    // Written before the page is made, so that the page finds it when it starts.
    preferences->setValue("routeMap.hasSeenOnboarding", true);
    // Only a pointer to this bundle goes into the factory, and the bundle itself takes
    // `typewriter` and the fixture's objects, so these locals have to stay in place while the page
    // is in use.
    const routemap::RouteMapPageServices routeMap{clock,
                                                  *preferences,
                                                  *reader,
                                                  *privacy,
                                                  *audio,
                                                  *themes,
                                                  routemap::UnknownLocalLocation::instance(),
                                                  typewriter,
                                                  {},
                                                  QString()};
    MainWindow& window = makeWindow();
    window.router()->setPageFactory(DashboardPages(PageServices{.filters = *filters,
                                                                .mirror = *mirror,
                                                                .proxiesPreferences = *proxiesPreferences,
                                                                .clock = clock,
                                                                .preferences = *preferences,
                                                                .trafficReader = *reader,
                                                                .trafficIcons = icons,
                                                                .routeMap = &routeMap}));
    window.show();
    // Chosen before the row is selected, to show that a new page starts on the range already in
    // the filters.
    filters->setRouteMapTimeRange(RouteMapTimeRange::today);
    window.select(SidebarItem::routeMap);
    auto* page = qobject_cast<routemap::RouteMapPage*>(window.router()->page());
    ASSERT_NE(page, nullptr);
    // The filters and the page each have their own RouteMapTimeRange enumeration; this checks that
    // the value is carried from one to the other.
    EXPECT_EQ(page->timeRange(), routemap::RouteMapTimeRange::today);
    // Nothing is known yet: no local node, no stored locations.
    EXPECT_EQ(page->content(), routemap::RouteMapPage::Content::empty);
    window.toolbarBlock(SidebarItem::routeMap)
        ->findChild<SegmentedPicker*>(QStringLiteral("routeMapRangePicker"))
        ->choose(QStringLiteral("lastMonth"));
    // This change is waited for, as the new range need not reach the page within the click itself.
    ASSERT_TRUE(waitFor([&] { return page->timeRange() == routemap::RouteMapTimeRange::lastMonth; }));
    // Moves off the row while the local services are still in scope.
    window.select(SidebarItem::logs);
}

TEST_F(HostedPagesTest, ConnectionsLogsAndRulesRowsHostTheirPagesFedFromTheToolbar) {
    MainWindow& window = makeHostingWindow();
    filters->setSearchText(QStringLiteral("example"));
    window.select(SidebarItem::connections);
    auto* connections = qobject_cast<ConnectionsPage*>(window.router()->page());
    ASSERT_NE(connections, nullptr);
    // The window empties the search on a page change; the page follows the filters from then on.
    filters->setSearchText(QStringLiteral("tcp"));
    // The text passes from the filters to the table's model within the call, without a turn of the
    // event loop.
    EXPECT_EQ(connections->table().tableModel().view().filterText, "tcp");

    // Set while the logs page does not exist yet, so the new page has to pick it up. The filters
    // hold the level as text and the page turns it into the enumeration.
    filters->setLogLevel(QStringLiteral("warning"));
    window.select(SidebarItem::logs);
    auto* logsPage = qobject_cast<LogsPage*>(window.router()->page());
    ASSERT_NE(logsPage, nullptr);
    EXPECT_EQ(logsPage->level(), ClashLogLevel::warning);
    // Put straight into the storage, so that the level change below has something to remove: the
    // size goes from 1 to 0.
    logs.append({ClashLog{QStringLiteral("1"), QDateTime::currentDateTime(), ClashLogLevel::info,
                          QStringLiteral("x")}});
    filters->setLogLevel(QStringLiteral("debug"));
    EXPECT_EQ(logsPage->level(), ClashLogLevel::debug);
    EXPECT_EQ(logs.size(), 0) << "a level change starts over";
    // The category is checked on the table's model, whereas the level above belongs to the page.
    filters->setLogFilter(QStringLiteral("dns"));
    EXPECT_EQ(logsPage->table().tableModel().category(), LogFilter::dns);

    window.select(SidebarItem::rules);
    auto* rulesPage = qobject_cast<RulesPage*>(window.router()->page());
    ASSERT_NE(rulesPage, nullptr);
    // The stand-in core has no full client: the page stays loading and offers no reset.
    auto* reset = window.toolbarBlock(SidebarItem::rules)
                      ->findChild<QToolButton*>(QStringLiteral("resetRuleUsageButton"));
    // The button sits in the toolbar block and not in the page, so its disabled state shows that
    // the page's state reaches the toolbar.
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(rulesPage->isLoading());
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_EQ(reset->property("symbol").toString(), "123.rectangle");
}

// A Connections column the user dragged, wider or narrower, keeps its width on the page while the
// window changes size, on the page made anew after a visit to another page, and on the page of a
// dashboard started again over the saved settings.
TEST_F(HostedPagesTest, ADraggedConnectionsColumnKeepsItsWidthAcrossPagesResizesAndStarts) {
    // The enumeration value serves as the header's section number.
    const int host = static_cast<int>(ConnectionColumn::host);
    // Selects the row and returns the table of the page now shown, or null if the page has another
    // type. Events are processed first, so that the layout has given the columns their widths
    // before anyone measures them.
    const auto connectionsTable = [](MainWindow& window) -> ConnectionsTable* {
        window.select(SidebarItem::connections);
        auto* page = qobject_cast<ConnectionsPage*>(window.router()->page());
        QApplication::processEvents();
        return page ? &page->table() : nullptr;
    };
    // Waits for the table to take the window's new size.
    const auto resizeTo = [](MainWindow& window, ConnectionsTable& table, QSize size) {
        // Success means that the viewport's width has changed, so each call must ask for a window
        // width other than the current one, or it waits its full time and fails. The calls below
        // go 1600, 1100, 1600.
        const int before = table.viewport()->width();
        window.resize(size);
        // waitFor is a static member, so the lambda can call it without capturing anything.
        return waitFor([&] { return table.viewport()->width() != before; });
    };
    struct Case {
        const char* what;
        int by;
    };
    // Both directions are tried, as a column could keep extra width and still lose a reduction
    // when the table shares out its space again.
    for (const Case c : {Case{"wider", 200}, Case{"narrower", -60}}) {
        SCOPED_TRACE(c.what);
        // Each case from a first start.
        preferences->clear();
        // The settings were just cleared, so the second case does not start from the width that
        // the first one saved.
        MainWindow& window = makeHostingWindow();
        ConnectionsTable* table = connectionsTable(window);
        ASSERT_NE(table, nullptr);
        // Measured rather than assumed. If the column starts at 180, for example, the two cases
        // expect 380 and 120.
        const int starting = table->columnHeader().sectionSize(host);
        test::dragColumnEdge(table->columnHeader(), host, c.by);
        const int dragged = table->columnHeader().sectionSize(host);
        // Stops here if the drag did not land exactly, for instance at a minimum width; the later
        // comparisons would otherwise be about a different width.
        ASSERT_EQ(dragged, starting + c.by);

        // The first size gives the table more room and the second takes it away, so the column
        // could be stretched or squeezed if its width were not held.
        for (const QSize size : {QSize(1600, 1000), QSize(1100, 700)}) {
            ASSERT_TRUE(resizeTo(window, *table, size)) << size.width();
            EXPECT_EQ(table->columnHeader().sectionSize(host), dragged) << size.width();
        }
        window.select(SidebarItem::logs);
        // The old pointer belongs to the page that was just left, so the table is fetched again
        // from the new page.
        table = connectionsTable(window);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->columnHeader().sectionSize(host), dragged) << "after another page";
        // The new page gets a resize as well: a restored width must hold like one that was just
        // dragged.
        ASSERT_TRUE(resizeTo(window, *table, QSize(1600, 1000)));
        EXPECT_EQ(table->columnHeader().sectionSize(host), dragged);
        test::saveScreenshot(
            window.grab(),
            QStringLiteral("connections-host-dragged-%1-1600.png").arg(c.by > 0 ? "wider" : "narrower"));

        // Started again: the settings read afresh from their file.
        preferences->sync();
        // The sync comes first so that the file holds the width. The window then goes completely,
        // so the next one can know the width only from the settings.
        ownedWindow.reset();
        // A separate object on the same file takes the place of the settings a newly started
        // dashboard would open.
        QSettings saved(preferences->fileName(), QSettings::IniFormat);
        MainWindow& restarted = makeHostingWindow(&saved);
        table = connectionsTable(restarted);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->columnHeader().sectionSize(host), dragged) << "after a new start";
        // The restarted window refers to `saved`, which ends with this round of the loop, so the
        // window has to go first.
        ownedWindow.reset();
    }
}

// Without the tray app, Import and Update All on the configurations page say in the window's banner
// that Tarnwick must run, before a file dialog or a question opens, and send nothing.
TEST_F(HostedPagesTest, WithoutTheTrayAppImportAndUpdateAllSayTarnwickMustRunBeforeAnyDialog) {
    // Local to the test and handed to the page by pointer; the window is reset at the end before
    // this goes out of scope.
    DashboardConfigManager configManager(*bridge);
    MainWindow& window = makeWindow();
    auto* banner = new AppStatusBanner(*mirror, *bridge, [] { return std::optional<QString>(); });
    window.setBanner(banner);
    // Set before the page is built, so that the banner and the page's isMainAppRunning agree that
    // the app is away.
    banner->setTrayAppRunning(false);
    window.router()->setPageFactory(DashboardPages(PageServices{
        .filters = *filters,
        .mirror = *mirror,
        .proxiesPreferences = *proxiesPreferences,
        .clock = clock,
        .preferences = *preferences,
        .trafficReader = *reader,
        .trafficIcons = icons,
        .state = state.get(),
        .bridge = bridge.get(),
        .configManager = &configManager,
        .isMainAppRunning = [] { return false; },
        .explainNeedsTrayApp =
            [banner = QPointer<AppStatusBanner>(banner)](const QString& action) {
                // The factory may hold this callback longer than the banner lives. The QPointer is
                // then null and the callback answers false instead of reaching a deleted widget.
                return banner && banner->explainNeedsTrayApp(action);
            },
    }));
    window.show();
    window.select(SidebarItem::configs);
    auto* page = qobject_cast<configs::ConfigsPage*>(window.router()->page());
    ASSERT_NE(page, nullptr);
    // A dialog opened by mistake would wait for a person: it is closed at once, and noted.
    bool dialogOpened = false;
    // With an interval of zero the timer fires as soon as an event loop runs, and that includes
    // the loop inside a modal dialog. A click that opened one would therefore return and fail the
    // check, not hang the test.
    QTimer closer;
    closer.setSingleShot(true);
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialogOpened = true;
            modal->close();
        }
    });
    // Builds the expected sentence the way the banner has to: the localized text with the
    // localized name of the action put into it.
    const auto needed = [](const char* key) {
        return i18n::withArguments(i18n::localized(QStringLiteral("dashboard.banner.needs_tray")),
                                   {i18n::localized(QString::fromLatin1(key))});
    };
    for (const auto& [button, key] : {std::pair{page->importButton(), "configs.import"},
                                      std::pair{page->updateAllButton(), "configs.update_all"}}) {
        SCOPED_TRACE(key);
        // The timer is single shot, so it is started again before each click.
        closer.start();
        button->click();
        // Without a dialog there is no inner loop; this turn lets the timer fire before the flag
        // is read.
        QApplication::processEvents();
        EXPECT_FALSE(dialogOpened);
        EXPECT_EQ(banner->textLabel()->text(), needed(key));
        // Cleared so that a dialog from the first button is not also counted against the second.
        dialogOpened = false;
    }
    test::saveScreenshot(window.grab(), QStringLiteral("configs-import-without-tray-app.png"));
    // Anything sent over the bus needs time to arrive; without this step an empty list would prove
    // nothing.
    settleBus();
    EXPECT_TRUE(heard.isEmpty());
    // The window goes while `configManager` is still alive.
    ownedWindow.reset();
}

// A core that stops and comes back under an open logs page (a crash and Start Core, or the tray's
// Restart Core): the page says the core restarted and goes on with the new core's log.
TEST_F(HostedPagesTest, TheLogsPageGoesOnWithTheNewCoresLogAfterARestart) {
    test::TempDir coreDir;
    fakecore::FakeCoreProcess fake(coreDir.path());
    fakecore::FakeCoreOptions options;
    options.environment = {
        {"FAKECORE_CONNECTIONS", "20"}, {"FAKECORE_CHURN", "20"}, {"FAKECORE_TICK_MS", "50"}};
    fake.start(options);
    ApiClientFactory factory(fake.socketPath());
    // Replaces the fixture's state with one that talks to the fake core's socket. This must come
    // before makeHostingWindow, which hands state.get() to the pages.
    state = std::make_unique<DashboardState>(factory, *events, *dashboardBus, clock);
    // The new state knows nothing of the mirror yet, so it is connected again.
    state->setTrayMirror(mirror.get());
    MainWindow& window = makeHostingWindow();
    ASSERT_TRUE(waitFor([&] { return state->isConnected(); }));
    window.select(SidebarItem::logs);
    auto* page = qobject_cast<LogsPage*>(window.router()->page());
    ASSERT_NE(page, nullptr);
    // The page stores what it read in batches on the window's clock.
    const auto storedAtLeast = [&](qsizetype count) {
        // Lines arrive from the core in real time, but they are stored when the clock reaches the
        // next batch. Each poll advances the clock by one batch, so whatever has been read by then
        // can be stored.
        return waitFor([&] {
            clock.advance(LogsPage::kBatchInterval);
            return logs.size() >= count;
        });
    };
    // The old core must have left at least one line, or there would be no log to go on with after
    // the restart.
    ASSERT_TRUE(storedAtLeast(1));

    // Attached before the core stops, so that it is already listening when the stream breaks.
    QSignalSpy ended(page, &LogsPage::streamEnded);
    fake.stop();
    ASSERT_TRUE(ended.wait(10000));
    // Waits until the loss has been noticed. Otherwise the isConnected() check after the restart
    // could still be answered by the old connection.
    ASSERT_TRUE(waitFor([&] { return !state->isConnected(); }));
    // The same process object and options are used again, and the factory made earlier serves the
    // new core as well.
    fake.start(options);
    // The dashboard's next try reaches the new core.
    ASSERT_TRUE(waitFor([&] {
        // Retries follow the fixture's clock, so each poll moves it one second to let the next
        // attempt come due.
        clock.advance(std::chrono::seconds(1));
        return state->isConnected();
    }));

    const QString restarted = i18n::localized(QStringLiteral("logs.core_restarted"));
    // Returns the sequence number of the first stored line with the restart text, or nothing while
    // there is none. It looks at the message alone, so the text must be in the language the page
    // used.
    const auto markerAt = [&]() -> std::optional<quint64> {
        for (const StoredLog& entry : logs.logs())
            if (entry.log.message == restarted)
                return entry.sequence;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] {
        clock.advance(LogsPage::kBatchInterval);
        const std::optional<quint64> marker = markerAt();
        // The marker alone is not enough: a later line has to follow it. With the marker at
        // sequence 41 the last entry must be 42 or higher. The marker is tested first, which also
        // guarantees that back() has an entry to return.
        return marker && logs.logs().back().sequence > *marker;
    })) << "the page still shows only the old core's lines";
    // The stream to the new core replaces the old one; a second open stream would deliver lines
    // twice.
    EXPECT_EQ(page->openStreams(), 1);
    // The line is shown with the rest, newest first.
    const QList<StoredLog>& shown = page->table().tableModel().shownLogs();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [&](const StoredLog& entry) { return entry.log.message == restarted; }));
}

// A notice that fits on one line is drawn on one, in either language; a long one wraps inside
// the pages.
TEST_F(HostedPagesTest, AShortNoticeIsDrawnOnOneLine) {
    MainWindow& window = makeHostingWindow();
    ActionNoticeView* notice = window.noticeView();
    ASSERT_NE(notice, nullptr);
    const auto* label = notice->findChild<QLabel*>(QStringLiteral("actionNoticeText"));
    ASSERT_NE(label, nullptr);
    struct Case {
        const char* language;
        ActionFailure failure;
        bool oneLine;
    };
    // Makes a failure with one fixed error category, so that the cases differ only in action,
    // subject and reason.
    const auto failure = [](const QString& action, const QString& subject, const char* reason) {
        return ActionFailure::of(action, subject, Error(ErrorCategory::RequestFailed, reason));
    };
    // The short cases cover a notice with and without a subject and in both languages. The last
    // reason is 600 letters without a space, so it can fit only if it is broken inside the word.
    const Case cases[] = {
        {"en", failure(kTestDelayAction, QString(), "HTTP error: 503"), true},
        {"en", failure(kUpdateProviderAction, QString(), "HTTP error: 500"), true},
        {"en",
         failure(kSelectNodeAction, QStringLiteral("Proxy → jp-01"),
                 "Selector update error: proxy not exist (HTTP 400)"),
         true},
        {"zh-Hans",
         failure(kTestDelayAction, QStringLiteral("🚀 节点选择"), "get delay: all proxies timeout (HTTP 504)"),
         true},
        {"en", failure(kSelectNodeAction, QString(), QByteArray(600, 'x').constData()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Lasts for one round and is set before the report, so that the notice is worded in this
        // language.
        test::ScopedLanguage language(QString::fromLatin1(c.language));
        // The clock stands still in this test, so no notice runs out; each report replaces the one
        // before.
        notices.report(c.failure);
        QCoreApplication::processEvents();
        ASSERT_TRUE(notice->isVisible());
        // Whole lines by integer division, so a few spare pixels do not count: with a spacing of
        // 16, a height of 20 gives 1 and a height of 32 gives 2.
        const int lines = label->height() / label->fontMetrics().lineSpacing();
        if (c.oneLine)
            EXPECT_EQ(lines, 1) << notice->text().toStdString();
        else
            EXPECT_GT(lines, 1);
        // geometry() is in the parent's coordinates and the parent's rect() starts at 0,0, so the
        // two can be compared directly.
        EXPECT_TRUE(notice->parentWidget()->rect().contains(notice->geometry()));
        EXPECT_EQ(test::expectTextsShownWhole(*notice), 1);
        // `c` refers to the array element itself, so the difference of the addresses is its index;
        // the first picture is dashboard-notice-en-0.png.
        test::saveScreenshot(window.grab(), QStringLiteral("dashboard-notice-%1-%2.png")
                                                .arg(QString::fromLatin1(c.language))
                                                .arg(&c - cases));
    }
}

// What fails on a page is said over the foot of the pages, whole, for a while: the newest notice
// replaces the one before and gets its own time.
TEST_F(HostedPagesTest, AFailedActionOnAnyPageShowsItsNoticeOverThePagesForAWhile) {
    MainWindow& window = makeHostingWindow();
    ActionNoticeView* notice = window.noticeView();
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());
    const ActionFailure failure = ActionFailure::of(
        kUpdateProviderAction, QStringLiteral("sub"),
        Error(ErrorCategory::RequestFailed, "HTTP error: 500 — the provider's address could not be reached"));
    // Each of these pages has an actionFailed signal that must be passed on to the notices; a page
    // with such a signal belongs in this list.
    const SidebarItem reporting[] = {SidebarItem::proxies, SidebarItem::providers, SidebarItem::connections,
                                     SidebarItem::rules};
    for (SidebarItem item : reporting) {
        SCOPED_TRACE(rawValue(item).toStdString());
        window.select(item);
        QWidget* page = window.router()->page();
        ASSERT_NE(page, nullptr);
        // The pages are held as plain widgets here, so the signal is raised by name through the
        // meta-object. The call returns false if a page has no such signal, and the argument type
        // is spelled with its full namespace to match the signature.
        ASSERT_TRUE(QMetaObject::invokeMethod(page, "actionFailed",
                                              Q_ARG(tarnwick::dashboard::ActionFailure, failure)));
        // No events are processed in between: the notice appears within the signal itself.
        ASSERT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->text(), noticeText(failure));
        // Inside the pages, at their foot, above the page.
        const QRect pages = notice->parentWidget()->rect();
        EXPECT_TRUE(pages.contains(notice->geometry()));
        EXPECT_GT(notice->geometry().top(), pages.height() / 2);
        EXPECT_EQ(test::expectTextsShownWhole(*notice), 1);
        // Takes the notice past its whole time, so that the next row starts without one and cannot
        // pass on a leftover.
        clock.advance(ActionNoticeView::kShownFor);
        QCoreApplication::processEvents();
        EXPECT_FALSE(notice->isVisible());
    }

    notices.report(failure);
    // One second before the first notice would end. If the time shown is T, the first is due to go
    // at T, while the newer one, reported at T - 1 s, stays until 2T - 1 s.
    clock.advance(ActionNoticeView::kShownFor - std::chrono::seconds(1));
    const ActionFailure newer = ActionFailure::of(
        kCloseConnectionsAction, QString(), Error(ErrorCategory::ConnectionLost, "The core is not running"));
    notices.report(newer);
    test::saveScreenshot(window.grab(), QStringLiteral("dashboard-action-notice.png"));
    // Now at T, when the first notice's time is up. A timer left running from it would hide the
    // newer one here.
    clock.advance(std::chrono::seconds(1));
    QCoreApplication::processEvents();
    ASSERT_TRUE(notice->isVisible()) << "the newer notice has time of its own";
    EXPECT_EQ(notice->text(), noticeText(newer));
    // This reaches 2T, past the newer notice's own end.
    clock.advance(ActionNoticeView::kShownFor);
    QCoreApplication::processEvents();
    EXPECT_FALSE(notice->isVisible());
}

} // namespace

namespace {

// Adds nothing to the fixture; it gives the topology test a suite name of its own.
class HostedTopologyTest : public HostedPagesTest {};

TEST_F(HostedTopologyTest, TopologyRowHostsThePageWhileShown) {
    MainWindow& made = makeWindow();
    // Left null for the whole test. The factory gets a callable that returns it, so the page asks
    // for a client when it needs one and here receives none.
    std::shared_ptr<api::ClashAPIClient> client;
    made.router()->setPageFactory(
        DashboardPages(PageServices{.filters = *filters,
                                    .mirror = *mirror,
                                    .proxiesPreferences = *proxiesPreferences,
                                    .clock = clock,
                                    .preferences = *preferences,
                                    .trafficReader = *reader,
                                    .trafficIcons = icons,
                                    .privacy = privacy.get(),
                                    .topologyClient = [&client] { return client; }}));
    made.show();
    made.select(SidebarItem::topology);
    // A QPointer, because the page is looked at again after the row has been left, when it may
    // already have been deleted.
    QPointer<topology::TopologyPage> page = qobject_cast<topology::TopologyPage*>(made.router()->page());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isActive());
    // Before the dashboard has connected there is no client to ask.
    ASSERT_TRUE(waitFor([&] { return page->content() == topology::TopologyPage::Content::error; }));
    EXPECT_EQ(page->errorMessage(), QStringLiteral("Not connected to core"));
    test::saveScreenshot(made.grab(), QStringLiteral("dashboard-topology-page.png"));

    made.select(SidebarItem::logs);
    // No events have run since select(), so the page still exists and can be asked whether it
    // stopped.
    ASSERT_FALSE(page.isNull());
    EXPECT_FALSE(page->isActive());
}

} // namespace

namespace {

// The window as a user meets it, on fakecore, pictured as "window-*.png" when asked for: right after
// start at 1100 by 700 and 1600 by 1000, the proxies settings panel open at both sizes (drawn over
// the window where the panel lies), the connections table with one column hidden, the traffic
// table with every column hidden and the configurations page reached from Advanced.
class WindowPictures : public HostedPagesTest {
protected:
    // A popup is a top-level window of its own, so grabbing the main window does not include it.
    // It is grabbed separately and painted in at the difference of the global positions: a window
    // at (100, 50) and a popup at (900, 120) put it at (800, 70).
    static void save(QWidget& window, const QString& name, QWidget* popup = nullptr) {
        QApplication::processEvents();
        QImage picture = window.grab().toImage();
        if (popup) {
            // The painter lives only in this block, so it has finished with the image before the
            // image is saved.
            QPainter painter(&picture);
            painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)),
                               popup->grab());
        }
        test::saveScreenshot(picture, QStringLiteral("window-") + name + QStringLiteral(".png"));
    }
};

TEST_F(WindowPictures, TheWindowAsAUserMeetsIt) {
    test::TempDir coreDir;
    fakecore::FakeCoreProcess fake(coreDir.path());
    fakecore::FakeCoreOptions options;
    // Two nodes and two groups, with Proxy listing Auto among its choices, give the proxies page a
    // nested group to draw.
    options.configText =
        "mixed-port: 0\n"
        "mode: rule\n"
        "proxies:\n"
        "  - {name: hk-01, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}\n"
        "  - {name: jp-01, type: vmess, server: jp.example.com, port: 443, uuid: x}\n"
        "proxy-groups:\n"
        "  - {name: Proxy, type: select, proxies: [Auto, hk-01, jp-01, DIRECT]}\n"
        "  - {name: Auto, type: url-test, proxies: [hk-01, jp-01]}\n"
        "rules:\n"
        "  - DOMAIN-SUFFIX,google.com,Proxy\n"
        "  - MATCH,DIRECT\n";
    options.environment.insert("FAKECORE_CONNECTIONS", "30");
    options.environment.insert("FAKECORE_SHAPE", "later");
    fake.start(options);
    ApiClientFactory factory(fake.socketPath());
    // As in the restart test, the state is replaced before the window is built, because the
    // factory below is given its pointer.
    state = std::make_unique<DashboardState>(factory, *events, *dashboardBus, clock);
    state->setTrayMirror(mirror.get());
    // These three entries become the three cards counted at the end of the test.
    mirror->applyConfigsUpdate(QVariantMap{
        {"configs", QVariantList{QVariantMap{{"displayName", "default"}, {"fileName", "default.yaml"}},
                                 QVariantMap{{"displayName", "Office"}, {"fileName", "Office.yaml"}},
                                 QVariantMap{{"displayName", "Travel"}, {"fileName", "travel.yml"}}}},
        {"selectedConfig", "default.yaml"}});
    platform::NullNetworkPathSource paths;
    platform::NullWiFiNameSource wifi;
    SilentProbes probes;
    // This and the objects around it are local but used by the window's pages, which decides the
    // order of the last two lines of the test.
    overview::NetworkMonitor monitor(paths, wifi, probes, *preferences);
    DashboardConfigManager configManager(*bridge);

    MainWindow& window = makeWindow();
    window.router()->setPageFactory(DashboardPages(PageServices{.filters = *filters,
                                                                .mirror = *mirror,
                                                                .proxiesPreferences = *proxiesPreferences,
                                                                .clock = clock,
                                                                .preferences = *preferences,
                                                                .trafficReader = *reader,
                                                                .trafficIcons = icons,
                                                                .state = state.get(),
                                                                .privacy = privacy.get(),
                                                                .networkMonitor = &monitor,
                                                                .images = &images,
                                                                .proxyIcons = proxyIcons.get(),
                                                                .logStorage = &logs,
                                                                .bridge = bridge.get(),
                                                                .configManager = &configManager,
                                                                .advanceSettings = advance.get(),
                                                                .isMainAppRunning = [] { return true; }}));
    window.show();
    // The connection is up before any picture is taken; no clock advance is needed for the first
    // attempt.
    ASSERT_TRUE(waitFor([&] { return state->isConnected(); }));
    EXPECT_NE(dynamic_cast<overview::OverviewPage*>(window.router()->page()), nullptr);

    for (const QSize size : {QSize(1100, 700), QSize(1600, 1000)}) {
        const QString suffix =
            QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
        // The first round ends on the proxies page, so the overview is selected again for the
        // second size.
        window.select(SidebarItem::overview);
        window.resize(size);
        // Lets work that is timed by the clock come due before the picture.
        clock.advance(std::chrono::seconds(2));
        save(window, QStringLiteral("start-") + suffix);

        window.select(SidebarItem::proxies);
        auto* page = qobject_cast<proxies::ProxiesPage*>(window.router()->page());
        ASSERT_NE(page, nullptr);
        // The groups come from the core after the page is made; this gives them time to arrive, so
        // that the picture is not of an empty page.
        waitFor([&] { return !page->proxyGroups().isEmpty(); });
        auto* settings = window.toolbarBlock(SidebarItem::proxies)
                             ->findChild<QToolButton*>(QStringLiteral("proxiesSettingsButton"));
        settings->click();
        // The panel is asked for after the click that opens it, and taken from the toolbar rather
        // than searched for among the window's children.
        QWidget* panel = qobject_cast<proxies::ProxiesToolbar*>(window.toolbarBlock(SidebarItem::proxies))
                             ->settingsPopover();
        ASSERT_NE(panel, nullptr);
        // Under its button, right edges together, whole on the screen.
        const QRect button(settings->mapToGlobal(QPoint(0, 0)), settings->size());
        const QRect screen = window.screen()->availableGeometry();
        // On a small screen the wide window can put the button partly outside, and a panel that
        // must stay on the screen cannot line up with it. The edges are compared only when the
        // button is wholly visible.
        if (screen.contains(button)) {
            EXPECT_EQ(panel->geometry().right(), button.right());
        }
        EXPECT_TRUE(screen.contains(panel->geometry()));
        save(window, QStringLiteral("proxies-settings-") + suffix, panel);
        // Closed so that the click in the next round opens it again at the new size.
        panel->close();
    }

    // The loop ended at 1600 by 1000; the remaining pictures are taken at the smaller size.
    window.resize(1100, 700);
    window.select(SidebarItem::connections);
    auto* connections = qobject_cast<ConnectionsPage*>(window.router()->page());
    ASSERT_NE(connections, nullptr);
    // Updates follow the clock, but the answers come from the core in real time, so each round
    // advances one second and then waits for rows. It ends with the first row, or after ten
    // rounds.
    for (int i = 0; i < 10 && connections->table().model()->rowCount() == 0; ++i) {
        clock.advance(std::chrono::seconds(1));
        waitFor([&] { return connections->table().model()->rowCount() > 0; });
    }
    connections->table().columnHeader().toggleColumn(2);
    save(window, QStringLiteral("connections-one-column-hidden"));

    // The window is already open, but the traffic page is made only when its row is selected
    // below, so these rows are in place for its first load.
    test::StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now() - 60, TrafficCategory::proxy, "HK-01", 2LL << 20, 30LL << 20);
    kit.addTraffic(now() - 60, TrafficCategory::proxy, "DIRECT", 300LL << 20, 20LL << 20);
    kit.commitPending();
    window.select(SidebarItem::trafficStats);
    auto* traffic = trafficPage();
    ASSERT_NE(traffic, nullptr);
    ASSERT_TRUE(waitFor([&] { return loaded(traffic); }));
    // Each toggle flips one column, so columns that start visible all end hidden, and the same
    // loop after the picture brings them back.
    for (int section = 0; section < traffic::kTrafficTableColumnCount; ++section)
        traffic->table().toggleColumn(section);
    save(window, QStringLiteral("traffic-every-column-hidden"));
    // Back again for the next runs of the picture test.
    for (int section = 0; section < traffic::kTrafficTableColumnCount; ++section)
        traffic->table().toggleColumn(section);

    // Goes through Advanced first, the way the picture's name says, instead of straight to the
    // configurations.
    window.select(SidebarItem::advanced);
    window.select(SidebarItem::configs);
    auto* configsPage = qobject_cast<configs::ConfigsPage*>(window.router()->page());
    ASSERT_NE(configsPage, nullptr);
    // The number of columns and the cards' positions depend on the page's width, so the layout has
    // to settle before they are read.
    QApplication::processEvents();
    const QList<configs::ConfigCard*> cards = configsPage->cards();
    ASSERT_EQ(cards.size(), 3);
    // With room for three columns at this width the first two cards must share a row, which the
    // equal y positions confirm.
    EXPECT_GE(configsPage->columnCount(), 3);
    EXPECT_EQ(cards[0]->y(), cards[1]->y());
    save(window, QStringLiteral("configs-from-advanced"));

    // The window's pages use the state, the monitor and the configuration manager, so the window
    // goes first. The state goes next, while the factory and the fake core it talks to still
    // exist.
    ownedWindow.reset();
    state.reset();
}

} // namespace
