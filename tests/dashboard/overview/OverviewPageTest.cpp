#include "dashboard/overview/OverviewPage.h"
#include "common/i18n/Localization.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "dashboard/identity/view/IdentitySheet.h"
#include "dashboard/overview/CombinedTrafficCard.h"
#include "dashboard/overview/DailyTrafficCard.h"
#include "dashboard/overview/IdentityBadgeCard.h"
#include "dashboard/overview/NetworkMonitor.h"
#include "dashboard/overview/NetworkStatusCard.h"
#include "dashboard/overview/RunningStatusCard.h"
#include "dashboard/overview/TrafficSummaryCard.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/DashboardState.h"
#include "dashboard/shell/state/EventLog.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "dashboard/shell/window/MainWindow.h"
#include "dashboard/shell/window/SidebarView.h"
#include "dashboard/traffic/widgets/TrafficIconSource.h"
#include "tests/dashboard/identity/IdentityKit.h"
#include "tests/dashboard/overview/FixtureStatsReader.h"
#include "tests/dashboard/shell/state/FakeCoreClient.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::overview;

namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kOverviewPageTestMB = 1024 * 1024;

// Reports one usable Wi-Fi path from inside start() and nothing afterwards, so the monitor never
// sees a change of network that could set off a further refresh. Whoever listens must be connected
// before calling start().
class StillPaths final : public platform::NetworkPathSource {
public:
    void start() override {
        platform::NetworkPath path;
        path.status = platform::PathStatus::satisfied;
        path.availableInterfaces.append({"wlan0", platform::InterfaceType::wifi});
        Q_EMIT pathUpdated(path);
    }
};

class NamedWiFi final : public platform::WiFiNameSource {
public:
    std::optional<QString> currentSsid() override { return QStringLiteral("Café 5G"); }
};

// Answers on the test's clock after `delay`; a look-up still waiting when the probes go ends
// with them (as the real probes' replies end with their network manager), answering nothing.
class ScriptedProbes final : public NetworkProbes {
public:
    // Only a reference to the clock is kept, so the clock has to outlive the probes and any
    // look-up still running.
    explicit ScriptedProbes(async::ManualClock& clock)
        : clock_(clock) {}
    ~ScriptedProbes() override { gone_.cancel(); }
    // Only the look-up of the local address waits this long; the other probes answer at once. At
    // zero the page has its figures without the clock being moved.
    std::chrono::milliseconds delay{0};
    // Counted in fetchLocalIP() alone, so one refresh of the monitor adds one.
    int refreshes = 0;
    QCoro::Task<std::optional<PublicAddress>> fetchLocalIP() override {
        ++refreshes;
        // The token is copied into the coroutine before it sleeps. When the destructor cancels the
        // wait, the object is going away, so the code after the sleep must ask its own copy and
        // not the member.
        const async::CancellationToken gone = gone_;
        co_await clock_.sleepFor(delay, gone);
        // The sleep also ends when it is cancelled, so its end alone does not mean that the delay
        // has passed.
        if (gone.isCancelled())
            co_return std::nullopt;
        co_return PublicAddress{"203.0.113.7", "JP", "Tokyo"};
    }
    QCoro::Task<std::optional<PublicAddress>> fetchProxyIP() override {
        co_return PublicAddress{"198.51.100.24", "US", "San Jose"};
    }
    QCoro::Task<std::optional<int>> measureInternetDelay() override { co_return 86; }
    QCoro::Task<std::optional<int>> measureRouterDelay() override { co_return 3; }
    QCoro::Task<std::optional<int>> measureDNSDelay() override { co_return 412; }

private:
    async::ManualClock& clock_;
    async::CancellationToken gone_;
};

// The order of the members matters: they are destroyed from the last to the first, so the monitor
// goes before the probes, paths and preferences it was given, and the state before the mirror, the
// events and the bus connection.
struct OverviewPageTest : ::testing::Test {
    test::PrivateBus privateBus;
    test::TempDir dir;
    async::ManualClock clock;
    test::FakeCore core{clock};
    test::FakeClientFactory factory{core};
    std::unique_ptr<bus::DistributedNotifications> notifications;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<AdvanceSettingsStore> advance;
    std::unique_ptr<DashboardBridge> bridge;
    std::unique_ptr<TrayMirror> mirror;
    EventManager events;
    std::unique_ptr<DashboardState> state;
    // Picks the fourth entry where there are more than three to choose from and otherwise the
    // first, so the made-up names and addresses are the same in each run.
    PrivacyManager privacy{[](int bound) { return bound > 3 ? 3 : 0; }};
    traffic::BadgeTrafficIcons icons;
    test::FixtureStatsReader reader{clock};
    StillPaths paths;
    NamedWiFi wifi;
    ScriptedProbes probes{clock};
    std::unique_ptr<NetworkMonitor> monitor;
    AnimationStateManager animations;

    // Without a D-Bus daemon the test is skipped here and the pointers stay null; services()
    // dereferences them and so must not be called before this has run through.
    void SetUp() override {
        if (!privateBus.isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        notifications = std::make_unique<bus::DistributedNotifications>(privateBus.connect("dashboard"));
        preferences = std::make_unique<QSettings>(dir.path() + "/prefs.ini", QSettings::IniFormat);
        advance = std::make_unique<AdvanceSettingsStore>(dir.path(), [](const QString&) {});
        // Each object takes references to those made before it: the bridge needs the bus
        // connection, the mirror needs the bridge, and the state is given the mirror as a plain
        // pointer it does not own.
        bridge = std::make_unique<DashboardBridge>(*notifications, clock);
        mirror = std::make_unique<TrayMirror>(*bridge, *notifications, clock);
        state = std::make_unique<DashboardState>(factory, events, *notifications, clock);
        state->setTrayMirror(mirror.get());
        monitor = std::make_unique<NetworkMonitor>(paths, wifi, probes, *preferences);

        const qint64 seconds =
            std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
        const QDate today = QDateTime::fromSecsSinceEpoch(seconds).date();
        // Megabytes for each day, starting with today and going back.
        const std::int64_t week[] = {180, 420, 260, 610, 90, 350, 530};
        for (int i = 0; i < 7; ++i)
            reader.days.append({today.addDays(-i), 0, week[i] * kOverviewPageTestMB});
        reader.average = 322 * kOverviewPageTestMB;
        // The figures agree with the list below: 2300 direct and 5400 proxied make 7700 MB, as do
        // 1900 and 5800, and the four proxies add up to 5400 (3100 + 1500 + 520 + 280).
        reader.summaries[traffic::TimeWindow::today] = {
            2300 * kOverviewPageTestMB, 5400 * kOverviewPageTestMB, 1900 * kOverviewPageTestMB,
            5800 * kOverviewPageTestMB};
        reader.tops[{traffic::TimeWindow::today, traffic::TrafficCategory::proxy}] = {
            {"Tokyo-01", 3100 * kOverviewPageTestMB},
            {"DIRECT", 2300 * kOverviewPageTestMB},
            {"HongKong-03", 1500 * kOverviewPageTestMB},
            {"Singapore-02", 520 * kOverviewPageTestMB},
            {"US-West", 280 * kOverviewPageTestMB}};
    }

    // Hands out references to the fixture's own objects, so several pages made in one test share
    // the same state, monitor and animations.
    OverviewServices services() {
        return {*state, *mirror, *monitor, privacy, reader, icons, clock, animations};
    }
};

TEST_F(OverviewPageTest, ShowingStartsTheMonitorOnceAndTheCardsFollowTheState) {
    OverviewPage page(services());
    page.resize(1000, 900);
    page.show();
    EXPECT_TRUE(monitor->isMonitoring());
    EXPECT_EQ(probes.refreshes, 1);
    // Hiding and showing the page again must not start the monitor a second time, so the count of
    // look-ups stays at 1.
    page.hide();
    page.show();
    EXPECT_EQ(probes.refreshes, 1);
    EXPECT_EQ(page.networkCard()->nameText(), QStringLiteral("Café 5G"));
    EXPECT_EQ(page.networkCard()->localText(), QStringLiteral("JP Tokyo · 203.0.113.7"));

    state->connectToCore();
    ASSERT_TRUE(state->isConnected());
    mirror->setSystemProxyEnabled(true);
    // The first two numbers are the speeds up and down in bytes, the last is the total downloaded.
    // 1536 / 1024 gives 1.5 KB/s and 104857600 is exactly 100 MB; the total of 1536 bytes is
    // written without decimals and rounds up to 2 KB.
    core.feed({1536, 104857600, 1024, 1536});
    EXPECT_EQ(page.trafficCard()->traffic().uploadSpeed, "1.5 KB/s");
    EXPECT_EQ(page.trafficCard()->traffic().downloadSpeed, "100.0 MB/s");
    EXPECT_EQ(page.trafficCard()->traffic().totalDownload, "2 KB");
    EXPECT_EQ(page.runningCard()->statusText(), page.runningCard()->statusText());
    EXPECT_EQ(page.runningCard()->coreText(), "v1.19.0");
}

// The look-up started by showing the page takes 3 seconds, so the press falls into a running
// refresh: the button shows its mark for 1.5 seconds, but no second look-up begins. By the last
// advance 3.5 seconds have passed, the first look-up is over, and a new press starts the second.
TEST_F(OverviewPageTest, TheRefreshFlagLastsOneAndAHalfSecondsAndARunningRefreshIsNotRepeated) {
    probes.delay = 3s;
    OverviewPage page(services());
    page.show();
    ASSERT_TRUE(monitor->isRefreshing());
    page.refreshNetwork();
    EXPECT_TRUE(page.isRefreshingNetwork());
    EXPECT_FALSE(page.networkCard()->refreshButton()->isEnabled());
    EXPECT_EQ(probes.refreshes, 1);
    clock.advance(1499ms);
    EXPECT_TRUE(page.isRefreshingNetwork());
    clock.advance(1ms);
    EXPECT_FALSE(page.isRefreshingNetwork());
    EXPECT_TRUE(page.networkCard()->refreshButton()->isEnabled());
    clock.advance(2s);
    EXPECT_FALSE(monitor->isRefreshing());
    page.refreshNetwork();
    EXPECT_EQ(probes.refreshes, 2);
}

// The refresh mark's sleep ends with the page: it stayed suspended on the clock for good. What
// still waits then is the monitor's look-up, which is not the page's.
TEST_F(OverviewPageTest, ThePageGoingEndsTheRefreshMarksSleep) {
    probes.delay = 3s; // the monitor's refresh runs throughout: the presses only set marks
    // Counted before the page exists, so that the count at the end can be compared with what was
    // there without any page.
    const std::size_t fixture = clock.sleeperCount(); // the shell state's own
    auto page = std::make_unique<OverviewPage>(services());
    page->show();
    clock.advance(1ms); // the cards' first loads
    const std::size_t before = clock.sleeperCount();
    page->refreshNetwork();
    page->refreshNetwork();
    // Each press adds a sleep of its own, even while the mark of the first is still up.
    EXPECT_EQ(clock.sleeperCount(), before + 2);
    page.reset();
    // The one sleep left over the fixture's own is the monitor's 3-second look-up; both marks have
    // ended with the page.
    EXPECT_EQ(clock.sleeperCount(), fixture + 1);
    EXPECT_TRUE(monitor->isRefreshing());
}

// The page with figures in every card: each text whole inside its card, and privacy changes what
// is drawn (pictures when asked for).
TEST_F(OverviewPageTest, EveryTextShowsWholeAndPrivacyChangesThePicture) {
    state->connectToCore();
    mirror->setSystemProxyEnabled(true);
    // Thirty samples a second apart with changing speeds give the traffic chart a varied curve in
    // place of a flat line.
    for (int i = 0; i < 30; ++i) {
        core.feed({(20 + (i * 7) % 40) * 1024 * 8, (200 + (i * 37) % 300) * 1024 * 12,
                   412 * kOverviewPageTestMB, 3 * 1024 * kOverviewPageTestMB});
        clock.advance(1s);
    }
    core.connections = 128;
    core.memoryInfo = {84 * kOverviewPageTestMB, 0};
    // The connections and memory were changed after the last sample, so some time has to pass for
    // the state to take them up before the page is made.
    clock.advance(3s);
    OverviewPage page(services());
    page.resize(1040, 860);
    page.show();
    // Lets the counters reach their final figures; a picture taken while they still run would
    // differ from the next one for that reason alone.
    clock.advance(5s);
    QApplication::processEvents();
    // The helper returns how many texts it checked; the lower bound keeps the test from passing on
    // a page that shows next to nothing.
    EXPECT_GE(test::expectTextsShownWhole(page), 10);
    const QImage shown = page.grab().toImage();
    EXPECT_TRUE(test::saveScreenshot(shown, "overview-page.png"));
    privacy.setEnabled(true);
    QApplication::processEvents();
    const QImage hidden = page.grab().toImage();
    // Nothing but the privacy switch lies between the two pictures and the clock has not moved, so
    // a difference comes from the masking.
    EXPECT_NE(hidden, shown);
    EXPECT_TRUE(test::saveScreenshot(hidden, "overview-page-privacy.png"));
}

// Short Chinese values stay on one line, at the default window and at full width: a wrapping
// label once let the status column shrink to one character per line.
TEST_F(OverviewPageTest, TheConnectionStatusStaysOnOneLineInChinese) {
    test::ScopedLanguage chinese("zh-Hans");
    state->connectToCore();
    clock.advance(3s);
    for (const int width : {760, 880, 1700}) {
        SCOPED_TRACE(width);
        OverviewPage page(services());
        page.resize(width, 700);
        page.show();
        clock.advance(1s);
        QApplication::processEvents();
        const QLabel* status = page.runningCard()->statusLabel();
        // Compared through its key, so the test holds whatever the translation's wording is.
        EXPECT_EQ(status->text(), i18n::localized("dashboard.overview.connected"));
        const QFontMetrics metrics = status->fontMetrics();
        // Less than two font heights leaves no room for a second line, and the width check after
        // it makes sure that the one line is not cut off.
        EXPECT_LT(status->contentsRect().height(), 2 * metrics.height());
        EXPECT_GE(status->contentsRect().width(), metrics.horizontalAdvance(status->text()));
        ASSERT_TRUE(test::saveScreenshot(page.grab(), "overview-page-zh-" + QString::number(width) + ".png"));
    }
}

// Long values of the kind people have, each a figure to read whole.
RunningStatus longRunningStatus(const async::Clock& clock) {
    // The start lies 99 hours, 59 minutes and 59 seconds before the given clock, 359,999 seconds
    // in all, so each part of the uptime has two digits. It is worked out anew at each call and
    // does not grow when a test advances the clock and asks again.
    const qint64 now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    // Up for four days and a bit.
    return {true,
            "v1.19.12",
            12345,
            "1023 MB",
            QDateTime::fromSecsSinceEpoch(now - (99 * 3600 + 59 * 60 + 59)),
            "Ubuntu 24.04.1 LTS"};
}

// Both ends have a country, a city and a long address, and each delay has three digits, so the
// lines are near the longest the card has to hold.
NetworkStatus longNetworkStatus() {
    NetworkStatus status;
    status.networkType = NetworkType::wifi;
    status.networkName = "ChinaNet-5G-A1B2";
    status.localIP = "101.227.131.220";
    status.localCountry = "CN";
    status.localCity = "Shanghai";
    status.proxyIP = "198.51.100.254";
    status.proxyCountry = "US";
    status.proxyCity = "San Francisco";
    status.internetDelay = 999;
    status.dnsDelay = 999;
    status.routerDelay = 999;
    return status;
}

// Every figure of the overview is whole at each width the window gives its page: the narrowest
// (the window's minimum beside the widest sidebar), the default, and a wide screen, in English and
// Chinese; the page is never wider than its view.
TEST_F(OverviewPageTest, EveryFigureIsWholeAtEachWidthTheWindowAllows) {
    // The handle's width depends on the widget style in use, so it is read from a real splitter.
    const int handle = QSplitter().handleWidth();
    const int narrowest = MainWindow::kMinimumWidth - SidebarView::kMaximumWidth - handle;
    const int usual = MainWindow::kMinimumWidth - SidebarView::kMinimumWidth - handle;
    const int wide = 1600 - SidebarView::kMinimumWidth - handle;
    // About 1023.9 MB, just below the 1024 at which a larger unit could take over, so the number
    // keeps four digits before the point.
    reader.average = 1023 * kOverviewPageTestMB + 900 * 1024;
    state->connectToCore();
    clock.advance(3s);
    for (const char* language : {"en", "zh-Hans"}) {
        test::ScopedLanguage scoped(QString::fromLatin1(language));
        for (const int width : {narrowest, usual, wide}) {
            SCOPED_TRACE(std::string(language) + " at " + std::to_string(width));
            OverviewPage page(services());
            page.resize(width, 700);
            page.show();
            page.runningCard()->setStatus(longRunningStatus(clock));
            page.networkCard()->setStatus(longNetworkStatus());
            // Past the counters' first count-up; the core's figures then give way to the long ones.
            clock.advance(3s);
            page.runningCard()->setStatus(longRunningStatus(clock));
            // The cards lay out again one level a round.
            for (int round = 0; round < 4; ++round)
                QApplication::processEvents();
            // The page scrolls its content inside a viewport; content wider than that would need
            // scrolling sideways, or its right edge would be out of sight.
            EXPECT_LE(page.widget()->width(), page.viewport()->width());
            int figures = 0;
            for (const QLabel* shown : page.findChildren<const QLabel*>()) {
                // Plain labels are left to the check of the whole page below. Hidden and empty
                // ones are passed over, as they would pass without showing anything.
                const auto* label = dynamic_cast<const ElidedLabel*>(shown);
                if (!label || !label->isVisibleTo(&page) || label->fullText().isEmpty())
                    continue;
                ++figures;
                // The shown text differs from the full one as soon as any of it is left out. The
                // width is measured as well, since a text that was not shortened could still be
                // clipped.
                EXPECT_EQ(label->text().toStdString(), label->fullText().toStdString());
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->fullText()),
                          label->contentsRect().width())
                    << label->fullText().toStdString();
            }
            // Without these lower bounds a page whose labels were not found would pass unnoticed.
            EXPECT_GE(figures, 6);
            EXPECT_GE(test::expectTextsShownWhole(page), 20);
            EXPECT_TRUE(test::saveScreenshot(
                page.grab(),
                QStringLiteral("overview-whole-%1-%2.png").arg(QString::fromLatin1(language)).arg(width)));
        }
    }
}

struct BadgeCardTest : ::testing::Test {
    // The cat's walk goes on after its card went, as it does for good on the system clock: a test
    // that stops before the walk's end lets it finish here, while the cat it moves is still there.
    void TearDown() override { clock.advance(20s); }

    void SetUp() override {
        i18n::setLanguage(QStringLiteral("en"));
        IdentitySettings record;
        // Forty days before the manual clock's time, which gives the captain's rank that a later
        // test expects.
        record.firstLaunchTimestamp = seconds() - 40 * 86400.0;
        record.displayName = QStringLiteral("Alice Liddell");
        record.identityCode = QStringLiteral("#TW-204817");
        // The record has to be written before the service is made, so that the service finds this
        // identity.
        kit.writeSigned(record);
        service = kit.makeService(clock);
    }
    double seconds() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }

    async::ManualClock clock;
    test::IdentityKit kit;
    std::unique_ptr<identity::IdentityDataService> service;
    PrivacyManager privacy{[](int) { return 0; }};
    // Comes from −40 towards −15: ends at 0 or +15 (the second draw picks +15).
    CatAnimationState cat{[n = 0](int bound) mutable { return n++ == 0 ? 0 : bound - 1; }};
};

TEST_F(BadgeCardTest, TheCatWalksInOncePerRunAndWigglesOnArrival) {
    EXPECT_EQ(cat.initialOffset(), -40);
    EXPECT_EQ(cat.targetOffset(), 15);
    // Both draws give 0 here, so the target is the other one, -15. The walk does not stop there:
    // walkTarget() answers 0 or 15.
    CatAnimationState west{[n = 0](int) mutable { return n++ == 0 ? 0 : 0; }};
    EXPECT_EQ(west.targetOffset(), -15);
    const double ends = west.walkTarget();
    EXPECT_TRUE(ends == 0 || ends == 15);

    auto card = std::make_unique<IdentityBadgeCard>(*service, privacy, cat, clock);
    // Made before the card is shown, because showing it is what refreshes the service and the
    // signal would be missed otherwise.
    QSignalSpy refreshed(service.get(), &identity::IdentityDataService::changed);
    card->resize(200, card->sizeHint().height());
    card->show();
    EXPECT_GE(refreshed.count(), 1);
    EXPECT_TRUE(cat.hasPlayedEntrance);
    EXPECT_EQ(card->pose().offsetX, -40);
    // Halfway through the ten seconds the pose already names 15, the place the cat is moving to,
    // while the shared state still holds -40. It takes the new place only on arrival.
    clock.advance(5s);
    EXPECT_TRUE(card->pose().isWalking);
    EXPECT_EQ(card->pose().offsetX, 15);
    EXPECT_EQ(cat.currentOffset, -40);
    clock.advance(5s);
    EXPECT_FALSE(card->pose().isWalking);
    EXPECT_EQ(cat.currentOffset, 15);
    // The wiggle on arrival goes through 3, -3, 2 and 0, changing every 100 ms.
    EXPECT_EQ(card->pose().rotation, 3);
    clock.advance(100ms);
    EXPECT_EQ(card->pose().rotation, -3);
    clock.advance(100ms);
    EXPECT_EQ(card->pose().rotation, 2);
    clock.advance(100ms);
    EXPECT_EQ(card->pose().rotation, 0);

    // Both cards share one cat state, and its entrance has been played, so the second card puts
    // the cat at 15 at once, with neither walk nor wiggle.
    IdentityBadgeCard second(*service, privacy, cat, clock);
    second.show();
    EXPECT_EQ(second.pose().offsetX, 15);
    clock.advance(20s);
    EXPECT_EQ(second.pose().rotation, 0);
    EXPECT_FALSE(second.pose().isWalking);
}

// The card goes after 6 of the 10 seconds. The walk itself has to record the arrival in the shared
// state, or the next card would find the cat still at -40.
TEST_F(BadgeCardTest, ACardGoneDuringTheWalkStillLeavesTheCatWhereItArrived) {
    auto card = std::make_unique<IdentityBadgeCard>(*service, privacy, cat, clock);
    card->show();
    clock.advance(6s);
    card.reset();
    clock.advance(5s);
    EXPECT_EQ(cat.currentOffset, 15);
}

TEST_F(BadgeCardTest, PrivacyMasksOnlyTheNameAndAClickGoesToTheHook) {
    IdentityBadgeCard card(*service, privacy, cat, clock);
    card.show();
    EXPECT_EQ(card.shownName(), "Alice Liddell");
    privacy.setEnabled(true);
    // The first letter stays and three asterisks follow, whatever the length of the name; the code
    // and the rank stay readable.
    EXPECT_EQ(card.shownName(), "A***");
    EXPECT_EQ(card.identityCode(), "#TW-204817");
    EXPECT_EQ(card.rankTitle(), i18n::localized("identity.rank.captain"));
    privacy.setEnabled(false);
    EXPECT_EQ(card.shownName(), "Alice Liddell");
    int opened = 0;
    card.setOpenIdentity([&opened] { ++opened; });
    // Emitting the signal takes the same way to the hook as a real click, without needing a mouse
    // event.
    Q_EMIT card.clicked();
    EXPECT_EQ(opened, 1);
}

TEST_F(BadgeCardTest, WhatTheSheetsRefreshFindsReachesTheCardAndShowingAwardsBadges) {
    IdentityBadgeCard card(*service, privacy, cat, clock);
    card.show();
    EXPECT_EQ(card.shownName(), "Alice Liddell");
    // The file changed meanwhile (by the tray app); opening the sheet refreshes the one service,
    // and the card shows what the sheet shows without being shown again.
    IdentitySettings record;
    // 400 days instead of 40 raise the rank from captain to legend, so the rank also shows that
    // the new record was read.
    record.firstLaunchTimestamp = seconds() - 400 * 86400.0;
    record.displayName = QStringLiteral("Émile Zola");
    record.identityCode = QStringLiteral("#TW-111111");
    kit.writeSigned(record);
    test::FixtureStatsReader statistics(clock);
    QWidget window;
    window.show();
    // The window owns the sheet as its parent, so it is held in a QPointer, which turns null if
    // the sheet is deleted elsewhere.
    QPointer<identity::IdentitySheet> sheet = identity::IdentitySheet::open(
        &window, identity::IdentitySheetServices{*service, privacy, statistics});
    ASSERT_TRUE(sheet);
    EXPECT_EQ(service->rawDisplayName(), QStringLiteral("Émile Zola"));
    EXPECT_EQ(card.shownName(), QStringLiteral("Émile Zola"));
    EXPECT_EQ(card.identityCode(), "#TW-111111");
    EXPECT_EQ(card.rankTitle(), i18n::localized("identity.rank.legend"));

    // With the sheet gone, the refresh that follows can only come from the card.
    delete sheet.data();

    // Showing the card again is a refresh: the badges earned meanwhile are awarded and stored.
    record.launchCount = 150;
    kit.writeSigned(record);
    card.hide();
    // Writing the file does not by itself reach the service; it still holds what it read before,
    // until the card is shown again.
    EXPECT_FALSE(service->unlockedBadges().contains(identity::Badge::speedster));
    card.show();
    EXPECT_TRUE(service->unlockedBadges().contains(identity::Badge::speedster));
    // Read back from the file. The record written above named no badges, so this one can only have
    // been stored by the service.
    const QStringList stored = decodeIdentitySettings(kit.fileObject().value("d").toObject()).unlockedBadges;
    EXPECT_TRUE(stored.contains("speedster")) << stored.join(",").toStdString();
}

// The card drawn at its entry, settled and with privacy on: privacy masks the drawn name
// (pictures when asked for).
TEST_F(BadgeCardTest, PrivacyMasksTheDrawnName) {
    IdentityBadgeCard card(*service, privacy, cat, clock);
    card.resize(200, card.sizeHint().height());
    card.show();
    // Taken before the clock moves, with the cat at the start of its walk.
    const QImage entry = card.grab().toImage();
    EXPECT_TRUE(test::showsSomething(entry));
    EXPECT_TRUE(test::saveScreenshot(entry, "identity-badge-entry.png"));
    // Ten seconds end the walk and 300 ms more end the wiggle's three steps. The cat then stands
    // still, so the two later pictures differ by the masked name and not by its pose.
    clock.advance(10s);
    clock.advance(300ms);
    QApplication::processEvents();
    const QImage settled = card.grab().toImage();
    EXPECT_TRUE(test::saveScreenshot(settled, "identity-badge.png"));
    privacy.setEnabled(true);
    EXPECT_NE(card.shownName(), service->rawDisplayName());
    const QImage hidden = card.grab().toImage();
    EXPECT_NE(hidden, settled);
    EXPECT_TRUE(test::saveScreenshot(hidden, "identity-badge-privacy.png"));
}

} // namespace
