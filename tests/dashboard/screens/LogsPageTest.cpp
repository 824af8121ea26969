// The log store, the logs table's filter and bottom pin, and the page against fakecore's stream.
#include "dashboard/screens/logs/LogsPage.h"
#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/shell/tables/ColumnHeader.h"
#include "tests/dashboard/screens/ScreensTestKit.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace std::chrono_literals;
using tarnwick::fakecore::FakeCoreOptions;
using tarnwick::fakecore::FakeCoreProcess;
using test::waitUntil;

namespace {

// The static counter is shared by every test in the process, so ids never repeat, not even between
// stores. The date is the moment of the call, so tests that compare dates or pictures set their
// own.
ClashLog entry(const QString& message, ClashLogLevel level = ClashLogLevel::info) {
    static int next = 0;
    return ClashLog{QStringLiteral("id-%1").arg(++next), QDateTime::currentDateTime(), level, message};
}

// Reads the rows in the model's own order, newest first, so expected lists have to be written in
// the reverse of the order of appending.
QStringList messages(const LogsTableModel& model) {
    QStringList out;
    for (const StoredLog& e : model.shownLogs())
        out.append(e.log.message);
    return out;
}

} // namespace

// The store is filled to exactly its limit, then given one more entry. Messages are numbers, so
// the survivors can be read off: after "5000" arrives, "0" is gone and the rows run from "5000"
// down to "1".
TEST(LogStore, KeepsTheNewestFiveThousandNewestFirstAndDropsRowsAtTheBottom) {
    LogStorage storage;
    LogsTableModel model(storage);
    QList<ClashLog> batch;
    for (int i = 0; i < 5000; ++i)
        batch.append(entry(QString::number(i)));
    storage.append(batch);
    ASSERT_EQ(model.rowCount(), 5000);
    // The spies are attached after the first fill, so they count only what the single extra entry
    // causes.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    storage.append({entry("5000")});
    EXPECT_EQ(storage.size(), 5000);
    EXPECT_EQ(model.rowCount(), 5000);
    EXPECT_EQ(model.shownLogs().first().log.message, "5000");
    EXPECT_EQ(model.shownLogs().last().log.message, "1") << "exactly the oldest went";
    ASSERT_EQ(removals.count(), 1);
    // Argument 1 of rowsRemoved is the first removed row. 4999 is the last row of a full table, so
    // the oldest row goes before the new one is put in; had the insertion come first, the oldest
    // would have been row 5000.
    EXPECT_EQ(removals.first().at(1).toInt(), 4999);
    // With neither a reset nor a dataChanged, a view can keep its selection and scroll state and
    // only has to handle one removal and the insertion.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changes.count(), 0);

    // One batch larger than the store keeps its newest entries.
    batch.clear();
    for (int i = 0; i < 6000; ++i)
        batch.append(entry(QStringLiteral("b%1").arg(i)));
    storage.append(batch);
    EXPECT_EQ(model.rowCount(), 5000);
    EXPECT_EQ(model.shownLogs().first().log.message, "b5999");
    // Of b0 to b5999 the first 1000 have no room, so b1000 is the oldest left. The entries stored
    // before this batch are gone too.
    EXPECT_EQ(model.shownLogs().last().log.message, "b1000");
}

// The expected value is QString::toLower itself, so the stored copy must agree with Qt for any
// text. The samples sit on the edges: @ and [ border A to Z in ASCII, ` and { border a to z, and
// others mix ASCII with letters beyond it. The null character is added as a QChar because a C
// string would end there.
TEST(LogStore, KeepsEachMessageLowerCasedAsQtLowerCasesIt) {
    const QStringList texts = {"[TCP] 127.0.0.1:4000 --> API.Example.COM:443 match DomainSuffix(example.com)",
                               "already lower, digits 0123 and @[`{ marks",
                               "AZ az @[ `{",
                               "",
                               QStringLiteral("Ünïcödé ÄÖÜ İstanbul ΣΟΦΊΑ ǅ"),
                               QStringLiteral("ASCII then non-ASCII: Straße GROSS"),
                               QString(QChar(0)) + "NUL"};
    LogStorage storage;
    QList<ClashLog> batch;
    for (const QString& text : texts)
        batch.append(entry(text));
    storage.append(batch);
    ASSERT_EQ(storage.size(), texts.size());
    // The store's own list runs oldest first, the opposite of the model's rows, so index i here is
    // the text appended at i.
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(storage.logs()[std::size_t(i)].lowerMessage, texts[i].toLower()) << texts[i].toStdString();
}

// The prefixes are case-sensitive: "[dns] lower" belongs to others, not to dns. The rule category
// takes [TCP] and [UDP] lines as well as [Rule], and an empty message counts as others. The
// search, in contrast, ignores case.
TEST(LogsFilter, CategoriesTestExactPrefixesAndTheSearchAlsoReadsTheLevelTitle) {
    LogStorage storage;
    LogsTableModel model(storage);
    storage.append({entry("[DNS] x"), entry("[dns] lower"), entry("[TCP] y"), entry("[UDP] z"),
                    entry("[Rule] r"), entry(""), entry("plain", ClashLogLevel::warning),
                    entry("Mixed Case", ClashLogLevel::error)});
    struct Case {
        LogFilter category;
        QString search;
        QStringList shown; // newest first
    };
    // The title depends on the current language, so it is looked up instead of written out. The
    // entry "plain" does not contain it in its message and can match only through its level.
    const QString warningTitle = displayName(ClashLogLevel::warning);
    const QList<Case> cases = {
        {LogFilter::dns, "", {"[DNS] x"}},
        {LogFilter::rule, "", {"[Rule] r", "[UDP] z", "[TCP] y"}},
        {LogFilter::others, "", {"Mixed Case", "plain", "", "[dns] lower"}},
        {LogFilter::all, "MIXED", {"Mixed Case"}},
        {LogFilter::all, warningTitle.toUpper(), {"plain"}},
        {LogFilter::rule, "[tcp", {"[TCP] y"}},
        {LogFilter::dns, "tcp", {}},
    };
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // Category and search are set one after the other, so for a moment the new category is
    // combined with the previous case's search. Only the final state is compared.
    for (const Case& c : cases) {
        model.setCategory(c.category);
        model.setSearchText(c.search);
        EXPECT_EQ(messages(model), c.shown)
            << rawValue(c.category).toStdString() << " / " << c.search.toStdString();
    }
    // Changing the filter must not reset the model, since a reset makes a view drop its selection
    // and current row.
    EXPECT_EQ(resets.count(), 0);
    // Newly arriving entries are filtered on the way in.
    model.setCategory(LogFilter::dns);
    // The last case left "tcp" as the search, which would hide both [DNS] entries expected below.
    model.setSearchText({});
    storage.append({entry("[TCP] new"), entry("[DNS] new")});
    EXPECT_EQ(messages(model), (QStringList{"[DNS] new", "[DNS] x"}));
}

// The expected text comes from Qt's own formatting after conversion to local time, so the test
// holds in whatever time zone it runs. The samples cover milliseconds that need padding (89
// becomes 089, 5 becomes 005), both sides of a new year, UTC, an offset of five and a half hours,
// and an invalid date.
TEST(LogsTable, DatesReadAsTheFormatWritesThemInLocalTime) {
    const QList<QDateTime> dates = {
        QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)),
        QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999)),
        QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 0)),
        QDateTime(QDate(1999, 10, 10), QTime(10, 10, 10, 100)),
        QDateTime(QDate(2026, 7, 1), QTime(12, 0, 0, 5), Qt::UTC),
        QDateTime(QDate(2026, 7, 1), QTime(12, 0, 0, 50), Qt::OffsetFromUTC, 5 * 3600 + 1800),
        QDateTime::currentDateTime(),
        QDateTime(),
    };
    for (const QDateTime& date : dates)
        EXPECT_EQ(logDateText(date), date.toLocalTime().toString("MM/dd HH:mm:ss.zzz"))
            << date.toString().toStdString();
    // The loop only shows agreement with Qt for an invalid date; this fixes the result as empty
    // text.
    EXPECT_EQ(logDateText(QDateTime()), "");
}

TEST(LogsTable, LevelTitlesFollowTheLanguage) {
    // The language is shared by the whole process, so it is put back at the end for the tests that
    // follow.
    const QString before = i18n::currentLanguage();
    LogStorage storage;
    LogsTableModel model(storage);
    storage.append({entry("w", ClashLogLevel::warning), entry("e", ClashLogLevel::error)});
    // Going back to the first language catches a title that was remembered from an earlier pass.
    // The error entry was appended last and is therefore row 0.
    for (const QString language : {"zh-Hans", "en", "zh-Hans"}) {
        i18n::setLanguage(language);
        EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(),
                  i18n::localizedIn(language, "logs.level.error"));
        EXPECT_EQ(model.data(model.index(1, 1), Qt::DisplayRole).toString(),
                  i18n::localizedIn(language, "logs.level.warning"));
    }
    // If both languages had the same title, the loop would pass even with a title that never
    // changed.
    EXPECT_NE(i18n::localizedIn("zh-Hans", "logs.level.error"), i18n::localizedIn("en", "logs.level.error"));
    i18n::setLanguage(before);
}

// Rows kept batch by batch (new ones filtered alone, dropped ones cut at the bottom) are the
// rows a fresh filter of the store finds, however many batches went by.
TEST(LogStore, RowsKeptBatchByBatchMatchAFreshFilterOfTheStore) {
    LogStorage storage;
    LogsTableModel model(storage);
    model.setCategory(LogFilter::dns);
    model.setSearchText("b");
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    int next = 0;
    // 300 batches of 97 make 29100 lines, far past the limit, so most batches both add rows and
    // drop old ones. A line matches when its number is divisible by 5 but not by 3, two in every
    // 15; as 97 is no multiple of 15, batches start at different points of that pattern.
    for (int batch = 0; batch < 300; ++batch) {
        QList<ClashLog> lines;
        for (int i = 0; i < 97; ++i, ++next)
            lines.append(entry(QStringLiteral("%1 %2 %3")
                                   .arg(next % 3 ? "[DNS]" : "[TCP]")
                                   .arg(next % 5 ? "a" : "B")
                                   .arg(next)));
        storage.append(lines);
    }
    EXPECT_EQ(storage.size(), LogStorage::kMaxLogs);
    ASSERT_FALSE(inserted.isEmpty());
    EXPECT_EQ(inserted.last().at(1).toInt(), 0) << "new rows go in at the top";
    // This model is created on the full store and filters it in one go, which gives the reference
    // for the rows kept step by step.
    LogsTableModel fresh(storage);
    fresh.setCategory(LogFilter::dns);
    fresh.setSearchText("b");
    EXPECT_EQ(messages(model), messages(fresh));
    // Walks back from the last number to the newest one that passes the filter: 29099 to 29096 are
    // not divisible by 5, and 29095 is, without being divisible by 3.
    int newest = next - 1;
    while (newest % 3 == 0 || newest % 5 != 0)
        --newest;
    ASSERT_FALSE(model.shownLogs().isEmpty());
    EXPECT_EQ(model.shownLogs().first().log.message, QStringLiteral("[DNS] B %1").arg(newest));
}

TEST(LogsTable, CellsShowTheDateLevelAndMessageAsPlainText) {
    LogStorage storage;
    LogsTable table(storage);
    ClashLog log = entry("<i>payload</i>", ClashLogLevel::error);
    log.date = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    storage.append({log});
    LogsTableModel& model = table.tableModel();
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), "03/04 05:06:07.089");
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), displayName(ClashLogLevel::error));
    EXPECT_EQ(model.data(model.index(0, 2), Qt::DisplayRole).toString(), "<i>payload</i>");
    // Qt shows tooltip text that looks like markup as rich text, so the message has to be escaped
    // there, while the cell itself returns it unchanged.
    EXPECT_TRUE(model.data(model.index(0, 2), Qt::ToolTipRole).toString().contains("&lt;i&gt;"));
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(model.flags(model.index(0, 2)) & Qt::ItemIsSelectable);
    // The cast is unchecked and relies on the table having installed a ColumnHeader; it is needed
    // to reach pixels(), which converts the widths used below.
    auto& header = static_cast<ColumnHeader&>(*table.horizontalHeader());
    EXPECT_EQ(header.sectionSize(0), header.pixels(135));
    // The level column keeps its width: a request for 300 leaves it at pixels(65).
    header.resizeSection(1, 300);
    EXPECT_EQ(header.sectionSize(1), header.pixels(65));
}

TEST(LogsTable, StaysPinnedAtTheBottomAndStillInTheMiddle) {
    LogStorage storage;
    LogsTable table(storage);
    table.resize(600, 300);
    table.show();
    // Few rows: every update counts as near the bottom.
    storage.append({entry("a"), entry("b")});
    EXPECT_TRUE(table.isScrolledNearBottom());
    QList<ClashLog> many;
    for (int i = 0; i < 200; ++i)
        many.append(entry(QString::number(i)));
    storage.append(many);
    QCoreApplication::processEvents(); // the view lays out between batches
    QScrollBar* bar = table.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Before this batch the list fitted, so it was at its top and its bottom at once. The top
    // wins, because the newest entries are there.
    EXPECT_EQ(bar->value(), 0) << "a list that fitted keeps the newest entries in view";
    storage.append({entry("newest")});
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);

    // Away from both ends it is the bar's value that is held, not the entry under it: two rows go
    // in above, so the visible entries move down by two.
    bar->setValue(bar->maximum() / 2);
    const int middle = bar->value();
    storage.append({entry("new 1"), entry("new 2")});
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), middle);

    // At the very bottom the view follows the end: the new row raises the maximum and the value
    // has to rise with it.
    bar->setValue(bar->maximum());
    storage.append({entry("new 3")});
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Lines arriving one by one past the height of the table: the newest stay in view at the top; a
// list that only just outgrew the screen is no reason to jump to its oldest end.
TEST(LogsTable, AListGrowingLineByLinePastTheScreenKeepsTheNewestInView) {
    LogStorage storage;
    LogsTable table(storage);
    table.resize(600, 300);
    table.show();
    QScrollBar* bar = table.verticalScrollBar();
    // One line per layout makes the table pass through the moment when it first outgrows its
    // height, which a single large batch would skip.
    for (int i = 0; i < 40; ++i) {
        storage.append({entry(QStringLiteral("line %1").arg(i))});
        QCoreApplication::processEvents();
        ASSERT_EQ(bar->value(), 0) << "after line " << i << ", scrolled to " << bar->value() << " of "
                                   << bar->maximum();
    }
    // Shows that the loop went far enough: the list grew past the near-bottom distance, so the
    // range where it could have been pulled down was crossed.
    EXPECT_GT(bar->maximum(), LogsTable::kNearBottom);
    EXPECT_EQ(table.indexAt(QPoint(5, 5)).row(), 0);
}

// A fixed table (dates, levels, markup-like and over-long messages): every entry is a row of the
// same height (none wraps), and the rows are drawn (the same picture on every run, when asked for).
TEST(LogsTable, DrawsEveryEntryInARowOfOneHeight) {
    LogStorage storage;
    LogsTable table(storage);
    table.resize(900, 400);
    table.show();
    QCoreApplication::processEvents();
    // The picture of the empty table is the baseline; the filled one has to differ from it, which
    // shows that rows are really painted.
    const QImage empty = table.grab().toImage();
    const QList<ClashLogLevel> levels = {ClashLogLevel::debug, ClashLogLevel::info, ClashLogLevel::warning,
                                         ClashLogLevel::error};
    QList<ClashLog> batch;
    for (int i = 0; i < 40; ++i) {
        QString message =
            QStringLiteral("[TCP] 127.0.0.1:%1 --> host-%2.example.com:443 match Match using DIRECT")
                .arg(40000 + i)
                .arg(i);
        if (i % 5 == 1)
            message = QStringLiteral("<b>bold?</b> &amp; <i>%1</i>").arg(i);
        // This check comes second and wins where both apply, as for 31, which becomes a long [DNS]
        // line. The repeated name alone is 300 characters, enough to wrap if wrapping were on.
        if (i % 7 == 3)
            message = QStringLiteral("[DNS] ") + QString(QStringLiteral("very-long-name.")).repeated(20);
        // Ids, dates and levels are derived from i alone, so the picture does not depend on the
        // time of the run. The largest i, 39, gives 39 seconds and 273 milliseconds, still a valid
        // time.
        ClashLog log{QStringLiteral("fixed-%1").arg(i), QDateTime(QDate(2026, 3, 4), QTime(5, 6, i, 7 * i)),
                     levels[i % levels.size()], message};
        batch.append(log);
    }
    storage.append(batch);
    QCoreApplication::processEvents();
    ASSERT_EQ(table.tableModel().shownLogs().size(), 40);
    // Row 0 is entry 39, an ordinary one-line message, so a wrapped long message would show up as
    // a different height.
    for (int row = 0; row < 40; ++row)
        EXPECT_EQ(table.rowHeight(row), table.rowHeight(0)) << row;
    EXPECT_NE(table.grab().toImage(), empty);
    EXPECT_TRUE(test::saveScreenshot(table, "dashboard-logs-table"));
}

namespace {

const QByteArray kProfile = R"(mixed-port: 0
log-level: debug
proxies:
  - {name: "HK 01", type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}
rules:
  - MATCH,DIRECT
)";

// Each test gets its own core process, store and client. Pages are created in the test bodies and
// go away before these members, whose store, clock and client they use.
struct FakeCoreLogs : ::testing::Test {
    void SetUp() override {
        options.configText = kProfile;
        options.environment = {
            {"FAKECORE_CONNECTIONS", "20"}, {"FAKECORE_CHURN", "20"}, {"FAKECORE_TICK_MS", "50"}};
        core = std::make_unique<FakeCoreProcess>(dir.filePath("core"));
        core->start(options);
        client = std::make_shared<api::ClashAPIClient>(clientSettings(core->socketPath()));
    }

    // The client is passed as a function, so the page can ask for it when it opens a stream and
    // not just at construction. The page is returned hidden; the tests attach their spies first
    // and then show it.
    std::unique_ptr<LogsPage> makePage(const QString& level) {
        auto page = std::make_unique<LogsPage>(LogsPageServices{[this] { return client; }, storage, clock},
                                               level, LogFilter::all);
        page->resize(900, 400);
        return page;
    }

    // Compares the whole request target, so it counts requests for exactly this level, including
    // ones whose stream has since closed.
    int logRequests(const QString& level) const {
        int n = 0;
        for (const QJsonObject& r : core->requests())
            n += r.value("target").toString() == "/logs?level=" + level ? 1 : 0;
        return n;
    }

    // Lines a stream of the test's own reads: proof that the core kept logging.
    void waitForCoreLines(int count) {
        LogStream witness = streamLogs(*client, ClashLogLevel::info);
        // Each line may take up to 15 seconds. A failed ASSERT leaves only this helper, and the
        // calling test goes on.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(test::runTask(witness.next(), 15s));
    }

    // Members are destroyed in reverse order, so the client and the core go before the directory
    // the core was given.
    test::TempDir dir;
    async::SystemClock clock;
    LogStorage storage;
    FakeCoreOptions options;
    std::unique_ptr<FakeCoreProcess> core;
    std::shared_ptr<api::ClashAPIClient> client;
};

} // namespace

TEST_F(FakeCoreLogs, TheLevelGoesToTheCoreAndEntriesArriveNewestFirst) {
    auto page = makePage("debug");
    // Attached before the page is shown, because showing it is what opens the stream.
    QSignalSpy batches(page.get(), &LogsPage::batchStored);
    page->show();
    ASSERT_TRUE(batches.wait(15000));
    EXPECT_EQ(logRequests("debug"), 1);
    // Waits for several entries so that the order check below has pairs to compare.
    ASSERT_TRUE(waitUntil([&] { return storage.size() >= 5; }));
    const QList<StoredLog>& shown = page->table().tableModel().shownLogs();
    for (int i = 1; i < shown.size(); ++i)
        EXPECT_GT(shown[i - 1].sequence, shown[i].sequence);
    EXPECT_TRUE(test::saveScreenshot(*page, "dashboard-logs"));
}

TEST_F(FakeCoreLogs, ALevelChangeEmptiesTheTableAndNothingOfTheOldStreamArrivesAfter) {
    auto page = makePage("info");
    QSignalSpy batches(page.get(), &LogsPage::batchStored);
    page->show();
    ASSERT_TRUE(batches.wait(15000));
    ASSERT_GT(page->table().tableModel().rowCount(), 0);

    page->setLevel("error");
    // Checked before events are processed again, so the table must be emptied within setLevel
    // itself.
    EXPECT_EQ(page->table().tableModel().rowCount(), 0) << "at once";
    ASSERT_TRUE(waitUntil([&] { return logRequests("error") == 1; }));
    // An empty store would prove little if the core had simply been quiet. Ten lines read on a
    // separate info stream show that there was something a leftover info stream could have
    // delivered.
    waitForCoreLines(10);
    QCoreApplication::processEvents();
    EXPECT_EQ(storage.size(), 0) << "the core logs nothing at error level here";
    EXPECT_EQ(page->openStreams(), 1);
}

TEST_F(FakeCoreLogs, TwoQuickChangesLeaveOneStreamOpen) {
    auto page = makePage("info");
    page->show();
    // Both changes happen without the event loop running in between, so the info and debug streams
    // may still be starting or closing when the warning level is set.
    page->setLevel("debug");
    page->setLevel("warning");
    ASSERT_TRUE(waitUntil([&] { return logRequests("warning") == 1; }));
    // The request for the last level can reach the core before the earlier streams have finished
    // closing, so the count is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return page->openStreams() == 1; }));
    waitForCoreLines(5);
    QCoreApplication::processEvents();
    // The core warns now and then; nothing of the info or debug streams may be there.
    for (const StoredLog& e : storage.logs())
        EXPECT_EQ(e.log.level, ClashLogLevel::warning) << e.log.message.toStdString();
    EXPECT_EQ(page->openStreams(), 1);
    // Hidden: no stream at all.
    page->hide();
    ASSERT_TRUE(waitUntil([&] { return page->openStreams() == 0; }));
}

TEST_F(FakeCoreLogs, WithoutAClientNoStreamStartsUntilTheLevelChangesOrThePageIsShownAgain) {
    std::shared_ptr<api::ClashAPIClient> none;
    // The function captures the pointer by reference: it returns null until the client is assigned
    // below, and the real client from then on.
    LogsPage page(LogsPageServices{[&none] { return none; }, storage, clock}, "info", LogFilter::all);
    storage.append({entry("kept")});
    page.show();
    EXPECT_EQ(page.openStreams(), 0);
    // A client becoming available does not open a stream by itself; the page asks again when it is
    // next shown.
    none = client;
    QCoreApplication::processEvents();
    EXPECT_EQ(page.openStreams(), 0);
    EXPECT_EQ(page.table().tableModel().rowCount(), 1);
    page.hide();
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.openStreams() == 1; }));
    // Entries of earlier visits stay; new ones come on top.
    QSignalSpy batches(&page, &LogsPage::batchStored);
    ASSERT_TRUE(batches.wait(15000));
    EXPECT_EQ(page.table().tableModel().shownLogs().last().log.message, "kept");
}

TEST_F(FakeCoreLogs, AReconnectionReopensOnlyAStreamThatEndedAndMarksWhere) {
    auto page = makePage("info");
    QSignalSpy batches(page.get(), &LogsPage::batchStored);
    page->show();
    ASSERT_TRUE(batches.wait(15000));
    const QString restarted = i18n::localized(QStringLiteral("logs.core_restarted"));
    // Searches the store again on each call and returns null if there is no mark, so no pointer
    // into the store is held while new entries arrive.
    const auto marker = [&]() -> const StoredLog* {
        for (const StoredLog& e : storage.logs())
            if (e.log.message == restarted)
                return &e;
        return nullptr;
    };
    // A reconnection while the stream still reads changes nothing.
    page->coreReconnected();
    EXPECT_EQ(marker(), nullptr);
    EXPECT_EQ(logRequests("info"), 1);

    QSignalSpy ended(page.get(), &LogsPage::streamEnded);
    core->stop();
    // The end of the stream has to be noticed first, since a reconnection reported while the page
    // still counts it as open does nothing.
    ASSERT_TRUE(ended.wait(15000));
    EXPECT_EQ(page->openStreams(), 0);
    core->start(options);
    page->coreReconnected();
    // The mark is stored within coreReconnected itself, before any line of the new stream, which
    // is why later lines have higher sequence numbers.
    ASSERT_NE(marker(), nullptr);
    EXPECT_EQ(marker()->log.level, ClashLogLevel::info);
    // The back of the store is its newest entry, so this waits until the restarted core has
    // delivered at least one line after the mark.
    ASSERT_TRUE(waitUntil([&] { return storage.logs().back().sequence > marker()->sequence; }));
    EXPECT_EQ(page->openStreams(), 1);
    // Shown newest first, the new core's lines above the mark.
    EXPECT_NE(page->table().tableModel().shownLogs().first().log.message, restarted);
}
