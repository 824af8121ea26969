/*
 * Drives a whole route map page against fakes and checks what it shows, what it loads and when.
 * The live range asks the core source for connections, while the stored ranges ask the statistics
 * reader for a time window. The manual clock moves only when a test advances it, so delays and
 * refresh loops are checked to the millisecond; only the video clip and the fakecore process need
 * real waiting. The fakes answer without suspending unless a test sets a gate, so a load can be
 * over when show(), retry() or a clock advance returns.
 */
#include "dashboard/routemap/page/RouteMapPage.h"

#include "dashboard/api/DashboardOperations.h"
#include "dashboard/routemap/RouteMapAudioManager.h"
#include "dashboard/routemap/RouteMapTheme.h"
#include "dashboard/routemap/live/LiveRouteLoader.h"
#include "dashboard/routemap/page/LocalLocation.h"
#include "dashboard/routemap/page/LocalNode.h"
#include "dashboard/routemap/view/GeoMapCanvasView.h"
#include "dashboard/routemap/view/RouteMapOnboardingView.h"
#include "dashboard/routemap/view/TypewriterState.h"
#include "dashboard/shell/state/CityCoordinates.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "tests/dashboard/routemap/FakeMusicPlayer.h"
#include "tests/dashboard/routemap/FakeStatsReader.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using namespace tarnwick::routemap;
using namespace std::chrono_literals;
using Content = RouteMapPage::Content;
using dashboard::traffic::TimeWindow;
using fakes::location;

namespace {

// The place is read from current at each call, so a test can move the machine between two loads of
// the same page.
class FakeLocation final : public LocalLocationSource {
public:
    LocalLocation current;
    int starts = 0;
    void startMonitoring() override { ++starts; }
    LocalLocation location() const override { return current; }
};

// Answers from memory. Both coroutines finish without suspending, so a live load can complete
// inside the call that started it, and requests tells how many loads reached the core.
class CannedCore final : public LiveCoreSource {
public:
    QList<api::ConnectionInfo> connections;
    int requests = 0;
    QCoro::Task<api::ConnectionsResponse> getConnections() override {
        ++requests;
        api::ConnectionsResponse r;
        r.connections = connections;
        co_return r;
    }
    // The core gives no proxy details here, so the only coordinates for a canned connection are
    // those in the reader's stored locations.
    QCoro::Task<QMap<QString, dashboard::ProxyNode>> getProxyNodes() override { co_return {}; }
};

// The picture once the pending layout requests have run, as the event loop would before painting.
QImage grabLaidOut(QWidget& widget) {
    // A null receiver means all objects with such an event pending, so nested layouts settle too,
    // while other kinds of event stay queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return widget.grab().toImage();
}

// One entry in the chain means one proxy and no relay, so such a connection is drawn as a proxy
// node and not as a transit route.
api::ConnectionInfo through(QString proxy) {
    api::ConnectionInfo c;
    c.chains = QList<QString>{proxy};
    return c;
}

// GoogleTest builds a new fixture for each test, so preferences, counters and the clock start
// afresh. Members are initialised in the order written and later ones are handed earlier ones, so
// that order matters. Tests keep the page in a local variable, which is destroyed before the
// members it was given.
class RouteMapPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The environment belongs to the process, so setting it once, before the first page is
        // built, serves the whole suite.
        qputenv("TARNWICK_RESOURCES_DIR", QByteArray(TARNWICK_TEST_RESOURCES_DIR));
    }

    test::TempDir dir;
    // The settings live in a file inside the temporary directory, so a test neither reads nor
    // changes the preferences of the user who runs it. The directory has to be declared first,
    // since its path is needed here.
    QSettings preferences{dir.filePath("prefs.ini"), QSettings::IniFormat};
    async::ManualClock clock;
    fakes::FakeStatsReader reader;
    // The chooser answers 0 whatever it is asked, which takes chance out of the result.
    dashboard::PrivacyManager privacy{[](int) { return 0; }};
    // The state is shared because the player itself is moved into the audio manager and is out of
    // the fixture's reach afterwards.
    std::shared_ptr<fakes::FakeMusicState> music = std::make_shared<fakes::FakeMusicState>();
    RouteMapAudioManager audio{preferences, std::make_unique<fakes::FakeMusicPlayer>(music), clock};
    RouteMapThemeManager themes{preferences};
    FakeLocation here;
    TypewriterState typewriter;
    std::shared_ptr<CannedCore> core = std::make_shared<CannedCore>();
    // The page gets a function that returns this pointer, not the pointer itself, so a test can
    // put another source here before it makes a page. The member core keeps the canned source
    // under its own type, for its connections and its request count.
    std::shared_ptr<LiveCoreSource> coreSource = core;

    RouteMapPageTest() {
        here.current = {QStringLiteral("上海"), QStringLiteral("CN")};
        // The name matches the chain entry of the canned connection below, which is how the
        // default live load comes to one proxy node. Tests of stored ranges fill reader.windowed
        // instead.
        reader.all = {location("HK", 22.3, 114.2, "203.0.113.2", "HK", "Hong Kong")};
        core->connections = {through("HK")};
    }

    // Builds the page without showing it, since loading begins with show(). That leaves a test
    // room to look at the page first. An empty video path means no clip behind the introduction.
    std::unique_ptr<RouteMapPage> make(RouteMapTimeRange range = RouteMapTimeRange::live,
                                       QString video = {}) {
        auto page = std::make_unique<RouteMapPage>(RouteMapPageServices{clock, preferences, reader, privacy,
                                                                        audio, themes, here, typewriter,
                                                                        [this] { return coreSource; }, video},
                                                   range);
        page->resize(1100, 640);
        return page;
    }
    // The preference has to be written before the page is made, because the page decides on its
    // introduction when it is constructed, not when it is shown.
    std::unique_ptr<RouteMapPage> shownPage(RouteMapTimeRange range = RouteMapTimeRange::live) {
        preferences.setValue("routeMap.hasSeenOnboarding", true);
        auto page = make(range);
        page->show();
        return page;
    }
};

TEST_F(RouteMapPageTest, FirstOpenShowsTheIntroductionWhileTheMapLoadsBehindIt) {
    auto page = make();
    page->show();
    EXPECT_EQ(page->content(), Content::introduction);
    EXPECT_EQ(here.starts, 1);
    // The first load already ran behind the introduction.
    EXPECT_EQ(core->requests, 1);
    EXPECT_EQ(page->geoData().proxyNodes.size(), 1);
    // Long enough for the introduction to write out its text, after which the start button is
    // there to press.
    clock.advance(40s);
    ASSERT_TRUE(page->introduction()->showsButton());
    page->introduction()->pressStart();
    // Pressing start does not record anything yet. The preference is written and the map shown
    // only once the 800 ms that follow have passed.
    EXPECT_FALSE(preferences.contains("routeMap.hasSeenOnboarding"));
    clock.advance(800ms);
    EXPECT_TRUE(preferences.value("routeMap.hasSeenOnboarding").toBool());
    EXPECT_EQ(page->content(), Content::map);
    EXPECT_EQ(page->currentWidget(), page->canvas());

    // Later openings skip it.
    page.reset();
    auto again = make();
    EXPECT_FALSE(again->introduction());
    again->show();
    EXPECT_EQ(again->content(), Content::map);
}

TEST_F(RouteMapPageTest, APageGoneBeforeItsReloadLeavesNothingAsleepOnTheClock) {
    auto page = shownPage();
    // The change does not load at once but leaves a 10 ms sleep on the clock, and that sleep must
    // go with the page. If it stayed, it would wake for a page that no longer exists.
    page->setTimeRange(RouteMapTimeRange::thisMonth);
    ASSERT_GT(clock.sleeperCount(), 0u);
    page.reset();
    EXPECT_EQ(clock.sleeperCount(), 0u);
    clock.advance(10ms);
    EXPECT_TRUE(reader.windowsAsked.isEmpty());
}

// A range change does two things: it puts off one reload by 10 ms, and it starts the new range's
// loop at the moment of the change. The two are timed apart, so the reload does not push back the
// first tick of the loop.
TEST_F(RouteMapPageTest, RangeChangesReloadOnceAfter10msAndRunTheNewRangesLoop) {
    auto page = shownPage();
    EXPECT_EQ(core->requests, 1);
    EXPECT_EQ(page->geoData().localNode->city, "上海");

    page->setTimeRange(RouteMapTimeRange::thisMonth);
    clock.advance(9ms);
    EXPECT_TRUE(reader.windowsAsked.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(reader.windowsAsked, QList<TimeWindow>{TimeWindow::thisMonth});
    // A past month has no refresh loop, so two minutes bring neither another read nor a request to
    // the core.
    clock.advance(120s);
    EXPECT_EQ(reader.windowsAsked.size(), 1);
    EXPECT_EQ(core->requests, 1);
    EXPECT_FALSE(page->isRefreshLoopRunning());

    // Back to live: one reload, then one every 10 s.
    page->setTimeRange(RouteMapTimeRange::live);
    clock.advance(10ms);
    EXPECT_EQ(core->requests, 2);
    // The loop started with the change, 10 ms before that reload.
    clock.advance(9980ms);
    EXPECT_EQ(core->requests, 2);
    clock.advance(10ms);
    EXPECT_EQ(core->requests, 3);
    clock.advance(10s);
    EXPECT_EQ(core->requests, 4);

    // Today reloads every 60 s.
    page->setTimeRange(RouteMapTimeRange::today);
    clock.advance(10ms);
    EXPECT_EQ(reader.windowsAsked.last(), TimeWindow::today);
    clock.advance(60s);
    // The three reads are the month, today's reload 10 ms after the change, and today's first tick
    // at 60 s. The core count stays at 4, so the live loop has ended.
    EXPECT_EQ(reader.windowsAsked.size(), 3);
    EXPECT_EQ(core->requests, 4);

    // Hidden: no loop.
    page->hide();
    clock.advance(120s);
    EXPECT_EQ(reader.windowsAsked.size(), 3);
}

// A failed read leaves no proxies on the page but keeps the local node, which does not come from
// the database. The retry button starts a new load, and its success must clear the message as well
// as change the content.
TEST_F(RouteMapPageTest, AFailedStoredReadShowsTheErrorUntilARetrySucceeds) {
    reader.failure = QStringLiteral("database is locked");
    auto page = shownPage(RouteMapTimeRange::thisMonth);
    EXPECT_EQ(page->content(), Content::error);
    EXPECT_EQ(page->errorMessage(), "database is locked");
    // Only the local node is left.
    EXPECT_TRUE(page->geoData().localNode);
    EXPECT_TRUE(page->geoData().proxyNodes.isEmpty());

    // The failure has to be lifted before the click, because the load runs to its end inside it.
    reader.failure.reset();
    reader.windowed = {location("JP", 35.6, 139.6)};
    auto* retry = page->errorView()->findChild<QPushButton*>("routeMapRetry");
    ASSERT_TRUE(retry);
    retry->click();
    EXPECT_EQ(page->content(), Content::map);
    EXPECT_FALSE(page->errorMessage());
}

TEST_F(RouteMapPageTest, StoredNonProxiesAndUnplacedRecordsAreNotDrawn) {
    reader.windowed = {location("direct", 35.6, 139.6),
                       location("Reject", 35.6, 139.6),
                       location("A", 0.0, 0.0),
                       location("B", 22.3, 114.2, "198.18.0.9"),
                       location("[JP] C", 35.6, 139.6, "203.0.113.4", "JP"),
                       location("D", 1.3, 103.8, "203.0.113.5", std::nullopt, std::nullopt)};
    auto page = shownPage(RouteMapTimeRange::lastMonth);
    EXPECT_EQ(reader.windowsAsked, QList<TimeWindow>{TimeWindow::lastMonth});
    ASSERT_EQ(page->geoData().proxyNodes.size(), 2);
    EXPECT_EQ(page->geoData().proxyNodes[0].id, "[JP] C");
    EXPECT_EQ(page->geoData().proxyNodes[0].name, "JP");
    EXPECT_EQ(page->geoData().proxyNodes[1].name, "D");
    // Stored records describe the past, so no proxy counts as the active one.
    EXPECT_FALSE(page->geoData().activeProxyName);
}

// First checks through the page that privacy puts a decoy city in place of the real one, then
// calls buildLocalNode directly for each kind of location, and at last uses the page again to tell
// the empty state from a map with only the local node.
TEST_F(RouteMapPageTest, TheLocalNodeFollowsPrivacyAndWhatTheMonitorKnows) {
    auto page = shownPage();
    privacy.setEnabled(true);
    // Switching privacy leads to a reload that waits on the clock, so the old node stands until
    // these 10 ms have passed.
    clock.advance(10ms);
    const dashboard::DecoyCity decoy = privacy.localCityCoordinate();
    ASSERT_TRUE(page->geoData().localNode);
    EXPECT_EQ(page->geoData().localNode->country, "CN");
    EXPECT_EQ(page->geoData().localNode->city, decoy.name);
    EXPECT_EQ(page->geoData().localNode->coordinate, (GeoCoordinate{decoy.latitude, decoy.longitude}));
    privacy.setEnabled(false);

    struct Case {
        const char* what;
        LocalLocation location;
        std::optional<GeoCoordinate> coordinate;
        QString country;
        std::optional<QString> city;
    };
    // The expected point is taken from the city table itself, so a corrected coordinate there does
    // not break the cases below.
    const std::optional<dashboard::Coordinate> shanghai = dashboard::cityCoordinate("上海");
    ASSERT_TRUE(shanghai);
    for (const Case& c : {
             Case{"known city",
                  {"上海", "CN"},
                  GeoCoordinate{shanghai->latitude, shanghai->longitude},
                  "CN",
                  "上海"},
             Case{"city without country",
                  {"上海", ""},
                  GeoCoordinate{shanghai->latitude, shanghai->longitude},
                  "CN",
                  "上海"},
             Case{"unknown city alone", {"Atlantis", ""}, GeoCoordinate{39.9042, 116.4074}, "CN", "Atlantis"},
             Case{"unknown Chinese city",
                  {"Smalltown", "CN"},
                  GeoCoordinate{39.9042, 116.4074},
                  "CN",
                  "Smalltown"},
             Case{"China alone", {"", "CN"}, GeoCoordinate{39.9042, 116.4074}, "CN", "Beijing"},
             Case{"unknown country code", {"", "XX"}, std::nullopt, "", std::nullopt},
             Case{"nothing known", {"", ""}, std::nullopt, "", std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        here.current = c.location;
        const std::optional<GeoNode> node = buildLocalNode(privacy, here.current);
        // Whether there is a node must agree with the case before either optional is read. Past
        // this check, a missing node means the case expected none.
        ASSERT_EQ(node.has_value(), c.coordinate.has_value());
        if (!node)
            continue;
        EXPECT_EQ(node->id, "local");
        EXPECT_EQ(node->name, "Local");
        EXPECT_TRUE(node->isLocal);
        EXPECT_EQ(node->coordinate, *c.coordinate);
        EXPECT_EQ(node->country, c.country);
        EXPECT_EQ(node->city, c.city);
    }

    // No local node and no routes: the empty state.
    here.current = {};
    core->connections.clear();
    page->retry();
    EXPECT_EQ(page->content(), Content::empty);
    // The local node alone is drawn.
    here.current = {"上海", ""};
    page->retry();
    EXPECT_EQ(page->content(), Content::map);
}

// A country without a city the table knows is placed at the country's label point, read from the
// country outlines: "WorldCountries.geodata", which the build makes only with scripts/install-deps
// run (the cases above need no outlines).
TEST_F(RouteMapPageTest, ACountryAloneIsPlacedAtItsLabelPointFromTheCountryOutlines) {
#ifndef TARNWICK_WORLD_COUNTRIES_GEODATA
    GTEST_SKIP() << "WorldCountries.geodata was not built (run scripts/install-deps)";
#else
    // The ranges are wide, 48 to 54 north and 7 to 13 east, because the label point comes from the
    // outline data and may shift a little with it.
    const std::optional<GeoCoordinate> germany = countryLabelPoint("DE");
    ASSERT_TRUE(germany);
    EXPECT_NEAR(germany->latitude, 51, 3);
    EXPECT_NEAR(germany->longitude, 10, 3);
    for (const LocalLocation& location : {LocalLocation{"", "DE"}, LocalLocation{"Berlin", "DE"}}) {
        SCOPED_TRACE(location.city.toStdString());
        const std::optional<GeoNode> node = buildLocalNode(privacy, location);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->coordinate, *germany);
        EXPECT_EQ(node->country, "DE");
        // Berlin is dropped here, whereas the unknown city in China above keeps its name. A node
        // placed at a country's label point does not claim to be in a city.
        EXPECT_EQ(node->city, std::nullopt);
    }

    // With no routes, the local node alone is drawn.
    auto page = shownPage();
    here.current = {"", "DE"};
    core->connections.clear();
    page->retry();
    EXPECT_EQ(page->content(), Content::map);
#endif
}

TEST_F(RouteMapPageTest, TheLoadStartedLastDecidesWhatIsShown) {
    // The first stored read waits on its own clock; later ones answer at once.
    int reads = 0;
    async::ManualClock gateClock;
    // The read counter and the gate's clock are captured by reference, so both are declared before
    // the page and outlive it. With a clock of its own, the first read stays asleep while the
    // page's clock runs on.
    reader.gate = [&reads, &gateClock]() -> QCoro::Task<void> {
        return gateClock.sleepFor(reads++ == 0 ? std::chrono::milliseconds(1h)
                                               : std::chrono::milliseconds(0));
    };
    auto page = shownPage(RouteMapTimeRange::thisMonth);
    EXPECT_TRUE(page->isLoading());
    EXPECT_EQ(page->content(), Content::spinner);

    reader.windowed = {location("NEW", 35.6, 139.6)};
    page->setTimeRange(RouteMapTimeRange::lastMonth);
    clock.advance(10ms);
    ASSERT_EQ(page->geoData().proxyNodes.size(), 1);
    EXPECT_EQ(page->geoData().proxyNodes[0].id, "NEW");
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->content(), Content::map);

    // The month read lands late and is dropped.
    reader.windowed = {location("STALE", 1.3, 103.8)};
    gateClock.advance(1h);
    // Two reads in all: the month's, which has only now come back, and last month's, which
    // answered first. Its late return must neither replace the nodes nor start another read.
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(page->geoData().proxyNodes.size(), 1);
    EXPECT_EQ(page->geoData().proxyNodes[0].id, "NEW");

    // A reload with the map on screen keeps the map: no spinner.
    page->retry();
    EXPECT_EQ(page->content(), Content::map);
}

TEST_F(RouteMapPageTest, IntroductionSpinnerErrorAndEmptyStates) {
    // The introduction over the clip.
    {
        auto page = make(RouteMapTimeRange::live,
                         QStringLiteral(TARNWICK_TEST_RESOURCES_DIR "/media/RouteMapBG.mp4"));
        page->show();
        ASSERT_TRUE(page->introduction());
        // The clip is decoded in real time, which the manual clock does not govern, so this waits
        // up to 15 s for a corner pixel that is no longer black.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return page->introduction()->grab().toImage().pixel(5, 5) != qRgb(0, 0, 0); }, 15000));
        clock.advance(40s);
        ASSERT_TRUE(test::saveScreenshot(grabLaidOut(*page), "routemap-page-introduction.png"));
    }
    preferences.setValue("routeMap.hasSeenOnboarding", true);
    {
        async::ManualClock gateClock;
        reader.gate = [&gateClock]() -> QCoro::Task<void> { return gateClock.sleepFor(1h); };
        auto page = make(RouteMapTimeRange::thisMonth);
        page->show();
        EXPECT_EQ(page->content(), Content::spinner);
        ASSERT_TRUE(test::saveScreenshot(grabLaidOut(*page), "routemap-page-spinner.png"));
        // The gate refers to a clock local to this block, so it is taken off the reader before the
        // block ends. The page goes next, and the sleeping read is then woken with no page left to
        // receive it.
        reader.gate = nullptr;
        page.reset();
        gateClock.advance(1h);
    }
    {
        reader.failure = QStringLiteral("unable to open database file");
        auto page = make(RouteMapTimeRange::today);
        page->show();
        EXPECT_EQ(page->content(), Content::error);
        ASSERT_TRUE(test::saveScreenshot(grabLaidOut(*page), "routemap-page-error.png"));
        reader.failure.reset();
    }
    {
        // The empty state needs both to be missing: a known place would put the local node on the
        // map even without records.
        here.current = {};
        reader.windowed.clear();
        auto page = make(RouteMapTimeRange::lastMonth);
        page->show();
        EXPECT_EQ(page->content(), Content::empty);
        ASSERT_TRUE(test::saveScreenshot(grabLaidOut(*page), "routemap-page-empty.png"));
    }
}

// Traffic goes to the Proxy group, which spreads it over four proxies. Seattle and Frankfurt dial
// through Relay, whose first entry is Tokyo, so their connections become transit routes. Tokyo is
// not in the Proxy group and can appear only as a relay.
constexpr const char* kWorldProfile = R"(mixed-port: 0
mode: rule
proxies:
  - {name: "[HK] Hong Kong 01", type: ss, server: 203.0.113.1, port: 443, cipher: aes-128-gcm, password: x}
  - {name: "[JP] Tokyo 01", type: ss, server: 203.0.113.2, port: 443, cipher: aes-128-gcm, password: x}
  - {name: "[US] Seattle 01", type: ss, server: 203.0.113.3, port: 443, cipher: aes-128-gcm, password: x, dialer-proxy: Relay}
  - {name: "[DE] Frankfurt 01", type: ss, server: 203.0.113.4, port: 443, cipher: aes-128-gcm, password: x, dialer-proxy: Relay}
  - {name: "[SG] Singapore 01", type: ss, server: 203.0.113.5, port: 443, cipher: aes-128-gcm, password: x}
proxy-groups:
  - {name: Relay, type: select, proxies: ["[JP] Tokyo 01", "[SG] Singapore 01"]}
  - {name: Proxy, type: load-balance, proxies: ["[HK] Hong Kong 01", "[US] Seattle 01", "[DE] Frankfurt 01", "[SG] Singapore 01"]}
rules:
  - MATCH,Proxy
)";

TEST_F(RouteMapPageTest, LiveMapFromFakecoreWithTransitRoutes) {
    test::TempDir coreDir;
    fakecore::FakeCoreOptions options;
    options.configText = kWorldProfile;
    options.environment = {{"FAKECORE_CONNECTIONS", "24"}};
    fakecore::FakeCoreProcess process(coreDir.filePath("core"));
    process.start(options);
    // Replaces the canned core before the page is made, so the page talks to the fakecore process
    // over its socket.
    coreSource = std::make_shared<ClashLiveCoreSource>(
        std::make_shared<api::ClashAPIClient>(dashboard::clientSettings(process.socketPath())));
    // The stored names lack the bracketed tag that the profile's names carry, while the addresses
    // are the same as the servers there.
    reader.all = {location("Hong Kong 01", 22.32, 114.17, "203.0.113.1", "HK", "Hong Kong"),
                  location("Tokyo 01", 35.68, 139.77, "203.0.113.2", "JP", "Tokyo"),
                  location("Seattle 01", 47.61, -122.33, "203.0.113.3", "US", "Seattle"),
                  location("Frankfurt 01", 50.11, 8.68, "203.0.113.4", "DE", "Frankfurt"),
                  location("Singapore 01", 1.35, 103.82, "203.0.113.5", "SG", "Singapore")};
    preferences.setValue("routeMap.hasSeenOnboarding", true);
    auto page = make();
    page->resize(1200, 800);
    page->show();
    // Answers now come from another process, so the event loop has to run in real time until the
    // load is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isLoading(); }, 10000));
    EXPECT_EQ(page->content(), Content::map);
    const RouteMapData& data = page->geoData();
    // Each of the 24 connections yields either a proxy node or a transit route, so connections to
    // the same proxy are not merged into one node.
    EXPECT_EQ(data.proxyNodes.size() + data.transitRoutes.size(), 24);
    EXPECT_FALSE(data.transitRoutes.isEmpty());
    for (const TransitRoute& route : data.transitRoutes)
        EXPECT_EQ(route.transitNodes.first().id, "transit-[JP] Tokyo 01");
    clock.advance(2500ms);
    ASSERT_TRUE(test::saveScreenshot(grabLaidOut(*page), "routemap-page-live.png"));
}

} // namespace
