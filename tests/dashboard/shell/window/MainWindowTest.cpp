/*
 * Drives the dashboard's main window as a user would, clicking rows and toolbar controls, and
 * checks what comes out: the shown page, the stored state, the requests the core receives and the
 * notifications heard on the bus. Nearly every test takes its objects from the shared fixture,
 * prepares state, builds the window with makeWindow and then acts on it. Outgoing notifications
 * are collected in heard, and confirmation questions in asked, where answer decides the reply;
 * both lists grow through a test. The bus has to be settled before heard is read, and changes that
 * go through the core are waited for with a timeout. The popup test stands apart, since it needs
 * only rectangles.
 */
#include "common/bus/DashboardNotifications.h"
#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/state/ApiCoreClients.h"
#include "dashboard/shell/window/AppStatusBanner.h"
#include "dashboard/shell/window/PageRouter.h"
#include "dashboard/shell/window/PopupPlacement.h"
#include "dashboard/shell/window/SegmentedPicker.h"
#include "dashboard/shell/window/SidebarView.h"
#include "dashboard/shell/window/WindowSymbols.h"
#include "tests/dashboard/shell/window/WindowFixture.h"
#include "tests/support/Screenshots.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

using MainWindowTest = test::WindowFixture;

// Looks only inside the given page's toolbar block, so a button of the same name elsewhere can't
// be picked up. The name must equal the button's object name, since findChild returns null when
// nothing matches.
QToolButton* button(MainWindow& window, SidebarItem page, const char* name) {
    return window.toolbarBlock(page)->findChild<QToolButton*>(QString::fromLatin1(name));
}

// Reads the symbol name from a dynamic property, which lets a test compare icons by name instead
// of by pixels. A control without the property gives an empty string.
QString symbolOf(QObject* control) {
    return control->property("symbol").toString();
}

// A missing property gives an invalid QColor, which equals no real tint, so a control that never
// set its colour fails the comparison.
QColor colorOf(QObject* control) {
    return control->property("symbolColor").value<QColor>();
}

TEST_F(MainWindowTest, OpensAtItsMinimumOnTheOverviewWithTheSidebarSections) {
    MainWindow& window = makeWindow();
    window.show();
    EXPECT_EQ(window.size(), QSize(1100, 700));
    // Asks for less than the minimum in both directions; the window must hold its ground instead
    // of shrinking to 600 by 400.
    window.resize(600, 400);
    EXPECT_GE(window.width(), 1100);
    EXPECT_GE(window.height(), 700);
    EXPECT_EQ(window.selectedItem(), SidebarItem::overview);
    EXPECT_EQ(window.router()->page()->objectName(), "page.Overview");
    EXPECT_FALSE(window.isSearchShown());
    EXPECT_GE(window.sidebar()->minimumWidth(), 170);
    EXPECT_LE(window.sidebar()->maximumWidth(), 220);

    // The names are compared as one ordered list, so a missing, extra or moved row fails. The
    // settings row is a SidebarButton too, which is why it ends the list although it opens no
    // page.
    QStringList order;
    for (auto* row : window.sidebar()->findChildren<SidebarButton*>())
        order << row->objectName();
    EXPECT_EQ(order, (QStringList{"sidebarRow.Overview", "sidebarRow.TrafficStats", "sidebarRow.Connections",
                                  "sidebarRow.Logs", "sidebarRow.Topology", "sidebarRow.RouteMap",
                                  "sidebarRow.Proxies", "sidebarRow.Rules", "sidebarRow.Providers",
                                  "sidebarRow.Configs", "sidebarRow.Advanced", "sidebarAppSettings"}));
    QStringList sections;
    for (auto* title : window.sidebar()->findChildren<QLabel*>("sectionTitle"))
        sections << title->text();
    EXPECT_EQ(sections, (QStringList{i18n::localized("dashboard.sidebar.section.visualization"),
                                     i18n::localized("dashboard.sidebar.section.proxy"),
                                     i18n::localized("dashboard.sidebar.section.settings")}));
    EXPECT_TRUE(window.sidebar()->row(SidebarItem::overview)->isSelected());
    EXPECT_TRUE(window.sidebar()->identityBadgeSlot() != nullptr);
}

TEST_F(MainWindowTest, TheFrameStaysPutAcrossPagesAndTheSettingsRowReadsWhole) {
    i18n::setLanguage("en");
    MainWindow& window = makeWindow();
    window.show();
    QApplication::processEvents();
    const int height = window.pageToolbar()->height();
    // Measured in window coordinates, so a shift of the sidebar as a whole is noticed as well as a
    // shift of the row within it.
    const int firstRow = window.sidebar()->row(SidebarItem::overview)->mapTo(&window, QPoint(0, 0)).y();
    // The pages differ in what their toolbar holds: configs and advanced have neither search field
    // nor controls, rules has the search field only, connections has both and overview has
    // controls only. A toolbar that sized itself to its content would change height somewhere
    // along this path.
    for (SidebarItem item : {SidebarItem::configs, SidebarItem::advanced, SidebarItem::rules,
                             SidebarItem::connections, SidebarItem::overview}) {
        window.select(item);
        QApplication::processEvents();
        EXPECT_EQ(window.pageToolbar()->height(), height) << rawValue(item).toStdString();
        EXPECT_EQ(window.sidebar()->row(SidebarItem::overview)->mapTo(&window, QPoint(0, 0)).y(), firstRow)
            << rawValue(item).toStdString();
    }
    auto* settings = window.findChild<SidebarButton*>("sidebarAppSettings");
    EXPECT_EQ(settings->title(), i18n::localized("dashboard.sidebar.appSettings"));
    // The two titles are equal only if the row had room for the full text and did not have to
    // shorten it.
    EXPECT_EQ(settings->shownTitle(), settings->title());
}

TEST_F(MainWindowTest, ChineseSidebarTitlesUnderTheChineseLanguage) {
    i18n::setLanguage("zh-Hans");
    MainWindow& window = makeWindow();
    QStringList sections;
    for (auto* title : window.sidebar()->findChildren<QLabel*>("sectionTitle"))
        sections << title->text();
    // The language is global to the process, so it is set back before the checks and later tests
    // start in English. The section titles were already copied; the row must still carry the
    // Chinese title it was built with.
    i18n::setLanguage("en");
    EXPECT_EQ(sections, (QStringList{"可视化", "代理", "设置"}));
    // The current language is English again by now, so the expected text has to be looked up in
    // Chinese explicitly.
    EXPECT_EQ(window.sidebar()->row(SidebarItem::overview)->title(),
              i18n::localizedIn("zh-Hans", "dashboard.sidebar.overview"));
}

TEST_F(MainWindowTest, RowsChangeThePageAndTheSelectedRowAgainChangesNothing) {
    MainWindow& window = makeWindow();
    window.sidebar()->row(SidebarItem::connections)->click();
    EXPECT_EQ(window.selectedItem(), SidebarItem::connections);
    EXPECT_EQ(filters->currentPage, SidebarItem::connections);
    EXPECT_EQ(window.router()->page()->objectName(), "page.Connections");
    EXPECT_TRUE(window.sidebar()->row(SidebarItem::connections)->isSelected());
    EXPECT_FALSE(window.sidebar()->row(SidebarItem::overview)->isSelected());

    // Text in the search field serves as a marker: choosing the selected row again must leave it
    // alone, while moving to another page must clear it.
    window.searchField()->setText("github");
    EXPECT_EQ(filters->searchText, "github");
    // Keeping the pointer shows whether the page was rebuilt. An equal object name would not tell,
    // because a new connections page would have the same one.
    QWidget* page = window.router()->page();
    window.sidebar()->row(SidebarItem::connections)->click();
    EXPECT_EQ(filters->searchText, "github");
    EXPECT_EQ(window.searchField()->text(), "github");
    EXPECT_EQ(window.router()->page(), page);

    // A real change of page empties both the filter and the field; if only one were cleared, the
    // next page would be filtered by text nobody sees, or show text that has no effect.
    window.sidebar()->row(SidebarItem::logs)->click();
    EXPECT_EQ(filters->searchText, "");
    EXPECT_EQ(window.searchField()->text(), "");
    EXPECT_EQ(filters->currentPage, SidebarItem::logs);

    // No page at all: the prompt, the search field, no controls, and overview as the current page.
    window.select(std::nullopt);
    EXPECT_EQ(filters->currentPage, SidebarItem::overview);
    EXPECT_EQ(window.router()->page()->objectName(), "page.none");
    EXPECT_TRUE(window.isSearchShown());
    for (SidebarItem item : allSidebarItems())
        EXPECT_FALSE(window.sidebar()->row(item)->isSelected());
}

// The settings row sits among the page rows but is a command: it sends one notification without a
// payload, and the page chosen before stays selected.
TEST_F(MainWindowTest, AppSettingsRowPostsOnceWithoutUserInfoAndKeepsTheSelection) {
    MainWindow& window = makeWindow();
    window.select(SidebarItem::rules);
    window.findChild<SidebarButton*>("sidebarAppSettings")->click();
    settleBus();
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].name, bus::dashboard::command::openSettings);
    EXPECT_FALSE(heard[0].userInfo.has_value());
    EXPECT_EQ(window.selectedItem(), SidebarItem::rules);
}

TEST_F(MainWindowTest, WithoutTheTrayAppSettingsAndModesSayTheyNeedItBesideStartTarnwick) {
    MainWindow& window = makeWindow();
    auto* banner = new AppStatusBanner(*mirror, *bridge, [] { return std::optional<QString>(); });
    window.setBanner(banner);
    // Puts the window into the state where nobody answers commands. From here the settings row and
    // the mode picker must explain themselves through the banner instead of sending anything.
    banner->setTrayAppRunning(false);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->isConnected(); }, 5000));
    const auto text = [](const char* key) { return i18n::localized(QString::fromLatin1(key)); };
    const QString appSettings = text("dashboard.sidebar.appSettings");

    window.findChild<SidebarButton*>("sidebarAppSettings")->click();
    settleBus();
    EXPECT_TRUE(heard.isEmpty()) << "nobody is there to open them";
    EXPECT_EQ(banner->textLabel()->text(),
              i18n::withArguments(text("dashboard.banner.needs_tray"), {appSettings}));
    EXPECT_EQ(banner->button()->text(), text("dashboard.banner.start_tray"));

    auto* picker = window.toolbarBlock(SidebarItem::overview)->findChild<SegmentedPicker*>("modePicker");
    const QString before = picker->current();
    // Picks a mode that differs from the current one, because choosing the current mode sends
    // nothing anyway and would prove nothing. Starting from rule this asks for global; starting
    // from global it asks for direct.
    picker->choose(before == "global" ? "direct" : "global");
    EXPECT_EQ(picker->current(), before);
    EXPECT_TRUE(core.patches.isEmpty());
    // The banner has to name the mode that was asked for, not the one still running, so the same
    // condition as above selects the title.
    EXPECT_TRUE(banner->textLabel()->text().contains(
        title(before == "global" ? ProxyMode::direct : ProxyMode::global)));

    // With the tray app back both work as before, and the banner goes.
    banner->setTrayAppRunning(true);
    EXPECT_FALSE(banner->isVisible());
    window.findChild<SidebarButton*>("sidebarAppSettings")->click();
    settleBus();
    // Exactly one notification, although the row was clicked twice: the click made without the
    // tray app was not kept and sent later.
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].name, bus::dashboard::command::openSettings);
    picker->choose("direct");
    // The change is finished only when the core has answered. The patch list then holds direct
    // alone, so the earlier refused choice never reached the core either.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mirror->isUpdatingMode(); }, 5000));
    EXPECT_EQ(core.patches, QStringList{"direct"});
}

TEST_F(MainWindowTest, SearchFieldAndControlBlocksFollowThePage) {
    MainWindow& window = makeWindow();
    // A factory of blank pages: only the toolbar follows the page.
    window.router()->setPageFactory([](SidebarItem, QWidget* parent) { return new QWidget(parent); });
    window.show();
    // These two lists are the expected layout. Pages in neither of them, such as configs and
    // advanced, must show an empty toolbar; a new page with a search field or controls has to be
    // added here.
    const QList<SidebarItem> withSearch{SidebarItem::trafficStats, SidebarItem::connections,
                                        SidebarItem::logs, SidebarItem::rules, SidebarItem::providers};
    const QList<SidebarItem> withBlock{
        SidebarItem::overview,  SidebarItem::logs,         SidebarItem::connections, SidebarItem::proxies,
        SidebarItem::providers, SidebarItem::trafficStats, SidebarItem::topology,    SidebarItem::routeMap};
    for (SidebarItem page : allSidebarItems()) {
        window.select(page);
        EXPECT_EQ(window.isSearchShown(), withSearch.contains(page)) << rawValue(page).toStdString();
        // Checks all the blocks for each page, not just its own, so a block left over from the
        // previously selected page is caught. On rules, which has no block, all eight must be
        // hidden.
        for (SidebarItem other : withBlock)
            EXPECT_EQ(window.isBlockShown(other), other == page)
                << rawValue(page).toStdString() << " " << rawValue(other).toStdString();
        EXPECT_EQ(window.router()->page()->objectName(), QStringLiteral("page.") + rawValue(page));
    }
}

// The symbol shows the layout in use, and a click stores the other one. Any stored count above one
// is treated as the grid: 3 shows the same symbol as 2 and also goes to 1, never to 2 or 4.
TEST_F(MainWindowTest, LayoutButtonFlipsBetweenOneAndTwoColumns) {
    struct Case {
        int stored;
        const char* symbol;
        int after;
    };
    for (const Case& c :
         {Case{1, "rectangle.grid.1x2", 2}, Case{2, "square.grid.2x2", 1}, Case{3, "square.grid.2x2", 1}}) {
        // Stored before the window is built, so the button's first symbol has to come from the
        // preference and not from an earlier click.
        proxiesPreferences->setColumnMode(c.stored);
        MainWindow& window = makeWindow();
        window.select(SidebarItem::proxies);
        QToolButton* layout = button(window, SidebarItem::proxies, "layoutButton");
        EXPECT_EQ(symbolOf(layout), c.symbol) << c.stored;
        layout->click();
        EXPECT_EQ(proxiesPreferences->columnMode(), c.after) << c.stored;
    }
}

TEST_F(MainWindowTest, PageControlsOfLogsProvidersAndRouteMap) {
    MainWindow& window = makeWindow();
    auto* level = window.toolbarBlock(SidebarItem::logs)->findChild<QComboBox*>("logLevelPicker");
    QStringList levels;
    // Compares the data behind the entries, not their labels, since the data is what ends up in
    // the filter and does not depend on the language.
    for (int i = 0; i < level->count(); ++i)
        levels << level->itemData(i).toString();
    EXPECT_EQ(levels, (QStringList{"debug", "info", "warning", "error"}));
    EXPECT_EQ(level->width(), 80);
    level->setCurrentIndex(3);
    // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex, so the
    // test sends the signal itself. Index 3 is the fourth level, error.
    Q_EMIT level->activated(3);
    EXPECT_EQ(filters->logLevel, "error");

    window.select(SidebarItem::providers);
    QToolButton* refresh = button(window, SidebarItem::providers, "providersRefreshButton");
    EXPECT_TRUE(refresh->isEnabled());
    QSignalSpy refreshes(filters.get(), &PageFilters::refreshAllProvidersRequested);
    refresh->click();
    EXPECT_EQ(refreshes.size(), 1);
    auto* spinner =
        window.toolbarBlock(SidebarItem::providers)->findChild<QWidget*>("providersRefreshSpinner");
    // Stops the test here if the spinner is missing, because the following lines dereference it.
    ASSERT_TRUE(spinner);
    // isHidden is used instead of isVisible because this window is never shown: isVisible would be
    // false for every control, while isHidden tells whether the control itself was hidden.
    EXPECT_TRUE(spinner->isHidden());
    filters->setRefreshingProviders(true);
    EXPECT_FALSE(refresh->isEnabled());
    // While it runs a turning spinner stands in for the button.
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_TRUE(refresh->isHidden());
    // A click on a disabled button does nothing, so the count stays at 1 and a running refresh
    // can't be started a second time.
    refresh->click();
    EXPECT_EQ(refreshes.size(), 1);
    filters->setRefreshingProviders(false);
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_FALSE(refresh->isHidden());
    EXPECT_TRUE(spinner->isHidden());

    // Entering the route map plays only when the setting is on; leaving fades out and keeps the
    // setting, so coming back plays again.
    audio->setMusicEnabled(true);
    window.select(SidebarItem::routeMap);
    EXPECT_TRUE(audio->isPlaying());
    EXPECT_EQ(symbolOf(button(window, SidebarItem::routeMap, "musicButton")), "music.note");
    window.select(SidebarItem::logs);
    // Steps the test's clock past the fade instead of sleeping. Afterwards both the controller and
    // the player beneath it must report silence, while the setting stays on.
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_FALSE(audio->isPlaying());
    EXPECT_FALSE(music->playing);
    EXPECT_TRUE(audio->isMusicEnabled());
    window.select(SidebarItem::routeMap);
    EXPECT_TRUE(audio->isPlaying());
    EXPECT_TRUE(music->playing);
    window.select(SidebarItem::logs);
    clock.advance(std::chrono::milliseconds(1500));
    // Switched off while another page is shown, so the next visit has to read the setting afresh
    // rather than repeat what the last visit did.
    audio->setMusicEnabled(false);
    window.select(SidebarItem::routeMap);
    EXPECT_FALSE(audio->isPlaying());
    EXPECT_EQ(symbolOf(button(window, SidebarItem::routeMap, "musicButton")), "music.note.slash");
}

TEST_F(MainWindowTest, EventsButtonFollowsTheMostSevereEvent) {
    MainWindow& window = makeWindow();
    QToolButton* bell = button(window, SidebarItem::overview, "eventsButton");
    const QDateTime when = QDateTime::currentDateTime();
    // One event to add, and how the bell must look afterwards. Events pile up from step to step,
    // so the order of the steps matters.
    struct Step {
        std::optional<EventLevel> add;
        const char* symbol;
        NamedColor tint;
    };
    EXPECT_EQ(symbolOf(bell), "bell");
    EXPECT_EQ(colorOf(bell), secondaryColor());
    // Info gives blue and warning raises it to orange. The second info must leave it orange, since
    // the tint follows the worst event in the list and not the newest; error then raises it to
    // red.
    for (const Step& step : {Step{EventLevel::info, "bell.badge", NamedColor::blue},
                             Step{EventLevel::warning, "bell.badge", NamedColor::orange},
                             Step{EventLevel::info, "bell.badge", NamedColor::orange},
                             Step{EventLevel::error, "bell.badge", NamedColor::red}}) {
        events->add(AppEvent::make(EventSource::core, *step.add, "overview.noEvents", when));
        EXPECT_EQ(symbolOf(bell), step.symbol);
        EXPECT_EQ(colorOf(bell), color(step.tint));
        EXPECT_EQ(bell->toolTip(), i18n::localized("overview.noEvents"));
    }
    // An empty list brings back the plain bell, so the badge depends on the events present and not
    // on the worst one ever seen.
    events->setEvents({});
    EXPECT_EQ(symbolOf(bell), "bell");
}

// A subscription's name comes from its feed: a right-to-left override or a line break in it
// must not change how the switcher's other text is drawn.
TEST_F(MainWindowTest, TheSwitcherShowsProfileNamesIsolatedOnOneLine) {
    // U+202E makes the text after it run from right to left, and the line feed would split the
    // entry over two lines.
    const QString hostile = QString(QChar(0x202E)) + "Home\nWork";
    mirror->applyConfigsUpdate(QVariantMap{
        {"configs", QVariantList{QVariantMap{{"displayName", hostile}, {"fileName", "home.yaml"}}}},
        {"selectedConfig", "home.yaml"}});
    MainWindow& window = makeWindow();
    auto* switcher = window.toolbarBlock(SidebarItem::overview)->findChild<QComboBox*>("configSwitcher");
    ASSERT_EQ(switcher->count(), 1);
    // The expected text comes from the shared helper, so this checks that the switcher uses it,
    // not what the helper produces. The file name beside it stays untouched, as it identifies the
    // profile.
    EXPECT_EQ(switcher->itemText(0), names::shownName(hostile));
    EXPECT_EQ(switcher->itemData(0).toString(), "home.yaml");
}

TEST_F(MainWindowTest, ProfileSwitchAsksFirstAndPostsOnlyTheChosenFileName) {
    mirror->applyConfigsUpdate(QVariantMap{
        {"configs", QVariantList{QVariantMap{{"displayName", "Home"}, {"fileName", "home.yaml"}},
                                 QVariantMap{{"displayName", "<b>Work</b>"}, {"fileName", "w.yml"}}}},
        {"selectedConfig", "home.yaml"}});
    ASSERT_EQ(mirror->selectedConfig(), "home.yaml");
    MainWindow& window = makeWindow();
    auto* switcher = window.toolbarBlock(SidebarItem::overview)->findChild<QComboBox*>("configSwitcher");
    EXPECT_EQ(switcher->width(), 100);
    ASSERT_EQ(switcher->count(), 2);
    // Markup in a profile name is kept as literal characters in the entry.
    EXPECT_EQ(switcher->itemText(1), "<b>Work</b>");

    // Entry 0 is the profile already in use. Picking it again must not ask, since a confirmed
    // switch restarts the core for nothing.
    Q_EMIT switcher->activated(0);
    EXPECT_TRUE(asked.isEmpty());

    answer = false;
    // Imitates a user's pick: the index moves first, then activated is sent, which setCurrentIndex
    // alone would not do.
    switcher->setCurrentIndex(1);
    Q_EMIT switcher->activated(1);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].confirmRole, QMessageBox::DestructiveRole);
    EXPECT_EQ(asked[0].message, i18n::localized("common.restart.kernel.message"));
    // After a no the box must jump back by itself. It already stood on the second entry, and
    // leaving it there would show a profile that is not in use.
    EXPECT_EQ(switcher->currentData().toString(), "home.yaml");
    EXPECT_EQ(mirror->selectedConfig(), "home.yaml");

    // Privacy: every entry shows the decoy, the switch still goes by file name.
    privacy->setEnabled(true);
    EXPECT_EQ(switcher->itemText(0), privacy->currentConfigName());
    EXPECT_EQ(switcher->itemText(1), privacy->currentConfigName());
    answer = true;
    // The refused attempt put the box back on entry 0, so the pick is made again. Both entries now
    // read the same, which means only the data behind them can tell the profiles apart.
    switcher->setCurrentIndex(1);
    Q_EMIT switcher->activated(1);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(mirror->selectedConfig(), "w.yml");
    EXPECT_EQ(switcher->currentData().toString(), "w.yml");
    settleBus();
    // One notification for three picks: choosing the current profile and answering no both sent
    // nothing. The payload is compared whole, so a display name added to it would fail.
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].name, bus::dashboard::command::switchConfig);
    EXPECT_EQ(heard[0].userInfo, (QVariantMap{{"config", "w.yml"}}));
}

TEST_F(MainWindowTest, SwitchesAskWithTheTextsOfTheirStateAndToggleAtOnce) {
    MainWindow& window = makeWindow();
    QToolButton* proxy = button(window, SidebarItem::overview, "systemProxyButton");
    QToolButton* enhanced = button(window, SidebarItem::overview, "enhancedModeButton");
    EXPECT_EQ(colorOf(proxy), secondaryColor());

    // With the answer set to no, both switches must ask and then leave everything as it was.
    // Enhanced mode asks with a destructive button, the system proxy with an ordinary one.
    answer = false;
    proxy->click();
    enhanced->click();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].title, i18n::localized("overview.systemProxy.enable.title"));
    EXPECT_EQ(asked[0].confirmText, i18n::localized("overview.systemProxy.enable"));
    EXPECT_EQ(asked[0].confirmRole, QMessageBox::AcceptRole);
    EXPECT_EQ(asked[1].title, i18n::localized("overview.enhancedMode.enable.title"));
    EXPECT_EQ(asked[1].confirmRole, QMessageBox::DestructiveRole);
    EXPECT_FALSE(mirror->systemProxyEnabled());

    answer = true;
    proxy->click();
    // Checked before the bus is settled: the state and the tint change with the click itself and
    // don't wait for a reply.
    EXPECT_TRUE(mirror->systemProxyEnabled());
    EXPECT_EQ(colorOf(proxy), accentColor());
    settleBus();
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].name, bus::dashboard::command::toggleSystemProxy);
    EXPECT_EQ(heard[0].userInfo, (QVariantMap{{"enabled", true}}));

    // The same button now asks the opposite question, because its texts are chosen from the state
    // at the time of the click. The answer is still yes, so the proxy goes off again.
    proxy->click();
    EXPECT_EQ(asked.last().title, i18n::localized("overview.systemProxy.disable.title"));
    EXPECT_FALSE(mirror->systemProxyEnabled());
}

TEST_F(MainWindowTest, ModePickerSendsOnlyAChange) {
    MainWindow& window = makeWindow();
    window.show();
    auto* picker = window.toolbarBlock(SidebarItem::overview)->findChild<SegmentedPicker*>("modePicker");
    EXPECT_EQ(picker->current(), "rule");
    // Choosing the mode already shown must not cost a request; the empty patch list proves it, and
    // only the following choice is sent.
    picker->choose("rule");
    EXPECT_TRUE(core.patches.isEmpty());
    picker->choose("global");
    EXPECT_EQ(core.patches, QStringList{"global"});
    EXPECT_EQ(mirror->proxyMode(), ProxyMode::global);
}

TEST_F(MainWindowTest, AModeChosenWhileAChangeIsPendingIsDroppedAndNeverShown) {
    MainWindow& window = makeWindow();
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->isConnected(); }, 5000));
    auto* picker = window.toolbarBlock(SidebarItem::overview)->findChild<SegmentedPicker*>("modePicker");
    // The core takes the request but holds back its reply, which keeps the change pending for as
    // long as the test needs.
    core.holdPatches = true;
    picker->choose("direct");
    EXPECT_EQ(picker->current(), "direct");
    EXPECT_TRUE(mirror->isUpdatingMode());
    // A second choice during the wait is dropped, not queued: the picker stays on direct, and no
    // request for global goes out now or after the release.
    picker->choose("global");
    EXPECT_EQ(picker->current(), "direct");
    EXPECT_EQ(core.patches, QStringList{"direct"});
    core.releasePatches();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mirror->isUpdatingMode(); }, 5000));
    EXPECT_EQ(picker->current(), "direct");
    EXPECT_EQ(core.mode, "direct");

    // Refused: the picker goes back to what the core runs, not to the dropped choice.
    core.holdPatches = true;
    core.refusePatch = true;
    // The same overlap, but now the first change fails. The refused rule still counts as a
    // request, so the list ends as direct and rule, while global never appears.
    picker->choose("rule");
    picker->choose("global");
    core.releasePatches();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mirror->isUpdatingMode(); }, 5000));
    EXPECT_EQ(picker->current(), "direct");
    EXPECT_EQ(core.patches, (QStringList{"direct", "rule"}));
}

TEST_F(MainWindowTest, TheModeIsReadAgainWhenTheCoreIsReachedAgainOrTheTrayAppChangesIt) {
    MainWindow& window = makeWindow();
    auto* picker = window.toolbarBlock(SidebarItem::overview)->findChild<SegmentedPicker*>("modePicker");
    // Set on the core directly, past the picker, so the picker can reach global only by reading
    // the mode from the core.
    core.mode = "global";
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->current() == "global"; }, 5000));

    // Lost and back on its profile's mode.
    core.kill();
    core.mode = "rule";
    core.start();
    // The connection state is built on the test's clock, so time for the retry has to be stepped
    // forward by hand.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->isConnected(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker->current() == "rule"; }, 5000));

    // An announced restart.
    core.mode = "direct";
    // The core process is not restarted here; only the two notifications are sent. They alone must
    // cause the mode to be read again.
    trayBus->post(bus::dashboard::core::willStop);
    trayBus->post(bus::dashboard::core::didStart);
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker->current() == "direct"; }, 5000));

    // Changed from the tray menu while the core kept running.
    core.mode = "global";
    trayBus->post(bus::dashboard::event::proxyModeDidChange);
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker->current() == "global"; }, 5000));
    EXPECT_EQ(mirror->proxyMode(), ProxyMode::global);
    // Following the core must never turn into a request of its own. If updating the picker counted
    // as a choice, each mode read would be sent straight back.
    EXPECT_TRUE(core.patches.isEmpty());
}

// The panel's left edge is the button's right edge minus the panel's width, and its top is the
// button's bottom. For the middle case that gives 728 - 324 = 404 and 40 + 28 = 68.
TEST(PopupPlacement, UnderItsButtonRightAlignedAndAlwaysWholeOnTheScreen) {
    const QRect screen(0, 0, 1440, 900);
    const QSize panel(324, 260);
    struct Case {
        const char* what;
        // The button's rectangle and the panel's expected top left corner, both in screen
        // coordinates.
        QRect button;
        QPoint expected;
    };
    const Case cases[] = {
        // The settings button near the right end of a full-width window: right edges line up.
        {"at the screen's right edge", QRect(1400, 40, 28, 28), QPoint(1428 - 324, 68)},
        {"in the middle", QRect(700, 40, 28, 28), QPoint(728 - 324, 68)},
        // Too far left for a right-aligned panel: moved right onto the screen.
        {"at the left edge", QRect(10, 40, 28, 28), QPoint(0, 68)},
        // No room below: above the button.
        {"near the bottom", QRect(700, 800, 28, 28), QPoint(728 - 324, 800 - 260)},
    };
    for (const Case& c : cases) {
        // At the left edge, 38 - 324 = -286 is moved up to 0. Near the bottom, 828 + 260 = 1088
        // would pass the screen's 900, so the panel ends at the button's top instead and starts at
        // 540.
        const QPoint at = popupPosition(c.button, panel, screen);
        EXPECT_EQ(at, c.expected) << c.what;
        EXPECT_TRUE(screen.contains(QRect(at, panel))) << c.what;
    }
    // Wider than the screen: its left edge on the screen's.
    EXPECT_EQ(popupPosition(QRect(700, 40, 28, 28), QSize(2000, 100), screen).x(), 0);
}

TEST_F(MainWindowTest, ShowingConnectsOnceAndClosingLetsGo) {
    MainWindow& window = makeWindow();
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->isConnected(); }, 5000));
    // Each connection attempt asks the core for its version, so the number of these calls shows
    // whether a new attempt was made. The count is taken once connected, as the baseline for the
    // checks below.
    const qsizetype checks = core.versionCalls.size();
    // Showing again while connected starts no second connection.
    window.hide();
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(core.versionCalls.size(), checks);
    window.close();
    QApplication::processEvents();
    EXPECT_EQ(core.versionCalls.size(), checks);
    window.show();
    // New calls after reopening show that closing, unlike hiding, had given up the connection. The
    // test waits for more calls than before, not for an exact number.
    EXPECT_TRUE(QTest::qWaitFor([&] { return core.versionCalls.size() > checks; }, 5000));
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheApplication) {
    // The rest of the test depends on this application-wide setting; without it closing the window
    // would leave the event loop running.
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    MainWindow& window = makeWindow();
    window.present();
    // A zero timer fires only once the event loop runs, so the window closes inside exec. Closing
    // it beforehand would happen before there is a loop to end.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    // A window that stayed open would end the loop with 1 here instead. Scoped to the test: left
    // pending, it would end the event loops of whichever test runs ten seconds later.
    QTimer failSafe;
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    failSafe.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
}

// The same start as in the other tests, but against a separate fake core process reached over its
// socket, so the real client code is exercised too.
TEST_F(MainWindowTest, WithFakecoreShowingConnectsAndReadsTheMode) {
    // Declared before the process so that it is destroyed after it; the process works in this
    // directory until it ends.
    test::TempDir coreDir;
    fakecore::FakeCoreProcess fake(coreDir.path());
    fake.start({});
    ApiClientFactory factory(fake.socketPath());
    // Replaces the fixture's connection state before the window is built, so that the window is
    // made with the one that talks to the fake process.
    state = std::make_unique<DashboardState>(factory, *events, *dashboardBus, clock);
    MainWindow& window = makeWindow();
    window.show();
    const bool readMode = QTest::qWaitFor(
        [&] {
            // The mode is part of the core's configs, so a GET of that target in the request log
            // is the proof that it was read.
            for (const QJsonObject& request : fake.requests())
                if (request.value("method").toString() == "GET" &&
                    request.value("target").toString() == "/configs")
                    return true;
            return false;
        },
        10000);
    EXPECT_TRUE(readMode);
    EXPECT_TRUE(QTest::qWaitFor([&] { return state->isConnected(); }, 10000));
    window.close();
    // The window and the state are fixture members and would outlive the factory and the process,
    // which are local to this test. They are let go here, the window first and then the state,
    // while everything beneath them still exists.
    ownedWindow.reset();
    state.reset();
}

} // namespace
