// The connections page against fakecore: rows follow a churning core, the count, sorting with a
// selection, close-all.
#include "common/async/Clock.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/screens/connections/ConnectionsPage.h"
#include "tests/dashboard/screens/ScreensTestKit.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QHeaderView>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace std::chrono_literals;
using tarnwick::fakecore::FakeCoreOptions;
using tarnwick::fakecore::FakeCoreProcess;
using test::waitUntil;

namespace {

// The names must agree: the group lists the proxy by its name and the last rule points at the
// group.
const QByteArray kProfile = R"(mixed-port: 0
log-level: info
proxies:
  - {name: "HK 01", type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}
proxy-groups:
  - {name: Proxy, type: select, proxies: ["HK 01", DIRECT]}
rules:
  - MATCH,Proxy
)";

// Two kinds of time meet here: the core runs as a process on real time, while the page waits on
// the manual clock. A test must call start() first, as core, client and page are empty until then.
// They are destroyed in reverse order of declaration, the page first and the directory last.
struct FakeCorePage : ::testing::Test {
    void start(QMap<QString, QString> environment) {
        FakeCoreOptions options;
        options.configText = kProfile;
        options.environment = std::move(environment);
        core = std::make_unique<FakeCoreProcess>(dir.filePath("core"));
        core->start(options);
        // Made after the core has started, because the client's settings are built from the core's
        // socket path.
        client = std::make_shared<api::ClashAPIClient>(clientSettings(core->socketPath()));
        // The page asks for its client through a function and hands each connection count it
        // publishes to another, which collects them in `published` in order.
        page = std::make_unique<ConnectionsPage>(ConnectionsPageServices{
            [this] { return client; }, [this](qint64 n) { published.append(n); }, clock, settings});
        page->resize(1200, 500);
    }

    // The ids the core holds now, asked through a client of the test's own.
    QSet<QString> coreIds() {
        api::ClashAPIClient probe(clientSettings(core->socketPath()));
        const api::ConnectionsResponse reply = test::runTask(probe.getConnections(), 15s);
        QSet<QString> ids;
        // The list is optional in the answer; a missing one counts as no connections.
        for (const api::ConnectionInfo& c : reply.connections.value_or(QList<api::ConnectionInfo>()))
            ids.insert(c.id);
        return ids;
    }

    int requests(const QString& method) const {
        int n = 0;
        for (const QJsonObject& r : core->requests()) {
            // The target has to match in full, so a request for a single connection, with a longer
            // path, is not counted.
            if (r.value("method").toString() == method && r.value("target").toString() == "/connections")
                ++n;
        }
        return n;
    }

    test::TempDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    async::ManualClock clock;
    std::unique_ptr<FakeCoreProcess> core;
    std::shared_ptr<api::ClashAPIClient> client;
    std::unique_ptr<ConnectionsPage> page;
    QList<qint64> published;
};

} // namespace

TEST_F(FakeCorePage, RowsFollowAChurningCoreAsRowChangesAndSortingKeepsTheSelection) {
    // A few connections a tick: on a busy machine several ticks can pass before the poll, and more
    // than 64 runs of changes in one answer are applied as one layout change, not as row changes.
    start({{"FAKECORE_CONNECTIONS", "200"}, {"FAKECORE_CHURN", "2"}, {"FAKECORE_TICK_MS", "100"}});
    ConnectionsTableModel& model = page->table().tableModel();
    // The spies are set up before the page is shown, so the first fill of the table is also held
    // to the rule of no model resets.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy updates(page.get(), &ConnectionsPage::rowsUpdated);
    page->show();
    ASSERT_TRUE(updates.wait(15000));
    QSet<QString> previous;
    int changedPolls = 0;
    for (int poll = 0; poll < 10; ++poll) {
        QSet<QString> shown;
        for (const ConnectionRow& r : model.shownRows())
            shown.insert(r.id());
        QSet<QString> all;
        for (const ConnectionRow& r : model.allRows())
            all.insert(r.id());
        EXPECT_EQ(shown, all);
        EXPECT_EQ(model.rowCount(), 200);
        // Newest first at every step.
        for (int i = 1; i < model.shownRows().size(); ++i)
            EXPECT_GE(model.shownRows()[i - 1].object->startDate(), model.shownRows()[i].object->startDate());
        // The first round has nothing to compare with, so only later rounds can count as changed.
        if (!previous.isEmpty() && shown != previous)
            ++changedPolls;
        previous = shown;
        // Wait for the core to churn (on its own time), then the next poll.
        ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
        // Waits until the core's ids differ from those on show, so that the next answer has
        // changes to apply. Without it a quick round could pass with the same rows and test
        // nothing.
        ASSERT_TRUE(waitUntil([&] { return coreIds() != shown; }));
        // Done only once the page is asleep on the clock. Advanced earlier, the second would pass
        // with nobody waiting, the page would then sleep from the later time and the wait below
        // would run out.
        clock.advance(1s);
        ASSERT_TRUE(updates.wait(15000));
    }
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GT(changedPolls, 0);
    EXPECT_GT(inserts.count(), 0);
    EXPECT_GT(removals.count(), 0);
    // Ten more answers arrive after the first, yet the total stays at 200 because closed
    // connections are replaced by new ones, so one value is published.
    EXPECT_EQ(published, QList<qint64>{200}) << "written only when the count changes";

    // Select a connection, then sort by download speed: fastest first, then reversed.
    const QString selected = model.shownRows()[7].id();
    page->table().selectId(selected);
    QHeaderView* header = page->table().horizontalHeader();
    const int dl = static_cast<int>(ConnectionColumn::dlSpeed);
    auto click = [&] {
        // The position is looked up at each click, and 10 pixels in from the section's left edge
        // lands inside the column's title.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(dl) + 10, header->height() / 2));
    };
    click();
    EXPECT_EQ(page->table().selectedId(), selected);
    for (int i = 1; i < model.shownRows().size(); ++i)
        EXPECT_GE(model.shownRows()[i - 1].object->downloadSpeed(),
                  model.shownRows()[i].object->downloadSpeed());
    // A second click on the same column turns the order round. Equal speeds may stand in either
    // order, which is why both checks allow equality.
    click();
    for (int i = 1; i < model.shownRows().size(); ++i)
        EXPECT_LE(model.shownRows()[i - 1].object->downloadSpeed(),
                  model.shownRows()[i].object->downloadSpeed());
    EXPECT_EQ(page->table().selectedId(), selected);

    EXPECT_TRUE(test::saveScreenshot(*page, "dashboard-connections"));
}

TEST_F(FakeCorePage, CloseAllSendsOneDeleteAndEmptiesTheTableAtOnce) {
    start({{"FAKECORE_CONNECTIONS", "20"}});
    QSignalSpy updates(page.get(), &ConnectionsPage::rowsUpdated);
    page->show();
    ASSERT_TRUE(updates.wait(15000));
    ASSERT_EQ(page->table().tableModel().rowCount(), 20);
    // Created before the call, so that the signal cannot be missed.
    QSignalSpy finished(page.get(), &ConnectionsPage::closeAllFinished);
    page->closeAllConnections();
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(requests("DELETE"), 1);
    // The clock is not advanced in this test, so the rows go without waiting for the next timed
    // poll.
    EXPECT_EQ(page->table().tableModel().rowCount(), 0);
    EXPECT_EQ(published.last(), 0);
}

TEST_F(FakeCorePage, ARefusedCloseAllKeepsTheRows) {
    start({{"FAKECORE_CONNECTIONS", "20"}, {"FAKECORE_STATUS", "/connections=500"}});
    // With this status the page's own requests to /connections fail too, so the row to be kept is
    // put into the table by hand.
    api::ConnectionInfo info{QStringLiteral("kept")};
    page->table().setRows({makeConnectionRow(ConnectionObject(info, 0, 0))});
    page->show();
    QSignalSpy finished(page.get(), &ConnectionsPage::closeAllFinished);
    QList<ActionFailure> failures;
    QObject::connect(page.get(), &ConnectionsPage::actionFailed,
                     [&failures](const ActionFailure& failure) { failures.append(failure); });
    page->closeAllConnections();
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_FALSE(finished.first().first().toBool());
    // A refused request is sent once and not repeated.
    EXPECT_EQ(requests("DELETE"), 1);
    EXPECT_EQ(page->table().tableModel().rowCount(), 1);
    // No count is published: no answer was good, and the row set by hand does not publish one
    // either.
    EXPECT_TRUE(published.isEmpty());
    // The user is told, once, with the core's answer.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().actionKey, kCloseConnectionsAction);
    EXPECT_TRUE(failures.first().reason.contains("500")) << failures.first().reason.toStdString();
}

TEST_F(FakeCorePage, AtTenThousandConnectionsEveryRowsSpeedIsItsOwnGrowthSinceTheLastAnswer) {
    start({{"FAKECORE_CONNECTIONS", "10000"}, {"FAKECORE_CHURN", "5"}, {"FAKECORE_TICK_MS", "200"}});
    ConnectionsTableModel& model = page->table().tableModel();
    QSignalSpy updates(page.get(), &ConnectionsPage::rowsUpdated);
    page->show();
    ASSERT_TRUE(updates.wait(30000));
    ASSERT_EQ(model.allRows().size(), 10000);
    for (int poll = 0; poll < 3; ++poll) {
        // Download and upload totals by id, copied as numbers because the next answer changes the
        // model's rows. Row numbers would not do as keys, since connections come and go between
        // answers.
        QHash<QString, std::pair<qint64, qint64>> before;
        for (const ConnectionRow& r : model.allRows())
            before.insert(r.id(), {r.object->download(), r.object->upload()});
        // The next answer, a second later on the page's clock, once the core has moved bytes.
        ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }, 30s));
        // Exactly one second passes between two answers, so the speed per second equals the growth
        // in bytes: from 1000 to 1500 the speed is 500.
        clock.advance(1s);
        ASSERT_TRUE(updates.wait(30000));
        int moving = 0;
        int fresh = 0;
        for (const ConnectionRow& r : model.allRows()) {
            const ConnectionObject& c = *r.object;
            const auto was = before.constFind(r.id());
            if (c.downloadSpeed() > 0)
                ++moving;
            if (was == before.constEnd()) {
                // Opened since the last answer: all its bytes came since then.
                ++fresh;
                // A connection that was not in the last answer is measured from zero: one that
                // arrives with 300 bytes has a speed of 300.
                EXPECT_EQ(c.downloadSpeed(), c.download()) << r.id().toStdString();
                EXPECT_EQ(c.uploadSpeed(), c.upload()) << r.id().toStdString();
                continue;
            }
            // A total that is lower than before gives a speed of 0, not a negative one.
            EXPECT_EQ(c.downloadSpeed(), std::max<qint64>(0, c.download() - was->first))
                << r.id().toStdString();
            EXPECT_EQ(c.uploadSpeed(), std::max<qint64>(0, c.upload() - was->second)) << r.id().toStdString();
        }
        // The core moves bytes on most connections (four in five) at every tick.
        EXPECT_GT(moving, 6000) << poll;
        // Makes sure that the branch for newly opened connections was taken in this round.
        EXPECT_GT(fresh, 0) << poll;
    }
}
