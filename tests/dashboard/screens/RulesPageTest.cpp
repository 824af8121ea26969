// The rules page against fakecore's rules and a reader with fixed counts.
#include "dashboard/screens/rules/RulesPage.h"
#include "common/i18n/Localization.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/shell/BuiltinProxyHelper.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/cells/TableCellDelegate.h"
#include "dashboard/shell/tables/ColumnHeader.h"
#include "dashboard/shell/window/ModalQuestion.h"
#include "dashboard/traffic/TrafficStatsReader.h"
#include "tests/dashboard/screens/ScreensTestKit.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using tarnwick::fakecore::FakeCoreOptions;
using tarnwick::fakecore::FakeCoreProcess;
using test::waitUntil;

namespace {

// Rule counts from a table; counts the resets.
class FixtureReader final : public traffic::TrafficStatsReader {
public:
    // Handed out by fetchRuleStats while the reader is open. Clearing does not touch it, so a page
    // that read the counts again after a reset would get the same numbers back.
    traffic::RuleStats stats;
    // What clearRuleStats returns. A test sets it to false before asking for the reset to play a
    // failing store.
    bool clearSucceeds = true;
    int clearCalls = 0;

    // Just raises the flag that fetchRuleStats looks at. The tests never call it themselves, so a
    // count showing up in the table also proves that the page opened the reader before fetching.
    void openDatabase() override { open_ = true; }
    bool isOpen() const override { return open_; }
    void closeDatabase() override { open_ = false; }
    QCoro::Task<void> refresh(traffic::TrafficCategory) override { co_return; }
    const QList<traffic::TrafficItem>& items() const override { return items_; }
    bool isLoading() const override { return false; }
    std::optional<QString> errorMessage() const override { return std::nullopt; }
    QCoro::Task<traffic::TrafficSummary> fetchTrafficSummary(traffic::TimeWindow) override { co_return {}; }
    QCoro::Task<QList<traffic::TopNode>> fetchTopNodes(traffic::TimeWindow, traffic::TrafficCategory,
                                                       int) override {
        co_return {};
    }
    QCoro::Task<std::int64_t> fetchTotalTraffic(traffic::TimeWindow) override { co_return 0; }
    QCoro::Task<QList<traffic::DailyTraffic>> fetchDailyTraffic(int) override { co_return {}; }
    QCoro::Task<std::int64_t> fetchDailyAverage(int) override { co_return 0; }
    // The window is noted before the open flag is looked at, so lastWindow records a fetch even
    // from a closed reader, which gets an empty table instead of `stats`.
    QCoro::Task<traffic::RuleStats> fetchRuleStats(traffic::TimeWindow window) override {
        lastWindow = window;
        co_return open_ ? stats : traffic::RuleStats();
    }
    // Counts the call and reports the chosen outcome, but leaves `stats` as it is. A usage cell
    // that turns empty after a reset was therefore emptied by the page, not by a fresh read.
    QCoro::Task<bool> clearRuleStats() override {
        ++clearCalls;
        co_return clearSucceeds;
    }
    QCoro::Task<QList<traffic::ProxyLocationRecord>> fetchProxyLocations(traffic::TimeWindow) override {
        co_return {};
    }
    QCoro::Task<QList<traffic::ProxyLocationRecord>> fetchAllProxyLocations() override { co_return {}; }

    // Empty until the first fetchRuleStats call, which lets a test tell "the counts were never
    // asked for" from "asked for with some window".
    std::optional<traffic::TimeWindow> lastWindow;

private:
    bool open_ = false;
    QList<traffic::TrafficItem> items_;
};

// Three rules, one for each kind of usage cell: a REJECT rule, whose usage does not apply, a rule
// with a large count, and a MATCH rule with neither payload nor count.
const QByteArray kProfile = R"(mixed-port: 0
proxies:
  - {name: "HK 01", type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}
proxy-groups:
  - {name: Proxy, type: select, proxies: ["HK 01", DIRECT]}
rules:
  - DOMAIN-KEYWORD,ads,REJECT
  - DOMAIN-SUFFIX,example.com,Proxy
  - MATCH,DIRECT
)";

struct RulesAgainstFakeCore : ::testing::Test {
    void SetUp() override {
        // The expected "1,234,567" needs English digit grouping, so the default locale is pinned
        // here and TearDown puts the system's back for the tests that follow.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        FakeCoreOptions options;
        options.configText = kProfile;
        core = std::make_unique<FakeCoreProcess>(dir.filePath("core"));
        core->start(options);
        client = std::make_shared<api::ClashAPIClient>(clientSettings(core->socketPath()));
        // Keys join the rule's type and payload with "::". The ads rule has a count of 5 on
        // purpose, under a lower-case key: its cell must still say that usage does not apply,
        // because its proxy is REJECT.
        reader.stats = {{"DomainSuffix::example.com", 1234567}, {"domainkeyword::ads", 5}};
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Builds a page on the fixture's members and returns it once its first load has ended. The
    // page's callbacks hold `this`, and the page works on the fixture's reader and settings, so it
    // must not outlive the fixture; the tests keep it in a local for that reason.
    std::unique_ptr<RulesPage> loadedPage() {
        auto page = std::make_unique<RulesPage>(RulesPageServices{[this] { return client; }, reader, settings,
                                                                  [this](const ModalQuestion& q) {
                                                                      // Each question's title is kept, so a test can check
                                                                      // that the user was asked as well as what followed
                                                                      // from the answer.
                                                                      questions.append(q.title);
                                                                      return answer;
                                                                  }});
        page->resize(700, 200);
        QSignalSpy loading(page.get(), &RulesPage::loadingChanged);
        // A page counts as loading from its construction, before it is shown. Without this, the
        // wait below could succeed at once on a page that had not begun to load.
        EXPECT_TRUE(page->isLoading());
        page->show();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }

    // Reads the cells through the model's own row count, so the list holds just the rows that pass
    // the current search, in the order shown.
    QStringList column(RulesPage& page, RulesColumn c) {
        RulesTableModel& model = page.table().tableModel();
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out.append(model.data(model.index(r, static_cast<int>(c)), Qt::DisplayRole).toString());
        return out;
    }

    // Declared first because `settings` takes its path from it while being initialised. Being
    // first also makes it the last to go, after the core whose files lie inside it.
    test::TempDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    FixtureReader reader;
    std::unique_ptr<FakeCoreProcess> core;
    std::shared_ptr<api::ClashAPIClient> client;
    // The reply to the page's next question, read when the question is asked, so a test may change
    // it between two resets on the same page. It starts as a refusal.
    bool answer = false;
    QStringList questions;
};

} // namespace

TEST_F(RulesAgainstFakeCore, RulesShowWithTheirKeysCounts) {
    auto page = loadedPage();
    // The counts shown are those of all time, not of a recent window.
    EXPECT_EQ(reader.lastWindow, traffic::TimeWindow::total);
    EXPECT_EQ(column(*page, RulesColumn::index), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(column(*page, RulesColumn::type), (QStringList{"DOMAIN-KEYWORD", "DOMAIN-SUFFIX", "MATCH"}));
    EXPECT_EQ(column(*page, RulesColumn::payload), (QStringList{"ads", "example.com", "-"}));
    const QString notApplicable = i18n::localized("dashboard.rules.usage.notApplicable");
    // The three outcomes side by side: REJECT gives the "not applicable" text in spite of its
    // count of 5, example.com gives its grouped count, and MATCH, which has no count, gives an
    // empty cell.
    EXPECT_EQ(column(*page, RulesColumn::usage), (QStringList{notApplicable, "1,234,567", ""}));
    // Row 1 alone is compared with a literal, since built-in proxies such as DIRECT are shown
    // under a display name instead of the core's word.
    EXPECT_EQ(column(*page, RulesColumn::proxy)[1], "Proxy");
    EXPECT_TRUE(test::saveScreenshot(*page, "dashboard-rules"));

    // The search looks at the type as the core spells it, DomainSuffix, and ignores case. The
    // hyphenated form on screen is not searched, so "domain-suffix" below finds nothing while
    // "SUFFIX" finds the rule.
    page->setSearchText("domainsuffix");
    EXPECT_EQ(column(*page, RulesColumn::payload), QStringList{"example.com"});
    EXPECT_EQ(column(*page, RulesColumn::index), QStringList{"1"}) << "the rule's own position";
    page->setSearchText("domain-suffix");
    EXPECT_TRUE(column(*page, RulesColumn::payload).isEmpty());
    page->setSearchText("SUFFIX");
    EXPECT_EQ(column(*page, RulesColumn::payload), QStringList{"example.com"});
    page->setSearchText("direct");
    EXPECT_EQ(column(*page, RulesColumn::type), QStringList{"MATCH"}) << "the proxy is searched too";
}

TEST_F(RulesAgainstFakeCore, TheResetAsksFirstAndClearsOnlyWhenConfirmed) {
    auto page = loadedPage();
    answer = false;
    // Refused: the question is asked once, the reader is not called and the count stays on screen.
    page->requestResetUsage();
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(reader.clearCalls, 0);
    EXPECT_EQ(column(*page, RulesColumn::usage)[1], "1,234,567");

    answer = true;
    // The spy is set up before the request, so the signal is caught however early the reset
    // finishes.
    QSignalSpy finished(page.get(), &RulesPage::resetFinished);
    page->requestResetUsage();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(reader.clearCalls, 1);
    // The reader would still hand out 1234567 here, so the empty cell comes from the page dropping
    // its counts after a successful clear.
    EXPECT_EQ(column(*page, RulesColumn::usage)[1], "");
    // "Not applicable" follows from the rule's proxy and not from the counts, so dropping the
    // counts leaves it in place.
    EXPECT_EQ(column(*page, RulesColumn::usage)[0], i18n::localized("dashboard.rules.usage.notApplicable"));
}

TEST_F(RulesAgainstFakeCore, AFailedResetLeavesTheCounts) {
    auto page = loadedPage();
    answer = true;
    reader.clearSucceeds = false;
    // resetFinished is sent for a failed reset too, with false as its argument. The test can thus
    // wait for the end of the attempt in the same way as for a success.
    QSignalSpy finished(page.get(), &RulesPage::resetFinished);
    QList<ActionFailure> failures;
    QObject::connect(page.get(), &RulesPage::actionFailed,
                     [&failures](const ActionFailure& failure) { failures.append(failure); });
    page->requestResetUsage();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.first().first().toBool());
    // The counts may go only after the reader has confirmed the clear; here it reported false, so
    // the old number must still be there.
    EXPECT_EQ(column(*page, RulesColumn::usage)[1], "1,234,567");
    // The user is told, once, what failed.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().actionKey, kResetRuleUsageAction);
    EXPECT_EQ(failures.first().reason, i18n::localized("dashboard.rules.resetFailed"));
}

TEST(RulesPageAlone, WithoutAClientItStaysLoadingAndAFailedLoadEndsIt) {
    test::TempDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    FixtureReader reader;
    int asked = 0;
    std::shared_ptr<api::ClashAPIClient> client;
    // The client is captured by reference: the page first gets a null pointer, and the client
    // assigned further down is seen without building a new page. The question callback always says
    // yes, so nothing but the page itself can hold the reset back.
    RulesPage page(RulesPageServices{[&client] { return client; }, reader, settings,
                                     [&asked](const ModalQuestion&) { return ++asked > 0; }});
    page.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.isLoading());
    // With a yes waiting, a count of zero questions shows that the request is dropped before the
    // user is asked.
    page.requestResetUsage();
    EXPECT_EQ(asked, 0) << "no reset while loading";

    // A core that is not there: the load ends, nothing is read.
    client = std::make_shared<api::ClashAPIClient>(clientSettings(dir.filePath("absent.sock")));
    // Showing the page again starts another load, which now finds a client whose socket does not
    // exist.
    page.hide();
    page.show();
    ASSERT_TRUE(waitUntil([&] { return !page.isLoading(); }));
    EXPECT_EQ(page.table().tableModel().rowCount(), 0);
    // The counts are not fetched once the rules have failed to load, so the reader has still seen
    // no window.
    EXPECT_FALSE(reader.lastWindow);
}

TEST(RulesTableCells, TypesKeysPayloadsAndUsage) {
    // Known types map to their written form by exact spelling. Anything else is merely put in
    // upper case, so "NewThing" becomes "NEWTHING" and the lower-case "domainsuffix" gets no
    // hyphen.
    EXPECT_EQ(ruleTypeDisplayName("SubRules"), "SUB-RULE");
    EXPECT_EQ(ruleTypeDisplayName("SrcIPCIDR"), "SRC-IP-CIDR");
    EXPECT_EQ(ruleTypeDisplayName("NewThing"), "NEWTHING");
    EXPECT_EQ(ruleTypeDisplayName("domainsuffix"), "DOMAINSUFFIX");
    // The key keeps the core's spelling of the type, not the displayed one. A rule without a
    // payload is keyed by its type alone, with no "::" behind it.
    EXPECT_EQ(ruleStatsKey({"DomainKeyword", QString("ads"), QString("P"), {}}), "DomainKeyword::ads");
    EXPECT_EQ(ruleStatsKey({"Match", QString(""), QString("P"), {}}), "Match");
    EXPECT_EQ(ruleStatsKey({"Match", std::nullopt, QString("P"), {}}), "Match");

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    RulesTableModel model(nullptr, nullptr);
    // Rows 0 and 1 differ in the case of their type: the dash replaces the payload "x" of "MATCH",
    // while "match" keeps its payload. Rows 2 and 3 share type and payload but not the proxy, so
    // both map to the key GeoIP::CN.
    model.setRules({{"match", QString("keep"), QString("DIRECT"), {}},
                    {"MATCH", QString("x"), QString("REJECT-DROP"), {}},
                    {"GeoIP", QString("CN"), QString("<b>G</b>"), {}},
                    {"GeoIP", QString("CN"), QString("Other"), {}}});
    model.setRuleStats({{"GeoIP::CN", 42}, {"match::keep", 0}});
    auto text = [&](int row, RulesColumn c) {
        return model.data(model.index(row, static_cast<int>(c)), Qt::DisplayRole).toString();
    };
    EXPECT_EQ(text(0, RulesColumn::payload), "keep");
    EXPECT_EQ(text(0, RulesColumn::usage), "") << "a count of 0 shows nothing";
    EXPECT_EQ(text(1, RulesColumn::payload), "-");
    EXPECT_EQ(text(1, RulesColumn::usage), i18n::localized("dashboard.rules.usage.notApplicable"));
    EXPECT_EQ(text(2, RulesColumn::usage), "42");
    EXPECT_EQ(text(3, RulesColumn::usage), "42") << "the same key, the same count";
    EXPECT_EQ(text(0, RulesColumn::proxy), builtin::displayName(builtin::ProxyType::direct));
    // The proxy's name reaches the cell as the core sent it, with its markup characters intact.
    EXPECT_EQ(text(2, RulesColumn::proxy), "<b>G</b>");
    // The search text is not trimmed. If it were, a single space would mean no search and all four
    // rows would stay.
    model.setFilterText(" ");
    EXPECT_EQ(model.rowCount(), 0) << "a space matches only texts with a space";
    QLocale::setDefault(QLocale::system());
}

TEST(RulesTableCells, TheNumberIsTheRulesOwnPositionWhateverTheSearch) {
    RulesTableModel model(nullptr, nullptr);
    model.setRules({{"DomainSuffix", QString("a.com"), QString("DIRECT"), {}},
                    {"DomainSuffix", QString("b.com"), QString("Proxy"), {}},
                    {"DomainKeyword", QString("ads"), QString("REJECT"), {}},
                    {"GeoIP", QString("CN"), QString("Proxy"), {}},
                    {"Match", std::nullopt, QString("Proxy"), {}}});
    struct Case {
        const char* search;
        QStringList numbers;
    };
    // The numbers are positions in the unfiltered list. "proxy" leaves three rows, at 0, 1 and 2
    // in the view, yet they read 1, 3 and 4. One model serves all the cases, so each search must
    // fully replace the one before.
    const Case cases[] = {
        {"", {"0", "1", "2", "3", "4"}},
        {"proxy", {"1", "3", "4"}},
        {"ads", {"2"}},
        {"nothing matches", {}},
    };
    for (const Case& c : cases) {
        model.setFilterText(c.search);
        QStringList numbers;
        for (int r = 0; r < model.rowCount(); ++r)
            numbers.append(model.data(model.index(r, int(RulesColumn::index)), Qt::DisplayRole).toString());
        EXPECT_EQ(numbers, c.numbers) << c.search;
    }
}

TEST(RulesTableHeader, EveryColumnCanBeHiddenAndTheLayoutIsKept) {
    test::TempDir dir;
    const QString file = dir.filePath("prefs.ini");
    {
        // The first table and its settings end with this block, so the second table can know of
        // the hidden columns only from what was stored.
        QSettings settings(file, QSettings::IniFormat);
        RulesTable table(settings, nullptr, nullptr);
        const QList<QAction*> items = table.columnHeader().columnMenu()->actions();
        ASSERT_EQ(items.size(), kRulesColumnCount);
        EXPECT_EQ(items[0]->text(), "#");
        EXPECT_EQ(items[4]->text(), "Usage");
        // Each item toggles its own column, and all columns start out shown, so one trigger apiece
        // hides them all. The header allows even the last one to go.
        for (QAction* item : items)
            item->trigger();
        EXPECT_TRUE(table.columnHeader().allColumnsHidden());
        settings.sync();
    }
    QSettings settings(file, QSettings::IniFormat);
    RulesTable table(settings, nullptr, nullptr);
    EXPECT_TRUE(table.columnHeader().allColumnsHidden());
    for (QAction* item : table.columnHeader().columnMenu()->actions())
        EXPECT_FALSE(item->isChecked());
    // A column brought back from a stored layout with everything hidden must get a usable width,
    // here 200 passed through the header's pixels().
    table.columnHeader().toggleColumn(static_cast<int>(RulesColumn::payload));
    EXPECT_EQ(table.horizontalHeader()->sectionSize(static_cast<int>(RulesColumn::payload)),
              table.columnHeader().pixels(200));
}

TEST(RulesTableHeader, ValueColumnsHoldTheirWidestUsualValuesAndTheRestGoesToTheText) {
    test::TempDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    RulesTable table(settings, nullptr, nullptr);
    table.tableModel().setRules({{"DomainKeyword", QString("a-long-keyword-payload"), QString("Proxy"), {}}});
    table.tableModel().setRuleStats({{"DomainKeyword::a-long-keyword-payload", 1234567}});
    const QHeaderView& header = *table.horizontalHeader();
    const int payload = static_cast<int>(RulesColumn::payload);
    // The table's width in the default 1100 and the 1600 pixel windows.
    for (const int width : {880, 1380}) {
        table.resize(width, 300);
        table.show();
        QCoreApplication::processEvents();
        for (int section = 0; section < kRulesColumnCount; ++section) {
            const auto column = static_cast<RulesColumn>(section);
            for (const QString& value : usualValues(column))
                EXPECT_TRUE(TableCellDelegate::showsWhole(value, header.sectionSize(section)))
                    << width << " " << value.toStdString();
            const QString shown = table.tableModel().index(0, section).data().toString();
            // A column without usual values may cut its text, so only the others are held to
            // showing this rule's own cell whole, for example the count 1,234,567.
            if (!usualValues(column).isEmpty()) {
                EXPECT_TRUE(TableCellDelegate::showsWhole(shown, header.sectionSize(section))) << width;
            }
        }
        // No blank band: the columns fill the table, the payload taking what the values leave.
        int shownWidth = 0;
        for (int section = 0; section < kRulesColumnCount; ++section)
            shownWidth += header.sectionSize(section);
        EXPECT_EQ(shownWidth, table.viewport()->width()) << width;
        EXPECT_GE(header.sectionSize(payload), table.columnHeader().pixels(150)) << width;
    }
    // The loops above pass without checking anything if usualValues gives empty lists; this makes
    // sure that at least the type column was really measured.
    EXPECT_TRUE(usualValues(RulesColumn::type).contains(QStringLiteral("DOMAIN-KEYWORD")));
}

TEST(RulesPageLoadFailure, ShowsTheErrorWithNoRulesAndRetryLoadsAgain) {
    test::TempDir dir;
    const QString socketPath = dir.filePath("core.sock");
    test::CoreStandIn server(socketPath);
    ASSERT_TRUE(server.listen());
    // Both addresses fail, since a load of the page asks for the rules and for their providers.
    server.route("GET", "/rules", test::errorJson(500, "core busy"));
    server.route("GET", "/providers/rules", test::errorJson(500, "core busy"));
    auto client = std::make_shared<api::ClashAPIClient>(clientSettings(socketPath));
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    FixtureReader reader;
    RulesPage page(RulesPageServices{[client] { return client; }, reader, settings,
                                     [](const ModalQuestion&) { return false; }});
    page.resize(700, 300);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return !page.isLoading(); }));
    ErrorStateView* error = page.shownErrorState();
    // Ends the test when there is no error view, because the lines below go through the pointer.
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->message().contains("500")) << error->message().toStdString();
    EXPECT_TRUE(error->retryButton()->isVisible());
    EXPECT_FALSE(page.table().isVisible());

    // The good answers are put in place before the click, as the retry sends its requests straight
    // away.
    server.route("GET", "/rules",
                 test::okJson(R"({"rules":[{"type":"Match","payload":"","proxy":"DIRECT"}]})"));
    server.route("GET", "/providers/rules", test::okJson(R"({"providers":{}})"));
    QTest::mouseClick(error->retryButton(), Qt::LeftButton);
    // Waits for the row instead of the end of loading: isLoading() was already false before the
    // click, so it could not tell the second load from the first.
    ASSERT_TRUE(waitUntil([&] { return page.table().tableModel().rowCount() == 1; }));
    EXPECT_EQ(page.shownErrorState(), nullptr);
    EXPECT_TRUE(page.table().isVisible());

    // Rules shown stay through a failed load, with no error state over them.
    server.route("GET", "/rules", test::errorJson(500, "core busy"));
    page.hide();
    page.show();
    // The third request is this load's, after the failed one and the retry. Waiting for it first
    // keeps the check from passing before the new load has begun.
    ASSERT_TRUE(waitUntil([&] { return server.count("GET", "/rules") == 3 && !page.isLoading(); }));
    EXPECT_EQ(page.shownErrorState(), nullptr);
    EXPECT_EQ(page.table().tableModel().rowCount(), 1);
}
