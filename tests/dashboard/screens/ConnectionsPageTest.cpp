// The connections page over a scripted "/connections" server and a manual clock: speeds, the
// filter, sorting, the chain icons and the kept column layout.
#include "dashboard/screens/connections/ConnectionsPage.h"
#include "common/async/Clock.h"
#include "common/images/ImageLoader.h"
#include "common/json/JsonDecodeError.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/api/Transport.h"
#include "dashboard/shell/ProxyIconCache.h"
#include "dashboard/shell/cells/TableCellDelegate.h"
#include "dashboard/shell/tables/ColumnHeader.h"
#include "dashboard/shell/tables/GroupIcons.h"
#include "tests/dashboard/screens/ScreensTestKit.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace std::chrono_literals;
using test::waitUntil;

namespace {

QByteArray answer(qint64 c1Download) {
    return test::okJson(QStringLiteral(R"({"downloadTotal":0,"uploadTotal":0,"connections":[
        {"id":"c1","download":%1,"upload":10,"chains":["HK","Proxy"],"rule":"Match","start":"2026-01-01T00:00:00Z",
         "metadata":{"host":"a.example","destinationPort":"443","type":"HTTPS","network":"tcp"}}]})")
                            .arg(c1Download)
                            .toUtf8());
}

struct ScriptedPage : ::testing::Test {
    ScriptedPage()
        : server(dir.filePath("core.sock"))
        , settings(dir.filePath("prefs.ini"), QSettings::IniFormat) {
        EXPECT_TRUE(server.listen());
        client = std::make_shared<api::ClashAPIClient>(clientSettings(dir.filePath("core.sock")));
    }

    std::unique_ptr<ConnectionsPage> makePage() {
        auto page = std::make_unique<ConnectionsPage>(ConnectionsPageServices{
            [this] { return client; }, [this](qint64 n) { published.append(n); }, clock, settings});
        page->resize(1000, 300);
        return page;
    }

    QString cell(ConnectionsPage& page, ConnectionColumn column, int row = 0) {
        ConnectionsTableModel& model = page.table().tableModel();
        return model.data(model.index(row, static_cast<int>(column)), Qt::DisplayRole).toString();
    }

    int polls() const { return server.count("GET", "/connections"); }

    test::TempDir dir;
    test::CoreStandIn server;
    QSettings settings;
    async::ManualClock clock;
    std::shared_ptr<api::ClashAPIClient> client;
    QList<qint64> published;
};

} // namespace

TEST_F(ScriptedPage, SpeedsAreTheGrowthPerSecondSinceTheLastGoodAnswer) {
    server.route("GET", "/connections", answer(1000));
    auto page = makePage();
    QSignalSpy updates(page.get(), &ConnectionsPage::rowsUpdated);
    page->show();
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(cell(*page, ConnectionColumn::dlSpeed), "0 B/s");
    EXPECT_EQ(published, QList<qint64>{1});

    server.route("GET", "/connections", answer(4000));
    clock.advance(1s);
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(cell(*page, ConnectionColumn::dlSpeed), "2.9 KB/s");
    EXPECT_EQ(cell(*page, ConnectionColumn::dl), "3.9 KB");

    // A counter that went down.
    server.route("GET", "/connections", answer(2000));
    clock.advance(1s);
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(cell(*page, ConnectionColumn::dlSpeed), "0 B/s");

    // Failed polls in between: the growth over all three seconds, per second.
    server.route("GET", "/connections", test::errorJson(500, "down"));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return polls() == 4 && clock.sleeperCount() == 1; }));
    EXPECT_EQ(cell(*page, ConnectionColumn::dlSpeed), "0 B/s") << "the last good rows stay";
    // And one the decoder refuses.
    server.route("GET", "/connections", test::okJson(R"({"connections":[{"id":"c1","download":"9"}]})"));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return polls() == 5 && clock.sleeperCount() == 1; }));
    EXPECT_EQ(cell(*page, ConnectionColumn::dl), "2.0 KB") << "the last good rows stay";
    server.route("GET", "/connections", answer(5000));
    clock.advance(1s);
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(cell(*page, ConnectionColumn::dlSpeed), "1000 B/s");
    EXPECT_EQ(published, QList<qint64>{1}) << "the count did not change";
}

TEST_F(ScriptedPage, AnAnswerWithoutConnectionsEmptiesTheTableAndTheCount) {
    server.route("GET", "/connections", answer(1000));
    auto page = makePage();
    QSignalSpy updates(page.get(), &ConnectionsPage::rowsUpdated);
    page->show();
    ASSERT_TRUE(updates.wait(10000));
    server.route("GET", "/connections", test::okJson(R"({"connections":null})"));
    clock.advance(1s);
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(page->table().tableModel().rowCount(), 0);
    EXPECT_EQ(published, (QList<qint64>{1, 0}));
    // Back again: a fresh start at 0 B/s.
    server.route("GET", "/connections", answer(9000));
    clock.advance(1s);
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(cell(*page, ConnectionColumn::dlSpeed), "0 B/s");
}

// Every answer applied hands on its count and totals, read as the state's own count reads them.
TEST_F(ScriptedPage, EachAnswerAppliedHandsOnItsCountAndTotals) {
    server.route(
        "GET", "/connections",
        test::okJson(R"({"downloadTotal":70,"uploadTotal":5,"connections":[{"id":"a"},{"id":"b"}]})"));
    QList<api::ConnectionStats> stats;
    ConnectionsPage page(
        ConnectionsPageServices{[this] { return client; },
                                {},
                                clock,
                                settings,
                                nullptr,
                                nullptr,
                                [&stats](const api::ConnectionStats& s) { stats.append(s); }});
    QSignalSpy updates(&page, &ConnectionsPage::rowsUpdated);
    page.show();
    ASSERT_TRUE(updates.wait(10000));
    ASSERT_EQ(stats.size(), 1);
    EXPECT_EQ(stats.first(), (api::ConnectionStats{2, 70, 5}));
    server.route("GET", "/connections", test::okJson(R"({"connections":null,"downloadTotal":80})"));
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(updates.wait(10000));
    ASSERT_EQ(stats.size(), 2);
    EXPECT_EQ(stats.last(), (api::ConnectionStats{0, 80, 0}));
}

TEST_F(ScriptedPage, HidingThePageStopsItsLoopAndDropsALateAnswer) {
    server.route("GET", "/connections", answer(1000));
    auto page = makePage();
    QSignalSpy updates(page.get(), &ConnectionsPage::rowsUpdated);
    QSignalSpy polling(page.get(), &ConnectionsPage::pollingChanged);
    page->show();
    // Hidden while its first poll waits for the core.
    page->hide();
    EXPECT_FALSE(page->isPolling());
    ASSERT_EQ(polling.count(), 2) << "the state counts by itself again";
    EXPECT_TRUE(polling.at(0).at(0).toBool());
    EXPECT_FALSE(polling.at(1).at(0).toBool());
    ASSERT_TRUE(waitUntil([&] { return polls() == 1; }));
    clock.advance(5s);
    QCoreApplication::processEvents();
    EXPECT_EQ(polls(), 1);
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_EQ(page->appliedPolls(), 0);
    // A close-all sent while hidden is not served.
    page->closeAllConnections();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.count("DELETE", "/connections"), 0);
}

TEST_F(ScriptedPage, NoClientMeansNoPollButTheLoopGoesOn) {
    std::shared_ptr<api::ClashAPIClient> none;
    ConnectionsPage page(ConnectionsPageServices{[&none] { return none; }, {}, clock, settings});
    page.show();
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    none = client;
    server.route("GET", "/connections", answer(1000));
    QSignalSpy updates(&page, &ConnectionsPage::rowsUpdated);
    clock.advance(1s);
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(page.table().tableModel().rowCount(), 1);
}

namespace {

ConnectionRow row(const QString& id, const QString& host, const QString& type, const QString& network,
                  qint64 downloadSpeed = 0, const QString& sniff = {}) {
    api::ConnectionInfo info{id};
    info.metadata = api::ConnectionMetadata{};
    info.metadata->host = host;
    info.metadata->type = type;
    info.metadata->network = network;
    if (!sniff.isEmpty())
        info.metadata->sniffHost = sniff;
    info.chains = QList<QString>{QStringLiteral("HK"), QStringLiteral("DIRECT")};
    // One start for all: the default sort by time keeps the given order.
    info.start = QStringLiteral("2026-01-01T00:00:00Z");
    return makeConnectionRow(ConnectionObject(info, downloadSpeed, 0));
}

QStringList shownHosts(ConnectionsTableModel& model) {
    QStringList hosts;
    for (const ConnectionRow& r : model.shownRows())
        hosts.append(r.object->host());
    return hosts;
}

} // namespace

TEST_F(ScriptedPage, FilterSearchesTheListedFieldsOnly) {
    ConnectionsTable table(settings, nullptr, nullptr);
    table.setRows({row("1", "api.example", "HTTPS", "tcp", 0, "secret.sniffed"),
                   row("2", "dns.example", "DNS", "udp")});
    struct Case {
        QString search;
        QStringList hosts;
    };
    const QList<Case> cases = {
        {"", {"api.example", "dns.example"}},
        {"TCP", {"api.example"}},       // "HTTPS | tcp"
        {"Https | T", {"api.example"}}, // across the type's two parts
        {"sniffed", {}},                // the sniffed host is not searched
        {"0 B", {}},                    // nor the totals and speeds
        {"DIRECT", {"api.example", "dns.example"}},
    };
    for (const Case& c : cases) {
        table.setFilterText(c.search);
        QStringList hosts = shownHosts(table.tableModel());
        hosts.sort();
        EXPECT_EQ(hosts, c.hosts) << c.search.toStdString();
    }
}

// The key is made in one pass for letters without a lower case; any other text must come out
// exactly as QString::toLower makes it of the joined fields.
TEST(ConnectionSearchKey, IsTheLowerCasedFieldsOneALine) {
    const QList<QStringList> cases = {
        {"API.Example:443", "Curl", "HK \u2192 Proxy", "DOMAIN-SUFFIX :: Example.COM"},
        {"a.example", "-", "\U0001F1ED\U0001F1F0 HK \u2192 Proxy", "Match"}, // flags, arrow
        {"\u00C4rger.example", "\u0130stanbul", "\u03A3igma", "Match"},      // lower cases in Unicode
        {"x", "\U00010400", "ok", "\u00DF"},                // a case outside the BMP; sharp s
        {"x", QString(QChar(0xD800)) + "y", "ok", "Match"}, // a lone surrogate
    };
    for (const QStringList& c : cases) {
        api::ConnectionInfo info{QStringLiteral("id")};
        info.metadata = api::ConnectionMetadata{};
        info.metadata->host = c[0];
        info.metadata->process = c[1];
        info.metadata->type = QStringLiteral("HTTPS");
        info.metadata->network = QStringLiteral("TCP");
        info.metadata->sourceIP = QStringLiteral("10.0.0.1");
        info.chains = c[2].split(QStringLiteral(" \u2192 "));
        std::reverse(info.chains->begin(), info.chains->end());
        info.rule = c[3];
        const ConnectionObject object(info, 0, 0);
        const QString expected =
            QStringList{object.host(),   object.process(),       object.chain(), object.rule(),
                        object.source(), object.destinationIP(), object.type()}
                .join(u'\n')
                .toLower();
        EXPECT_EQ(makeConnectionRow(object).searchKey, expected) << c.join(",").toStdString();
    }
}

// Every column, both ways, with many ties: the order of compareRows, ties in the core's order.
TEST(ConnectionSort, EveryColumnSortsAsItsComparisonWithTiesKeptInOrder) {
    QList<ConnectionRow> rows;
    for (int i = 0; i < 60; ++i) {
        api::ConnectionInfo info{QStringLiteral("id%1").arg(i)};
        info.download = (i * 7) % 5;
        info.upload = (i * 3) % 4;
        info.metadata = api::ConnectionMetadata{};
        info.metadata->host = QStringList{"b", "A", "a", "B"}[i % 4];
        info.metadata->process = QStringLiteral("p%1").arg(i % 3);
        info.start = QStringLiteral("2026-01-01T00:00:0%1Z").arg(i % 6);
        rows.append(makeConnectionRow(ConnectionObject(info, i % 3, (i * 5) % 7)));
    }
    for (int section = 0; section < kConnectionColumnCount; ++section) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            const auto column = static_cast<ConnectionColumn>(section);
            QList<ConnectionRow> expected = rows;
            std::stable_sort(expected.begin(), expected.end(),
                             [&](const ConnectionRow& a, const ConnectionRow& b) {
                                 const int c = compareRows(*a.object, *b.object, column);
                                 return order == Qt::DescendingOrder ? c > 0 : c < 0;
                             });
            ConnectionsView view;
            view.sortColumn = column;
            view.sortOrder = order;
            QStringList got, want;
            for (const ConnectionRow& r : visibleRows(rows, view))
                got.append(r.id());
            for (const ConnectionRow& r : expected)
                want.append(r.id());
            EXPECT_EQ(got, want) << rawValue(column).toStdString() << " " << int(order);
        }
    }
}

TEST_F(ScriptedPage, HeaderClicksSortByEachColumnsFirstDirectionAndSelectionFollowsTheRow) {
    ConnectionsTable table(settings, nullptr, nullptr);
    table.resize(1200, 300);
    table.show();
    table.setRows({row("a", "beta", "HTTP", "tcp", 10), row("b", "Alpha", "HTTP", "tcp", 30),
                   row("c", "alpha", "HTTP", "tcp", 20), row("d", "Zulu", "HTTP", "tcp", 5)});
    table.selectId("c");

    QHeaderView* header = table.horizontalHeader();
    auto click = [&](ConnectionColumn column) {
        const int section = static_cast<int>(column);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
    };
    click(ConnectionColumn::dlSpeed);
    EXPECT_EQ(shownHosts(table.tableModel()), (QStringList{"Alpha", "alpha", "beta", "Zulu"}));
    EXPECT_EQ(table.selectedId(), "c");
    click(ConnectionColumn::dlSpeed);
    EXPECT_EQ(shownHosts(table.tableModel()), (QStringList{"Zulu", "beta", "alpha", "Alpha"}));
    EXPECT_EQ(table.selectedId(), "c");

    // Literal comparison: upper-case initials first.
    click(ConnectionColumn::host);
    EXPECT_EQ(shownHosts(table.tableModel()), (QStringList{"Alpha", "Zulu", "alpha", "beta"}));

    // An update that moves the selected row keeps it selected; one without it selects nothing.
    table.setRows({row("c", "aaa", "HTTP", "tcp"), row("a", "beta", "HTTP", "tcp")});
    EXPECT_EQ(table.selectedId(), "c");
    table.setRows({row("a", "beta", "HTTP", "tcp")});
    EXPECT_EQ(table.selectedId(), std::nullopt);
}

TEST_F(ScriptedPage, UnchangedRowsAreNotRedrawnAndNothingIsReset) {
    ConnectionsTable table(settings, nullptr, nullptr);
    ConnectionsTableModel& model = table.tableModel();
    table.setRows({row("a", "a", "HTTP", "tcp", 1), row("b", "b", "HTTP", "tcp", 2)});
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    table.setRows(
        {row("a", "a", "HTTP", "tcp", 1), row("b", "b", "HTTP", "tcp", 7), row("c", "c", "HTTP", "tcp")});
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    const QModelIndex changed = changes.first().first().toModelIndex();
    EXPECT_EQ(model.shownRows()[changed.row()].id(), "b");
    EXPECT_EQ(inserts.count(), 1);
    EXPECT_EQ(removals.count(), 0);
}

// The rows an update replaced are handed over whole (the page frees them on its worker), once.
TEST_F(ScriptedPage, AnUpdateHandsOverTheRowsItReplaced) {
    ConnectionsTable table(settings, nullptr, nullptr);
    ConnectionsTableModel& model = table.tableModel();
    table.setRows({row("a", "a", "HTTP", "tcp", 1), row("b", "b", "HTTP", "tcp", 2)});
    const std::weak_ptr<const ConnectionObject> old = model.allRows().first().object;
    model.takeReplacedRows();
    table.setRows({row("a", "a", "HTTP", "tcp", 3)});
    QList<ConnectionRow> replaced = model.takeReplacedRows();
    ASSERT_EQ(replaced.size(), 2);
    EXPECT_EQ(replaced.first().object, old.lock());
    EXPECT_TRUE(model.takeReplacedRows().isEmpty());
    // Nothing else holds them: they go with the list handed over.
    replaced.clear();
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(model.shownRows().first().object->downloadSpeed(), 3);
}

TEST_F(ScriptedPage, HiddenSniffHostSurvivesANewPageAndItsMenuStaysUnchecked) {
    const int sniff = static_cast<int>(ConnectionColumn::sniffHost);
    {
        auto page = makePage();
        page->table().columnHeader().toggleColumn(sniff);
        settings.sync();
    }
    QSettings again(dir.filePath("prefs.ini"), QSettings::IniFormat);
    ConnectionsPage page(
        ConnectionsPageServices{[] { return std::shared_ptr<api::ClashAPIClient>(); }, {}, clock, again});
    EXPECT_TRUE(page.table().horizontalHeader()->isSectionHidden(sniff));
    const QList<QAction*> items = page.table().columnHeader().columnMenu()->actions();
    ASSERT_EQ(items.size(), kConnectionColumnCount);
    EXPECT_FALSE(items[sniff]->isChecked());
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_EQ(items[sniff]->text(), title(ConnectionColumn::sniffHost));
    // At first the newest connections on top.
    EXPECT_EQ(page.table().horizontalHeader()->sortIndicatorSection(),
              static_cast<int>(ConnectionColumn::time));
}

TEST_F(ScriptedPage, ChainIconsAskTheIconCacheOncePerGroupAndNeverForBuiltins) {
    ImageLoader loader{[](log::Level, const QString&, const QString&) {}};
    ProxyIconCache cache(loader);
    ConnectionsTable table(settings, nullptr, &cache);
    auto withChain = [](const QString& id, QList<QString> chains) {
        api::ConnectionInfo info{id};
        info.chains = std::move(chains);
        return makeConnectionRow(ConnectionObject(info, 0, 0));
    };
    table.setRows({withChain("1", {"DIRECT"}), withChain("2", {"HK", "Proxy"}),
                   withChain("3", {"JP", "Proxy"}), withChain("4", {"REJECT"})});
    ConnectionsTableModel& model = table.tableModel();
    const int chain = static_cast<int>(ConnectionColumn::chain);
    for (int round = 0; round < 3; ++round) {
        for (int r = 0; r < model.rowCount(); ++r)
            EXPECT_FALSE(model.data(model.index(r, chain), Qt::DecorationRole).value<QIcon>().isNull());
    }
    EXPECT_EQ(table.groupIcons().lookupCount(), 1) << "only \"Proxy\" is a group";
    // The chain reads first group first, built-in names in the user's language.
    EXPECT_EQ(firstHop(QStringLiteral(" Proxy \t \u2192 HK")), "Proxy");
}

TEST_F(ScriptedPage, CellsAndTooltipsShowMarkupAsPlainText) {
    ConnectionsTable table(settings, nullptr, nullptr);
    table.setRows({row("1", "<b>bold</b>", "HTTP", "tcp")});
    ConnectionsTableModel& model = table.tableModel();
    const QModelIndex host = model.index(0, static_cast<int>(ConnectionColumn::host));
    EXPECT_EQ(model.data(host, Qt::DisplayRole).toString(), "<b>bold</b>");
    const QString tip = model.data(host, Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("&lt;b&gt;bold&lt;/b&gt;")) << tip.toStdString();
}

namespace {

struct Polled {
    QString id;
    qint64 download;
    QString host;
    QString start;
};

QByteArray bodyOf(const QList<Polled>& connections) {
    QByteArray body = R"({"downloadTotal":0,"uploadTotal":0,"connections":[)";
    for (qsizetype i = 0; i < connections.size(); ++i) {
        const Polled& c = connections[i];
        if (i > 0)
            body += ',';
        body += QStringLiteral(R"({"id":"%1","download":%2,"upload":0,"chains":["HK","Proxy"],"start":"%3",)"
                               R"("metadata":{"host":"%4"}})")
                    .arg(c.id)
                    .arg(c.download)
                    .arg(c.start, c.host)
                    .toUtf8();
    }
    return body + "]}";
}

PollOutcome pollOf(ConnectionRowKeeper& keeper, const QByteArray& body, const QDateTime& now,
                   bool forgetCounters = false) {
    PollInput input;
    input.now = now;
    // The page's clock reads as `now`.
    input.answeredAt = std::chrono::system_clock::time_point(std::chrono::seconds(now.toSecsSinceEpoch()));
    input.forgetCounters = forgetCounters;
    return keeper.poll(body, input);
}

PollOutcome pollOf(ConnectionRowKeeper& keeper, const QList<Polled>& connections, const QDateTime& now) {
    return pollOf(keeper, bodyOf(connections), now);
}

const ConnectionRow& rowOf(const PollOutcome& outcome, const QString& id) {
    return *std::find_if(outcome.rows.cbegin(), outcome.rows.cend(),
                         [&id](const ConnectionRow& r) { return r.id() == id; });
}

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);
const QString kOld = QStringLiteral("2026-01-01T00:00:00Z");

} // namespace

// A connection that did not change keeps its row; one whose counters moved keeps its texts and
// search key with new figures; any other change, or a new connection, gets a new row, and only
// those are decoded.
TEST(ConnectionPolls, RowsAreKeptBetweenAnswersAsFarAsNothingShownChanged) {
    const QString recent = QStringLiteral("2026-03-01T11:59:30Z"); // its age reads in seconds
    ConnectionRowKeeper keeper;
    const PollOutcome first = pollOf(keeper,
                                     {{"idle", 100, "a.example", kOld},
                                      {"busy", 100, "b.example", kOld},
                                      {"moved", 100, "c.example", kOld},
                                      {"young", 100, "d.example", recent},
                                      {"gone", 1, "e.example", kOld}},
                                     kNow);
    EXPECT_EQ(first.built, 5);
    const PollOutcome second = pollOf(keeper,
                                      {{"idle", 100, "a.example", kOld},
                                       {"busy", 2148, "b.example", kOld},
                                       {"moved", 100, "c2.example", kOld},
                                       {"young", 100, "d.example", recent},
                                       {"new", 5, "f.example", kOld}},
                                      kNow.addSecs(1));

    EXPECT_EQ(rowOf(second, "idle").object, rowOf(first, "idle").object);

    const ConnectionRow& busy = rowOf(second, "busy");
    EXPECT_NE(busy.object, rowOf(first, "busy").object);
    EXPECT_EQ(busy.object->downloadSpeed(), 2048);
    EXPECT_EQ(busy.object->downloadSpeedString(), "2.0 KB/s");
    EXPECT_EQ(busy.object->downloadString(), "2.1 KB");
    EXPECT_EQ(busy.object->host(), "b.example");
    EXPECT_EQ(busy.searchKey.constData(), rowOf(first, "busy").searchKey.constData()) << "the key is shared";

    const ConnectionRow& moved = rowOf(second, "moved");
    EXPECT_EQ(moved.object->host(), "c2.example");
    EXPECT_TRUE(moved.searchKey.contains("c2.example"));

    // Same counters, but a second older: only its time's text is new.
    const ConnectionRow& young = rowOf(second, "young");
    EXPECT_NE(young.object, rowOf(first, "young").object);
    EXPECT_NE(young.object->startString(), rowOf(first, "young").object->startString());
    EXPECT_EQ(young.object->downloadSpeed(), 0);

    EXPECT_EQ(rowOf(second, "new").object->downloadSpeed(), 0)
        << "started long before the last answer that left it out: no count to start from";
    EXPECT_EQ(second.keptRows, 1);
    EXPECT_EQ(second.refigured, 2);
    EXPECT_EQ(second.built, 2) << "only the changed and the new connection are decoded";
    EXPECT_EQ(keeper.keptCount(), 5u) << "the connection gone is let go";

    // A speed that falls back to nothing is redrawn, then the row is kept again.
    const PollOutcome third = pollOf(keeper, {{"busy", 2148, "b.example", kOld}}, kNow.addSecs(2));
    EXPECT_EQ(rowOf(third, "busy").object->downloadSpeedString(), "0 B/s");
    const PollOutcome fourth = pollOf(keeper, {{"busy", 2148, "b.example", kOld}}, kNow.addSecs(3));
    EXPECT_EQ(rowOf(fourth, "busy").object, rowOf(third, "busy").object);
    EXPECT_EQ(keeper.keptCount(), 1u);
}

// Which counters an answer's speeds count from, after answers that were refused, listed nothing,
// left a connection out or came after the rows were emptied, and with an id listed twice.
TEST(ConnectionPolls, SpeedsCountFromThePreviousGoodAnswerOnly) {
    const QByteArray withA = bodyOf({{"a", 1000, "a.example", kOld}});
    const QByteArray noList = R"({"connections":null})";
    const QByteArray noA = bodyOf({{"b", 1000, "b.example", kOld}});
    struct Step {
        QByteArray body;
        bool forget = false;
        bool refused = false;
    };
    struct Case {
        const char* name;
        QList<Step> between;        // after an answer with "a" at 1000 B, before one with "a" at 3000 B
        qint64 speed;               // of "a" in that answer
        bool emptiedBefore = false; // the rows were emptied just before that answer
    };
    const QList<Case> cases = {
        {"one second later", {}, 2000},
        {"a refused reply in between", {{"{\"connections\":[{\"id\":1}]}", false, true}}, 1000},
        {"a reply that is no JSON", {{"{\"connections\":[", false, true}}, 1000},
        {"an answer without a list", {{noList}}, 0},
        {"an answer without the connection", {{noA}}, 0},
        {"the rows emptied", {}, 0, true},
        {"the rows emptied, then an answer", {{withA, true}}, 2000},
        {"an id listed twice, the later counts",
         {{R"({"connections":[{"id":"a","download":1,"upload":0},{"id":"a","download":2500,"upload":0}]})"}},
         500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRowKeeper keeper;
        QDateTime now = kNow;
        pollOf(keeper, withA, now);
        for (const Step& step : c.between) {
            now = now.addSecs(1);
            if (step.refused) {
                EXPECT_THROW(pollOf(keeper, step.body, now, step.forget), json::JsonDecodeError);
                continue;
            }
            pollOf(keeper, step.body, now, step.forget);
        }
        now = now.addSecs(1);
        const PollOutcome last =
            pollOf(keeper, bodyOf({{"a", 3000, "a.example", kOld}}), now, c.emptiedBefore);
        ASSERT_EQ(last.rows.size(), 1);
        EXPECT_EQ(last.rows[0].object->downloadSpeed(), c.speed);
        EXPECT_EQ(last.rows[0].object->download(), 3000);
        EXPECT_EQ(last.rows[0].object->host(), "a.example");
    }
}

// A connection that opened since the previous answer moved all its bytes since then; in the first
// answer, or the first after the rows were emptied, nothing has a count to start from.
TEST(ConnectionPolls, AConnectionOpenedSinceTheLastAnswerCountsFromNothing) {
    const auto startedAt = [](const QDateTime& moment) { return moment.toUTC().toString(Qt::ISODateWithMs); };
    struct Case {
        const char* name;
        qint64 startOffsetMs; // of the new connection, from the previous answer's moment
        bool emptiedBefore;
        qint64 speed;
    };
    const Case cases[] = {
        {"opened after the last answer", 400, false, 4096},
        {"opened just before it, within the clocks' slack", -300, false, 4096},
        {"started well before it", -5000, false, 0},
        {"after the rows were emptied", 400, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRowKeeper keeper;
        const PollOutcome first = pollOf(keeper, {{"old", 100, "a.example", kOld}}, kNow);
        EXPECT_EQ(rowOf(first, "old").object->downloadSpeed(), 0) << "the first answer has nothing before it";
        const PollOutcome second =
            pollOf(keeper,
                   bodyOf({{"old", 1100, "a.example", kOld},
                           {"fresh", 4096, "b.example", startedAt(kNow.addMSecs(c.startOffsetMs))}}),
                   kNow.addSecs(1), c.emptiedBefore);
        EXPECT_EQ(rowOf(second, "fresh").object->downloadSpeed(), c.speed);
        EXPECT_EQ(rowOf(second, "old").object->downloadSpeed(), c.emptiedBefore ? 0 : 1000);
    }
}

// Answers that list nothing or follow emptied rows keep what was read: the connections come back
// with their rows, not decoded again.
TEST(ConnectionPolls, RowsComeBackUndecodedAfterAnEmptyAnswerOrEmptiedRows) {
    ConnectionRowKeeper keeper;
    const QList<Polled> two = {{"a", 10, "a.example", kOld}, {"b", 20, "b.example", kOld}};
    const PollOutcome first = pollOf(keeper, two, kNow);
    const PollOutcome none = pollOf(keeper, QByteArray(R"({"connections":null})"), kNow.addSecs(1));
    EXPECT_TRUE(none.rows.isEmpty());
    const PollOutcome back = pollOf(keeper, two, kNow.addSecs(2));
    EXPECT_EQ(back.built, 0);
    EXPECT_EQ(rowOf(back, "b").object, rowOf(first, "b").object);
    const PollOutcome emptied = pollOf(keeper, bodyOf(two), kNow.addSecs(3), true);
    EXPECT_EQ(emptied.built, 0);
    EXPECT_EQ(rowOf(emptied, "a").object, rowOf(first, "a").object);
}

// Rows added, removed and changed, a few or many runs of them: never a reset, the selected row
// stays selected and, scrolled down, the row at the top stays at the top.
TEST_F(ScriptedPage, UpdatesKeepTheSelectionAndTheScrolledPosition) {
    struct Case {
        const char* name;
        std::function<QList<ConnectionRow>(const QList<ConnectionRow>&)> next;
        bool relayout; // more runs than a view is told of one by one
    };
    auto fresh = [](int n, const QString& prefix) {
        QList<ConnectionRow> rows;
        for (int i = 0; i < n; ++i)
            rows.append(row(prefix + QString::number(i), "new.example", "HTTP", "tcp"));
        return rows;
    };
    const QList<Case> cases = {
        {"a few new rows on top, one gone",
         [&](const QList<ConnectionRow>& rows) {
             QList<ConnectionRow> next = fresh(3, "n");
             next.append(rows.mid(0, 50));
             next.append(rows.mid(51));
             return next;
         },
         false},
        {"churn all over the list",
         [&](const QList<ConnectionRow>& rows) {
             QList<ConnectionRow> next = fresh(40, "m");
             for (int i = 0; i < rows.size(); ++i) {
                 if (i % 9 != 4)
                     next.append(rows[i]);
             }
             return next;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionsTable table(settings, nullptr, nullptr);
        table.resize(1000, 400);
        table.show();
        ConnectionsTableModel& model = table.tableModel();
        QList<ConnectionRow> rows;
        for (int i = 0; i < 1000; ++i)
            rows.append(
                row(QStringLiteral("r%1").arg(i), QStringLiteral("h%1.example").arg(i), "HTTP", "tcp"));
        table.setRows(rows);
        ASSERT_TRUE(waitUntil([&] { return table.verticalScrollBar()->maximum() > 0; }));
        table.selectId("r500");
        table.scrollTo(model.index(model.rowOfId("r500"), 0), QAbstractItemView::PositionAtCenter);
        const int topBefore = table.rowAt(0);
        ASSERT_GT(topBefore, 0);
        const QString topId = model.shownRows()[topBefore].id();
        const int topY = table.rowViewportPosition(topBefore);

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        table.setRows(c.next(rows));
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(layouts.count(), c.relayout ? 1 : 0);
        EXPECT_EQ(table.selectedId(), "r500");
        EXPECT_EQ(table.selectionModel()->selectedRows().size(), 1);
        const int topAfter = table.rowAt(0);
        ASSERT_GE(topAfter, 0);
        EXPECT_EQ(model.shownRows()[topAfter].id(), topId);
        EXPECT_EQ(table.rowViewportPosition(topAfter), topY);
    }
}

TEST_F(ScriptedPage, AtTheTopNewRowsComeIntoView) {
    ConnectionsTable table(settings, nullptr, nullptr);
    table.resize(1000, 400);
    table.show();
    table.setRows({row("a", "a", "HTTP", "tcp"), row("b", "b", "HTTP", "tcp")});
    table.setRows({row("n", "n", "HTTP", "tcp"), row("a", "a", "HTTP", "tcp"), row("b", "b", "HTTP", "tcp")});
    EXPECT_EQ(table.rowAt(0), 0);
    EXPECT_EQ(table.tableModel().shownRows().first().id(), "n");
}

// A list beyond what the dashboard reads empties the table and says so; an answer that fits
// brings the table back.
TEST_F(ScriptedPage, AReplyTooLargeToReadShowsItsErrorOnThePage) {
    server.route("GET", "/connections", answer(1000));
    auto page = makePage();
    QSignalSpy updates(page.get(), &ConnectionsPage::rowsUpdated);
    page->show();
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(page->shownError(), std::nullopt);

    server.route("GET", "/connections",
                 "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(kLargeReplyCap + 1) + "\r\n\r\n{\"connections\":[");
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return page->shownError().has_value(); }));
    EXPECT_TRUE(page->shownError()->contains("64 MB")) << page->shownError()->toStdString();
    EXPECT_EQ(page->table().tableModel().rowCount(), 0);
    EXPECT_FALSE(page->table().isVisible());
    test::saveScreenshot(*page, QStringLiteral("connections-too-large"));

    // Still polling: the list comes back once it fits, its speeds counted afresh.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    server.route("GET", "/connections", answer(9000));
    clock.advance(ConnectionsPage::pollIntervalAfter(1));
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(page->shownError(), std::nullopt);
    EXPECT_TRUE(page->table().isVisible());
    EXPECT_EQ(cell(*page, ConnectionColumn::dlSpeed), "0 B/s");
}

// A poll that fails says so over the table, with the core's reason, and keeps the last good rows;
// without rows it says so too. The next good answer takes the strip away.
TEST_F(ScriptedPage, AFailedPollSaysSoAndKeepsTheLastGoodRows) {
    server.route("GET", "/connections", test::errorJson(500, "Internal Server Error"));
    auto page = makePage();
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->shownFailure().has_value(); }));
    EXPECT_EQ(*page->shownFailure(), "The connections could not be read: Internal Server Error (HTTP 500)");
    EXPECT_EQ(page->shownError(), std::nullopt);

    QSignalSpy updates(page.get(), &ConnectionsPage::rowsUpdated);
    server.route("GET", "/connections", answer(1000));
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(page->shownFailure(), std::nullopt);
    ASSERT_EQ(page->table().tableModel().rowCount(), 1);

    server.route("GET", "/connections", test::errorJson(503, "core busy"));
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return page->shownFailure().has_value(); }));
    EXPECT_EQ(*page->shownFailure(),
              "The connections could not be read: core busy (HTTP 503). The list shows the last answer.");
    EXPECT_EQ(page->table().tableModel().rowCount(), 1);
    EXPECT_TRUE(page->table().isVisible());
    EXPECT_EQ(cell(*page, ConnectionColumn::host), "a.example:443");
    test::saveScreenshot(*page, QStringLiteral("connections-poll-failed"));

    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    server.route("GET", "/connections", answer(2000));
    clock.advance(1s);
    ASSERT_TRUE(updates.wait(10000));
    EXPECT_EQ(page->shownFailure(), std::nullopt);
}

namespace {

// An HTTPS connection from this machine to `host` at `destination`.
api::ConnectionInfo tcpConnection(const QString& id, const QString& host, const QString& destination) {
    api::ConnectionInfo info{id};
    info.metadata = api::ConnectionMetadata{};
    info.metadata->type = QStringLiteral("HTTPS");
    info.metadata->network = QStringLiteral("tcp");
    info.metadata->host = host;
    info.metadata->sourceIP = QStringLiteral("127.0.0.1");
    info.metadata->sourcePort = QStringLiteral("54321");
    info.metadata->destinationIP = destination;
    return info;
}

} // namespace

TEST_F(ScriptedPage, ValueColumnsShowTheirWidestUsualFiguresWholeAtBothWindowSizes) {
    // A busy connection: each figure just under its unit's end, started 59 seconds ago.
    api::ConnectionInfo info =
        tcpConnection(QStringLiteral("busy"), QStringLiteral("a-rather-long-host-name.example.com"),
                      QStringLiteral("203.0.113.200"));
    info.download = (qint64(1) << 30) - (qint64(1) << 20) / 10;
    info.upload = (qint64(1) << 20) - 100;
    const QDateTime now = QDateTime::currentDateTime();
    info.start = now.addSecs(-59).toUTC().toString(Qt::ISODate);
    info.chains = QList<QString>{QStringLiteral("A proxy with a long name"), QStringLiteral("Proxy")};
    auto page = makePage();
    page->table().setRows({makeConnectionRow(ConnectionObject(info, (qint64(1) << 20) - 100, 1023, now))});
    const QHeaderView& header = *page->table().horizontalHeader();
    // The table's width in the default 1100 and the 1600 pixel windows.
    for (const int width : {880, 1380}) {
        page->resize(width, 300);
        page->show();
        QCoreApplication::processEvents();
        for (int section = 0; section < kConnectionColumnCount; ++section) {
            const auto column = static_cast<ConnectionColumn>(section);
            const int size = header.sectionSize(section);
            for (const QString& value : usualValues(column))
                EXPECT_TRUE(TableCellDelegate::showsWhole(value, size))
                    << width << " " << value.toStdString() << " " << size;
            if (!usualValues(column).isEmpty()) {
                const QString shown = cell(*page, column);
                EXPECT_TRUE(TableCellDelegate::showsWhole(shown, size))
                    << width << " " << shown.toStdString();
            }
        }
    }
    EXPECT_EQ(cell(*page, ConnectionColumn::dlSpeed), QStringLiteral("1023.9 KB/s"));
    EXPECT_EQ(cell(*page, ConnectionColumn::dl), QStringLiteral("1023.9 MB"));
    for (const ConnectionColumn column : {ConnectionColumn::dlSpeed, ConnectionColumn::ulSpeed,
                                          ConnectionColumn::dl, ConnectionColumn::ul, ConnectionColumn::time})
        EXPECT_FALSE(usualValues(column).isEmpty()) << rawValue(column).toStdString();
    EXPECT_TRUE(usualValues(ConnectionColumn::host).isEmpty());
}

// In the 1600 pixel window (a page of 1425 beside the sidebar, rows enough to scroll) an ordinary
// connection's addresses read whole; a column of dashes beside them gives way instead.
TEST_F(ScriptedPage, AddressesReadWholeAtTheWideWindowBeforeAColumnOfDashes) {
    api::ConnectionInfo info = tcpConnection(QStringLiteral("plain"), QStringLiteral("www.example.com"),
                                             QStringLiteral("198.51.100.231"));
    info.metadata->process = QStringLiteral("thunderbird");
    info.start = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    info.chains = QList<QString>{QStringLiteral("Proxy")};
    auto page = makePage();
    page->table().setRows(QList<ConnectionRow>(40, makeConnectionRow(ConnectionObject(info, 0, 0))));
    page->resize(1425, 300);
    page->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->table().verticalScrollBar()->isVisible());
    const QHeaderView& header = *page->table().horizontalHeader();
    const auto sizeOf = [&](ConnectionColumn column) { return header.sectionSize(static_cast<int>(column)); };
    EXPECT_EQ(cell(*page, ConnectionColumn::sniffHost), QStringLiteral("-"));
    for (const ConnectionColumn column : {ConnectionColumn::source, ConnectionColumn::destinationIP}) {
        const QString shown = cell(*page, column);
        EXPECT_TRUE(TableCellDelegate::showsWhole(shown, sizeOf(column)))
            << shown.toStdString() << " in " << sizeOf(column);
    }
    EXPECT_EQ(cell(*page, ConnectionColumn::source), QStringLiteral("127.0.0.1:54321"));
    EXPECT_LT(sizeOf(ConnectionColumn::sniffHost), sizeOf(ConnectionColumn::destinationIP));
}

// Long names from a Chinese profile: in the 1600 pixel window (a page of 1425) the name columns
// keep at least the room they start with, as in the 1100 one (a page of 880, which scrolls
// sideways), and a process and a rule type read whole in both. The figures beside them give way
// first, never below their widest usual value.
TEST_F(ScriptedPage, LongNamesKeepTheirColumnsStartingWidthsAtBothWindowSizes) {
    api::ConnectionInfo info = tcpConnection(QStringLiteral("long"),
                                             QStringLiteral("static-content.video-cdn.example-streaming.com"),
                                             QStringLiteral("203.0.113.7"));
    info.metadata->process = QStringLiteral("telegram-desktop");
    info.rule = QStringLiteral("DomainSuffix");
    info.rulePayload = QStringLiteral("video-cdn.example-streaming.com");
    info.chains = QList<QString>{QStringLiteral("\U0001F1ED\U0001F1F0 香港 HK-0000 专线"),
                                 QStringLiteral("\U0001F680 节点选择 Proxy")};
    info.start = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    auto page = makePage();
    page->table().setRows(QList<ConnectionRow>(40, makeConnectionRow(ConnectionObject(info, 2048, 512))));
    const auto* header = static_cast<const ColumnHeader*>(page->table().horizontalHeader());
    const auto sizeOf = [&](ConnectionColumn column) {
        return header->sectionSize(static_cast<int>(column));
    };
    for (const int width : {1425, 880}) {
        SCOPED_TRACE(width);
        page->resize(width, 300);
        page->show();
        QCoreApplication::processEvents();
        for (const ConnectionColumn column : {ConnectionColumn::process, ConnectionColumn::host,
                                              ConnectionColumn::rule, ConnectionColumn::chain}) {
            ASSERT_GT(startingWidth(column), 0) << rawValue(column).toStdString();
            EXPECT_GE(sizeOf(column), header->pixels(startingWidth(column)))
                << rawValue(column).toStdString();
        }
        // The process cell draws its icon before the name.
        EXPECT_TRUE(TableCellDelegate::showsWhole(cell(*page, ConnectionColumn::process),
                                                  sizeOf(ConnectionColumn::process) -
                                                      TableCellDelegate::kIconSize -
                                                      TableCellDelegate::kIconSpacing))
            << sizeOf(ConnectionColumn::process);
        EXPECT_TRUE(
            TableCellDelegate::showsWhole(QStringLiteral("DomainSuffix"), sizeOf(ConnectionColumn::rule)));
        for (int section = 0; section < kConnectionColumnCount; ++section) {
            const auto column = static_cast<ConnectionColumn>(section);
            for (const QString& value : usualValues(column))
                EXPECT_TRUE(TableCellDelegate::showsWhole(value, header->sectionSize(section)))
                    << value.toStdString();
        }
    }
}

// Each answer still too large doubles the wait before the next poll, up to a bound; the first
// answer that fits brings the poll back to once a second.
TEST_F(ScriptedPage, WhileTheListStaysTooLargeThePollsSpreadOut) {
    const QByteArray tooLarge = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                QByteArray::number(kLargeReplyCap + 1) + "\r\n\r\n{\"connections\":[";
    server.route("GET", "/connections", tooLarge);
    auto page = makePage();
    page->show();
    ASSERT_TRUE(waitUntil([&] { return polls() == 1 && clock.sleeperCount() == 1; }));
    ASSERT_TRUE(page->shownError().has_value());

    // The waits after the 1st..6th answer too large: 2, 4, 8, 16, 16, 16 s.
    const std::chrono::milliseconds expected[] = {2s, 4s, 8s, 16s, 16s, 16s};
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(ConnectionsPage::pollIntervalAfter(i + 1), expected[i]);
        // A second short of the wait the poll has not come: the loop still sleeps.
        clock.advance(expected[i] - 1s);
        EXPECT_EQ(clock.sleeperCount(), 1u) << "after answer " << i + 1;
        EXPECT_EQ(polls(), i + 1);
        clock.advance(1s);
        ASSERT_TRUE(waitUntil([&] { return polls() == i + 2 && clock.sleeperCount() == 1; }))
            << "after answer " << i + 1;
    }

    // Back under the limit: the wait is a second again after the next poll.
    server.route("GET", "/connections", answer(1000));
    clock.advance(16s);
    ASSERT_TRUE(waitUntil([&] { return !page->shownError() && clock.sleeperCount() == 1; }));
    EXPECT_EQ(ConnectionsPage::pollIntervalAfter(0), ConnectionsPage::kPollInterval);
    const int before = polls();
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return polls() == before + 1 && clock.sleeperCount() == 1; }));
}

// A long list takes a good part of the second to read: the next poll starts a second after this
// one started, and at once after one that took longer than that.
TEST_F(ScriptedPage, PollsStartOnceASecondHoweverLongEachTakes) {
    server.route("GET", "/connections", answer(1000));
    auto page = makePage();
    // The clock moves while the answers are read, as it does when a reply is large: the first
    // reading takes 0.4 s, the second 1.5 s, the others no time.
    const std::chrono::milliseconds readingTakes[] = {400ms, 1500ms};
    QObject::connect(page.get(), &ConnectionsPage::rowsUpdated, page.get(), [&] {
        if (page->appliedPolls() <= 2)
            clock.advance(readingTakes[page->appliedPolls() - 1]);
    });
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->appliedPolls() == 1 && clock.sleeperCount() == 1; }));

    clock.advance(599ms);
    EXPECT_EQ(clock.sleeperCount(), 1u);
    EXPECT_EQ(polls(), 1);
    // The second poll, which took 1.5 s, is followed by the third without a wait.
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return page->appliedPolls() == 3 && clock.sleeperCount() == 1; }));
    EXPECT_EQ(polls(), 3);
}
