// The configurations page, its cards and sheets, and the advanced settings page with the IP
// prefix dialog, offscreen, with the tray app's side played by a listener on a bus of the test's
// own. Pictures of each when asked for.
#include "common/bus/DashboardNotifications.h"
#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "dashboard/configs/AdvancedSettingsPage.h"
#include "dashboard/configs/ConfigCard.h"
#include "dashboard/configs/ConfigsPage.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "tests/dashboard/configs/ConfigsTestKit.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::configs;
using namespace std::chrono_literals;

namespace {

// Shaped as a UUID on purpose: the edit sheet sends nothing for an id that is not one.
const QString kSubscriptionId = QStringLiteral("6F1C2B3A-1111-4222-8333-944455556666");
// The page is given this as its present moment, so expiry and "last updated" texts do not depend
// on the day the tests run.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

// Leaves out the subscription's keys altogether, so these cards also show how missing values are
// handled.
QVariantMap localEntry(const QString& fileName, const QString& displayName) {
    return {{"displayName", displayName}, {"fileName", fileName}, {"isSubscription", false}};
}

// The values are picked for the tests that use them: 350 of 1000 is 35 % and green, the expiry
// lies in 1970, the last update was three hours before kNow, and 7200 seconds is an interval the
// edit sheet does not offer.
QVariantMap subscriptionEntry() {
    return {{"displayName", "Work feed"},
            {"fileName", "b.yaml"},
            {"isSubscription", true},
            {"subscriptionId", kSubscriptionId},
            {"url", "https://feed.example/s?token=1"},
            {"updateInterval", 7200.0},
            {"lastUpdated", double(kNow.toSecsSinceEpoch() - 3 * 3600)},
            {"trafficUsed", qint64(350)},
            {"trafficTotal", qint64(1000)},
            {"trafficExpire", qint64(5000)}};
}

// Sets up the page's surroundings on a private bus and records each question, file request and
// alert instead of opening a dialog. Members are destroyed in reverse order, so the mirror goes
// before the bridge, and the bridge before the listener and the bus they are built on; keep that
// order when adding members.
struct PagesTest : ::testing::Test {
    test::PrivateBus bus;
    test::TempDir dir;
    async::ManualClock clock;
    std::unique_ptr<test::CommandListener> listener;
    std::unique_ptr<DashboardBridge> bridge;
    std::unique_ptr<DashboardConfigManager> configManager;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<AdvanceSettingsStore> store;
    std::unique_ptr<TrayMirror> mirror;
    // Questions are recorded whether they are then confirmed or declined.
    QList<ModalQuestion> asked;
    // Read at the moment a question is asked, so a test can change it between two clicks on the
    // same page.
    bool answer = true;
    // The null default stands for a file dialog that was cancelled.
    QString chosenFile;
    int filesAsked = 0;
    // Handed over when makePage() builds the page, so a test sets it before that call. Left unset,
    // it does not hold commands back: the tests that never set it do see their posts.
    MainAppCheck trayAppCheck;
    // Where the window says that an action needs the tray app; none: the page's alert says it.
    std::function<bool(const QString&)> explain;
    QList<QPair<QString, QString>> alerts;

    // Each object here is built from the ones before it, so the order of these steps matters. A
    // skip returns at once and leaves the pointers null, which does no harm because GoogleTest
    // then does not run the test body.
    void SetUp() override {
        if (!bus.isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        listener = std::make_unique<test::CommandListener>(bus);
        bridge = std::make_unique<DashboardBridge>(listener->dashboardBus(), clock);
        configManager = std::make_unique<DashboardConfigManager>(*bridge);
        preferences = std::make_unique<QSettings>(dir.path() + "/prefs.ini", QSettings::IniFormat);
        store = std::make_unique<AdvanceSettingsStore>(dir.path() + "/support", [](const QString&) {});
        mirror = std::make_unique<TrayMirror>(*bridge, listener->dashboardBus(), clock);
        // The list is given to the mirror directly, without a trip over the bus, so a page built
        // afterwards has two cards from the start: a.yaml, which is current, and the subscription
        // b.yaml.
        mirror->applyConfigsUpdate(
            QVariantMap{{"configs", QVariantList{localEntry("a.yaml", "a"), subscriptionEntry()}},
                        {"selectedConfig", "a.yaml"}});
        // The state's own first request for the list is not what these tests look at.
        listener->settled();
    }

    // The callbacks hold a pointer to the fixture, so the page must not outlive it; a page kept in
    // a local variable of the test body is gone in time.
    std::unique_ptr<ConfigsPage> makePage() {
        auto page = std::make_unique<ConfigsPage>(
            ConfigsPageServices{*mirror, *bridge, *configManager, clock,
                                [this](const ModalQuestion& q) {
                                    asked.append(q);
                                    return answer;
                                },
                                [this](QWidget*) {
                                    ++filesAsked;
                                    return chosenFile;
                                },
                                [] { return kNow; }, trayAppCheck, explain,
                                [this](QWidget*, const QString& title, const QString& message) {
                                    alerts.append({title, message});
                                }});
        // A fixed size and a shown window, because clicks, column counts and isVisible() on the
        // sheets depend on them.
        page->resize(900, 600);
        page->show();
        return page;
    }
};

QList<QAction*> entries(QMenu* menu) {
    return menu->actions();
}

} // namespace

// Before the tray app has sent its list no profile is shown, not even a made-up one, and the page
// says where the profiles come from; an empty list from the tray app means there are none yet.
TEST_F(PagesTest, BeforeTheTrayAppsListNoProfileIsShown) {
    // A mirror of its own, since SetUp() has already given the fixture's mirror a list.
    TrayMirror fresh(*bridge, listener->dashboardBus(), clock);
    // The services after the clock function are left at their defaults; this test clicks nothing
    // that would need them.
    ConfigsPage page(ConfigsPageServices{fresh, *bridge, *configManager, clock,
                                         [](const ModalQuestion&) { return false; },
                                         [](QWidget*) { return QString(); }, [] { return kNow; }});
    page.resize(900, 600);
    page.show();
    EXPECT_TRUE(page.cards().isEmpty());
    EXPECT_TRUE(page.isShowingEmptyState());
    auto* title = page.findChild<QLabel*>("emptyTitle");
    auto* text = page.findChild<QLabel*>("emptyText");
    // Fatal, because both pointers are used from here on.
    ASSERT_TRUE(title && text);
    EXPECT_EQ(title->text(), i18n::localized("configs.waiting.title"));
    EXPECT_EQ(text->text(), i18n::localized("configs.waiting.description"));
    EXPECT_TRUE(test::saveScreenshot(page.grab(), "configs-page-waiting.png"));

    // An empty list is still an answer. The page stays in its empty state, but the same two labels
    // must change from the waiting text to the text for having no profiles.
    fresh.applyConfigsUpdate(QVariantMap{{"configs", QVariantList{}}});
    EXPECT_TRUE(page.isShowingEmptyState());
    EXPECT_EQ(title->text(), i18n::localized("configs.empty.title"));
    EXPECT_EQ(text->text(), i18n::localized("configs.empty.description"));

    fresh.applyConfigsUpdate(
        QVariantMap{{"configs", QVariantList{localEntry("a.yaml", "a")}}, {"selectedConfig", "a.yaml"}});
    // Fatal, so that a missing card does not become an access past the end of the list.
    ASSERT_EQ(page.cards().size(), 1);
    EXPECT_TRUE(page.cards()[0]->isCurrent());
    EXPECT_FALSE(page.isShowingEmptyState());
}

TEST_F(PagesTest, CardsFollowTheListInOrderWithTheCurrentOneMarked) {
    auto page = makePage();
    const QList<ConfigCard*> cards = page->cards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->item().fileName, "a.yaml");
    EXPECT_TRUE(cards[0]->isCurrent());
    EXPECT_FALSE(cards[1]->isCurrent());
    EXPECT_FALSE(page->isShowingEmptyState());

    // The local card: open, separator, rename, separator, delete (disabled: it is current).
    std::unique_ptr<QMenu> localMenu(cards[0]->makeActionMenu(nullptr));
    QStringList texts;
    // Separators become "-", so one comparison covers the entries, their order and their grouping.
    for (QAction* action : entries(localMenu.get()))
        texts.append(action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts,
              QStringList({i18n::localized("configs.open_file"), "-", i18n::localized("configs.edit_local"),
                           "-", i18n::localized("common.delete")}));
    EXPECT_FALSE(localMenu->actions().last()->isEnabled());
    // A local entry has no time of a last update, so there is no relative text to show.
    EXPECT_EQ(cards[0]->relativeUpdateText(), "");

    // The subscription: its figures, expired long ago, green at 35 %.
    std::unique_ptr<QMenu> subMenu(cards[1]->makeActionMenu(nullptr));
    texts.clear();
    for (QAction* action : entries(subMenu.get()))
        texts.append(action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(
        texts,
        QStringList({i18n::localized("configs.open_file"), "-", i18n::localized("configs.update"),
                     i18n::localized("configs.edit_subscription"), "-", i18n::localized("common.delete")}));
    // The subscription is not the current profile, so its delete entry, unlike the local card's,
    // can be used.
    EXPECT_TRUE(subMenu->actions().last()->isEnabled());
    // The stamp 5000 is in 1970, far more than a day before kNow.
    EXPECT_EQ(cards[1]->expiryLine(), "Expired");
    EXPECT_EQ(cards[1]->sourceLabel(), i18n::localized("configs.type.subscription"));
    EXPECT_FALSE(cards[1]->relativeUpdateText().isEmpty());

    // No file name matches: nothing is marked.
    mirror->setSelectedConfig("gone.yaml");
    EXPECT_FALSE(page->cards()[0]->isCurrent());
    EXPECT_FALSE(page->cards()[1]->isCurrent());
}

TEST_F(PagesTest, AnIdenticalListRebuildsNoCardAndTheGridFitsItsWidth) {
    auto page = makePage();
    // Both the count and the card pointers are kept: the count shows that nothing was built, the
    // pointers that the same widgets are still in place.
    const int built = page->cardsBuilt();
    QList<ConfigCard*> before = page->cards();
    mirror->applyConfigsUpdate(
        QVariantMap{{"configs", QVariantList{localEntry("a.yaml", "a"), subscriptionEntry()}}});
    EXPECT_EQ(page->cardsBuilt(), built);
    EXPECT_EQ(page->cards(), before);
    // A changed entry is updated in its card; a new one gets a card of its own.
    QVariantMap renamed = localEntry("a.yaml", "Alpha");
    // Three things change at once: the order is reversed, a.yaml has a new display name, and c.yml
    // is new.
    mirror->applyConfigsUpdate(
        QVariantMap{{"configs", QVariantList{subscriptionEntry(), renamed, localEntry("c.yml", "c")}}});
    // One more card than before, for c.yml; the moved and the renamed entry must not cost a new
    // one.
    EXPECT_EQ(page->cardsBuilt(), built + 1);
    // The widget that was first is now second: a card follows its entry, not its position.
    // Rebuilding it instead would lose any state the widget holds.
    EXPECT_EQ(page->cards()[1], before[0]);
    EXPECT_EQ(page->cards()[1]->item().displayName, "Alpha");
    EXPECT_EQ(page->cards()[0]->item().fileName, "b.yaml");

    page->resize(200, 400);
    // Lets the pending resize and layout events run; the column count and positions below depend
    // on them.
    QApplication::processEvents();
    EXPECT_EQ(page->columnCount(), 1);
    page->resize(1200, 400);
    QApplication::processEvents();
    // A lower limit is enough here, as the exact number would tie the test to the page's margins.
    EXPECT_GE(page->columnCount(), 3);
    const QList<ConfigCard*> cards = page->cards();
    // Equal y means both cards are in one row, without which the horizontal gap measured below
    // would mean nothing.
    EXPECT_EQ(cards[0]->y(), cards[1]->y());
    EXPECT_GE(cards[0]->width(), ConfigsPage::kCardMinWidth);
    // From the right edge of the first card to the left edge of the second.
    EXPECT_EQ(cards[1]->x() - (cards[0]->x() + cards[0]->width()), ConfigsPage::kSpacing);
}

TEST_F(PagesTest, SwitchingAsksFirstMarksAtOnceAndSendsOnlyTheFileName) {
    auto page = makePage();
    ConfigCard* b = page->cards()[1];
    // The first click is declined, to show that neither the bus nor the mirror is touched before
    // the answer.
    answer = false;
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(40, 60));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, i18n::localized("overview.config.switch.title"));
    EXPECT_EQ(asked[0].confirmRole, QMessageBox::DestructiveRole);
    EXPECT_TRUE(listener->settled().isEmpty());
    EXPECT_EQ(mirror->selectedConfig(), "a.yaml");

    answer = true;
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(40, 60));
    // Checked before settled() waits for the bus: the mark moves with the click and does not wait
    // for the tray app to confirm.
    EXPECT_EQ(mirror->selectedConfig(), "b.yaml");
    EXPECT_TRUE(page->cards()[1]->isCurrent());
    const QList<test::Post> posts = listener->settled();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].name, bus::dashboard::command::switchConfig);
    // The whole map is compared, so an extra key, such as the subscription's address, would fail
    // the test.
    EXPECT_EQ(posts[0].userInfo, QVariantMap({{"config", "b.yaml"}}));

    // A click on the current card asks nothing.
    asked.clear();
    QTest::mouseClick(page->cards()[1], Qt::LeftButton, {}, QPoint(40, 60));
    EXPECT_TRUE(asked.isEmpty());
    // A name that could leave the profiles folder is not sent.
    ConfigItem outside;
    outside.fileName = "../x.yaml";
    // Called directly because no card carries such a name. The answer is still yes at this point,
    // so it is the name that stops the command and not a declined question.
    page->requestSwitch(outside);
    EXPECT_TRUE(listener->settled().isEmpty());
}

TEST_F(PagesTest, DeleteOpenAndUpdateSendTheirCommands) {
    auto page = makePage();
    ConfigCard* b = page->cards()[1];
    // The card's signals are raised by hand here and below, which tests what the page does with
    // them without opening the menu.
    Q_EMIT b->deleteRequested();
    ASSERT_EQ(asked.size(), 1);
    // The question shows the display name, while the command below carries the file name, which is
    // what identifies the profile.
    EXPECT_TRUE(asked[0].message.contains("Work feed"));
    Q_EMIT b->openFileRequested();
    Q_EMIT b->updateSubscriptionRequested();
    const QList<test::Post> posts = listener->settled();
    ASSERT_EQ(posts.size(), 3);
    EXPECT_EQ(posts[0].name, bus::dashboard::command::deleteConfig);
    // The three commands name their target under different keys: name for delete, fileName for
    // open and id for update. They are not interchangeable, so keep each as it is when touching
    // the sending code.
    EXPECT_EQ(posts[0].userInfo, QVariantMap({{"name", "b.yaml"}}));
    EXPECT_EQ(posts[1].name, bus::dashboard::command::openConfigFile);
    EXPECT_EQ(posts[1].userInfo, QVariantMap({{"fileName", "b.yaml"}}));
    EXPECT_EQ(posts[2].name, bus::dashboard::command::updateSubscription);
    EXPECT_EQ(posts[2].userInfo, QVariantMap({{"id", kSubscriptionId}}));
    // A local file has no subscription to update.
    Q_EMIT page->cards()[0]->updateSubscriptionRequested();
    EXPECT_TRUE(listener->settled().isEmpty());
}

TEST_F(PagesTest, UpdateAllIsConfirmedSentOnceAndDisabledForOneSecond) {
    auto page = makePage();
    // Declining must leave the button usable, otherwise the next click would do nothing and the
    // test would find no post.
    answer = false;
    page->updateAllButton()->click();
    EXPECT_TRUE(listener->settled().isEmpty());
    answer = true;
    page->updateAllButton()->click();
    EXPECT_TRUE(page->isUpdatingAll());
    EXPECT_FALSE(page->updateAllButton()->isEnabled());
    // The button is disabled by now, and click() on a disabled button does nothing; exactly one
    // post below proves it.
    page->updateAllButton()->click();
    const QList<test::Post> posts = listener->settled();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].name, bus::dashboard::command::updateAllSubs);
    // The command goes without any user info, which is not the same as an empty map.
    EXPECT_FALSE(posts[0].userInfo.has_value());
    // Time moves by hand, so the limit can be tested exactly: still disabled at 999 ms, enabled
    // again at 1000 ms.
    clock.advance(999ms);
    EXPECT_FALSE(page->updateAllButton()->isEnabled());
    clock.advance(1ms);
    EXPECT_TRUE(page->updateAllButton()->isEnabled());
    EXPECT_FALSE(page->isUpdatingAll());
}

TEST_F(PagesTest, ImportSendsOnlyARegularYamlFile) {
    auto page = makePage();
    test::TempDir::writeFile(dir.path() + "/mine.yml", "mixed-port: 7890\n");
    test::TempDir::writeFile(dir.path() + "/notes.txt", "x");
    // The link has a good extension and points to a good file, so a refusal can come from nothing
    // but its being a link.
    QFile::link(dir.path() + "/mine.yml", dir.path() + "/link.yaml");
    // In turn: a cancelled dialog, a wrong extension, a link, a file that does not exist, and a
    // folder.
    for (const QString& refused : {QString(), dir.path() + "/notes.txt", dir.path() + "/link.yaml",
                                   dir.path() + "/missing.yaml", dir.path()}) {
        chosenFile = refused;
        page->importButton()->click();
    }
    // One wait covers all five refusals, since anything sent by any of them would be in this list.
    EXPECT_TRUE(listener->settled().isEmpty());
    chosenFile = dir.path() + "/mine.yml";
    page->importButton()->click();
    // The dialog's filter offers any case of the extension, so it is taken too.
    test::TempDir::writeFile(dir.path() + "/Office.YAML", "mixed-port: 7890\n");
    chosenFile = dir.path() + "/Office.YAML";
    page->importButton()->click();
    const QList<test::Post> posts = listener->settled();
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts[0].name, bus::dashboard::command::importConfig);
    // The absolute path is sent, not the file's contents; reading the file is left to the
    // receiver.
    EXPECT_EQ(posts[0].userInfo, QVariantMap({{"path", dir.path() + "/mine.yml"}}));
    EXPECT_EQ(posts[1].userInfo, QVariantMap({{"path", dir.path() + "/Office.YAML"}}));
}

// The importer starts in the home folder, not in the folder the dashboard was started from, and
// takes one existing YAML file.
TEST(ImportDialog, StartsInTheHomeFolderForOneYamlFile) {
    const std::unique_ptr<QFileDialog> dialog = makeImportDialog(nullptr);
    // Canonical paths on both sides, so a home folder reached through a symbolic link still
    // compares equal.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"YAML (*.yaml *.yml)"});
    EXPECT_EQ(dialog->windowTitle(), i18n::localized(QStringLiteral("configs.import")));
}

TEST_F(PagesTest, AddSheetChecksTheAddressAndFillsInTheHost) {
    auto page = makePage();
    page->addSubscriptionButton()->click();
    // Closing deletes the sheet once events run (settling the bus runs them).
    const QPointer<AddSubscriptionSheet> sheet = qobject_cast<AddSubscriptionSheet*>(page->currentSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Three characters without a scheme do not make an address, so having text in the field is not
    // enough to enable the button.
    QTest::keyClicks(sheet->urlField(), "foo");
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Return does nothing while the button is disabled.
    QTest::keyClick(sheet->urlField(), Qt::Key_Return);
    EXPECT_TRUE(listener->settled().isEmpty());
    // Spaces and the line end, as a pasted address may bring them, are tolerated in the field and
    // removed before sending.
    sheet->urlField()->setText("  http://127.0.0.1:8080/s?t=1\n");
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    QTest::keyClick(sheet->urlField(), Qt::Key_Return);
    const QList<test::Post> posts = listener->settled();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].name, bus::dashboard::command::addSubscription);
    // No name was typed, so the host fills in, and the interval was not touched, so the picker's
    // starting value of one day goes out as 86400 seconds.
    EXPECT_EQ(posts[0].userInfo, QVariantMap({{"url", "http://127.0.0.1:8080/s?t=1"},
                                              {"name", "127.0.0.1"},
                                              {"updateInterval", 86400.0}}));
    // Open until the tray app has added it.
    ASSERT_TRUE(sheet && sheet->isVisible());
    // While an add is pending the button is off, so the same address cannot be sent twice.
    EXPECT_TRUE(sheet->isAdding());
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // The answer carries the trimmed address that was sent, not the text in the field; that is how
    // it is matched to this sheet.
    listener->reply(bus::dashboard::event::subscriptionDidAdd,
                    {{"url", "http://127.0.0.1:8080/s?t=1"}, {"success", true}});
    // The sheet may already be deleted when this is checked. The QPointer is null then, so it has
    // to be tested before isVisible() is called.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 10000));
}

// A failed add leaves the sheet open with the tray app's reason and everything typed, ready to be
// corrected and sent again; an answer about another address is not this sheet's.
TEST_F(PagesTest, AFailedAddKeepsTheSheetOpenWithTheReasonAndWhatWasTyped) {
    auto page = makePage();
    page->showAddSubscription();
    const QPointer<AddSubscriptionSheet> sheet = qobject_cast<AddSubscriptionSheet*>(page->currentSheet());
    ASSERT_NE(sheet, nullptr);
    const QString url = "https://feed.example/gone?token=abc";
    sheet->nameField()->setText("Work");
    sheet->urlField()->setText(url);
    // Six hours differs from the starting value, so a picker reset by the failure would be noticed
    // below.
    sheet->intervalPicker()->setCurrentIndex(
        sheet->intervalPicker()->findData(int(UpdateInterval::sixHours)));
    sheet->confirmButton()->click();
    const QList<test::Post> sent = listener->settled();
    ASSERT_EQ(sent.size(), 1);
    // The fields are locked while the answer is awaited, so the address cannot drift from the one
    // the answer will name.
    EXPECT_FALSE(sheet->urlField()->isEnabled());

    namespace event = bus::dashboard::event;
    // Sent first on purpose. If the sheet took this answer for its own, the message checked below
    // would be "not this one" instead of the real reason.
    listener->reply(event::subscriptionDidAdd,
                    {{"url", "https://other.example/s"}, {"success", false}, {"message", "not this one"}});
    // The tray app's text is expected on the sheet word for word, so it is built here just as it
    // is sent.
    const QString reason = i18n::localized("subscription.error.download_failed").arg("HTTP 404");
    listener->reply(event::subscriptionDidAdd, {{"url", url}, {"success", false}, {"message", reason}});
    // Waits for the end of the attempt rather than for a message, so a missing message fails at
    // its own check instead of running into the time limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isAdding(); }, 10000));
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->errorMessage(), reason);
    EXPECT_EQ(sheet->nameField()->text(), "Work");
    EXPECT_EQ(sheet->urlField()->text(), url);
    EXPECT_EQ(sheet->intervalPicker()->currentData().toInt(), int(UpdateInterval::sixHours));
    // All the inputs locked during the attempt must be released again, or the user could not
    // correct anything.
    for (QWidget* field :
         {static_cast<QWidget*>(sheet->nameField()), static_cast<QWidget*>(sheet->urlField()),
          static_cast<QWidget*>(sheet->intervalPicker()), static_cast<QWidget*>(sheet->confirmButton())})
        EXPECT_TRUE(field->isEnabled());
    QApplication::processEvents();
    EXPECT_GE(test::expectTextsShownWhole(*sheet), 2);
    EXPECT_TRUE(test::saveScreenshot(sheet->grab(), "configs-sheet-add-failed.png"));

    // Sent again as it stands; the reason goes while it is tried.
    sheet->confirmButton()->click();
    const QList<test::Post> again = listener->settled();
    ASSERT_EQ(again.size(), 1);
    // Equal to the first request: the failure changed neither name, address nor interval.
    EXPECT_EQ(again[0].userInfo, sent[0].userInfo);
    // The old reason must go as the new attempt starts, or it would look like the answer to it.
    EXPECT_EQ(sheet->errorMessage(), QString());
    listener->reply(event::subscriptionDidAdd, {{"url", url}, {"success", true}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 10000));
}

// Without the tray app nobody would add it: the sheet says so and sends nothing.
TEST_F(PagesTest, WithoutTheTrayAppTheAddSheetSaysItIsNeededAndSendsNothing) {
    // Set before makePage(), which hands it to the page.
    trayAppCheck = [] { return false; };
    auto page = makePage();
    page->showAddSubscription();
    // A plain pointer will do here, because this sheet is expected to stay open to the end of the
    // test.
    auto* sheet = qobject_cast<AddSubscriptionSheet*>(page->currentSheet());
    ASSERT_NE(sheet, nullptr);
    sheet->urlField()->setText("https://feed.example/s");
    sheet->confirmButton()->click();
    // settled() waits for its marker, so an empty list means that nothing was sent, not that it
    // has not arrived yet.
    EXPECT_TRUE(listener->settled().isEmpty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->isAdding());
    // The sentence is completed with the name of the action that was tried, here adding a
    // subscription.
    EXPECT_EQ(sheet->errorMessage(), i18n::withArguments(i18n::localized("dashboard.banner.needs_tray"),
                                                         {i18n::localized("configs.add_subscription")}));
    // The address stays, so the user can start the tray app and confirm again without typing.
    EXPECT_EQ(sheet->urlField()->text(), "https://feed.example/s");
}

// Without the tray app nobody would copy a file in or update the subscriptions: Import and Update
// All say so before the file dialog or the question opens, over the window where it says it, else
// in an alert, and send nothing. The tray app gone while the dialog or question was open: the same.
TEST_F(PagesTest, WithoutTheTrayAppImportAndUpdateAllSayItIsNeededBeforeAnyDialog) {
    // Builds the expected sentence for an action from that action's own text key.
    const auto needed = [](const char* key) {
        return i18n::withArguments(i18n::localized("dashboard.banner.needs_tray"),
                                   {i18n::localized(QString::fromLatin1(key))});
    };
    test::TempDir::writeFile(dir.path() + "/mine.yaml", "mixed-port: 7890\n");
    // A file that would be accepted, so that only the missing tray app can stop the import.
    chosenFile = dir.path() + "/mine.yaml";
    bool trayRunning = false;
    trayAppCheck = [&] { return trayRunning; };
    QStringList explained;
    // Returning true tells the page that the window has shown the message; the page must then not
    // open an alert as well.
    explain = [&](const QString& action) {
        explained.append(action);
        return true;
    };
    {
        auto page = makePage();
        page->importButton()->click();
        page->updateAllButton()->click();
        // Neither the file dialog nor the question was reached, so the check comes before both.
        EXPECT_EQ(filesAsked, 0);
        EXPECT_TRUE(asked.isEmpty());
        EXPECT_EQ(explained,
                  (QStringList{i18n::localized("configs.import"), i18n::localized("configs.update_all")}));
        EXPECT_TRUE(alerts.isEmpty());
        EXPECT_FALSE(page->isUpdatingAll());
        // A refused Update All must not start the one-second pause that follows a real one.
        EXPECT_TRUE(page->updateAllButton()->isEnabled());
    }
    // Where the window says nothing, an alert does.
    explain = [](const QString&) { return false; };
    {
        // A new page, so that it is built with the explain set just above.
        auto page = makePage();
        page->importButton()->click();
        page->updateAllButton()->click();
        ASSERT_EQ(alerts.size(), 2);
        // The alert's title is the action and its message the full sentence.
        EXPECT_EQ(alerts[0], qMakePair(i18n::localized("configs.import"), needed("configs.import")));
        EXPECT_EQ(alerts[1], qMakePair(i18n::localized("configs.update_all"), needed("configs.update_all")));
    }
    // Running when asked before the dialog, then the question, opened; gone once it was answered.
    explained.clear();
    explain = [&](const QString& action) {
        explained.append(action);
        return true;
    };
    int checks = 0;
    // Answers yes and no in turn. Import takes call 0, yes, so the dialog opens, and call 1, no,
    // once a file is chosen; Update All takes calls 2 and 3 the same way around its question. This
    // counts on two checks per action: a further check anywhere would shift the answers.
    trayAppCheck = [&] { return checks++ % 2 == 0; };
    {
        auto page = makePage();
        answer = true;
        page->importButton()->click();
        // The dialog did open this time, so the refusal came from the second check.
        EXPECT_EQ(filesAsked, 1);
        page->updateAllButton()->click();
        EXPECT_EQ(asked.size(), 1);
        EXPECT_EQ(explained,
                  (QStringList{i18n::localized("configs.import"), i18n::localized("configs.update_all")}));
        EXPECT_FALSE(page->isUpdatingAll());
    }
    // Nothing has read the listener since SetUp(), so this one check covers all three pages above.
    EXPECT_TRUE(listener->settled().isEmpty());
}

TEST_F(PagesTest, EditSheetShowsOneDayForAnUnknownIntervalAndNeverSendsTheAddress) {
    auto page = makePage();
    Q_EMIT page->cards()[1]->editSubscriptionRequested();
    auto* sheet = qobject_cast<EditSubscriptionSheet*>(page->currentSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), "Work feed");
    EXPECT_EQ(sheet->urlLabel()->text(), "https://feed.example/s?token=1");
    // The entry's 7200 seconds is not among the choices, so the picker falls back to one day.
    EXPECT_EQ(sheet->intervalPicker()->currentData().toInt(), int(UpdateInterval::oneDay));
    // Spaces alone do not count as a name.
    sheet->nameField()->setText("   ");
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    sheet->nameField()->setText("Renamed");
    sheet->confirmButton()->click();
    const QList<test::Post> posts = listener->settled();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].name, bus::dashboard::command::editSubscription);
    // Confirming sends the interval shown, 86400, and not the stored 7200, although the picker was
    // never touched. The map has no url key: the sheet shows the address but does not send it.
    EXPECT_EQ(posts[0].userInfo,
              QVariantMap({{"id", kSubscriptionId}, {"name", "Renamed"}, {"updateInterval", 86400.0}}));

    // An id that is no UUID closes the sheet without sending.
    ConfigItem odd = page->cards()[1]->item();
    odd.subscriptionId = "not-a-uuid";
    page->requestSubscriptionEdit(odd);
    auto* second = qobject_cast<EditSubscriptionSheet*>(page->currentSheet());
    ASSERT_NE(second, nullptr);
    second->confirmButton()->click();
    EXPECT_TRUE(listener->settled().isEmpty());
}

TEST_F(PagesTest, RenameSheetRefusesNamesThatLeaveTheFolder) {
    auto page = makePage();
    Q_EMIT page->cards()[0]->editLocalConfigRequested();
    auto* sheet = qobject_cast<EditLocalConfigSheet*>(page->currentSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->newNameField()->text(), "a");
    // The field starts with the present name, which is no change, so there is nothing to confirm
    // yet.
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Different from the old name, so the button is enabled; whether the name stays in the folder
    // is checked on confirming.
    sheet->newNameField()->setText("../x");
    sheet->confirmButton()->click();
    EXPECT_EQ(sheet->errorMessage(), i18n::localized("configs.edit_local.error.invalid"));
    // The sheet stays open after the refusal, and the next steps correct the name in it.
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(listener->settled().isEmpty());
    EXPECT_TRUE(test::saveScreenshot(sheet->grab(), "configs-sheet-rename-error.png"));

    sheet->newNameField()->setText(" home ");
    sheet->confirmButton()->click();
    const QList<test::Post> posts = listener->settled();
    ASSERT_EQ(posts.size(), 1);
    // The typed " home " is trimmed and takes over the extension of a.yaml. Both names are sent as
    // full file names, not as display names.
    EXPECT_EQ(posts[0].userInfo, QVariantMap({{"oldName", "a.yaml"}, {"newName", "home.yaml"}}));
}

TEST_F(PagesTest, ThePageItsEmptyStateAndTheSheetsShowTheirTextsWhole) {
    auto page = makePage();
    QVariantList many{localEntry("a.yaml", "a"), subscriptionEntry()};
    QVariantMap warm = subscriptionEntry();
    warm["fileName"] = "c.yaml";
    warm["displayName"] = "A rather long subscription name that does not fit on one line";
    // The cast comes first so that the product is worked out in 64 bits; 80 · 1024³ is 85 899 345
    // 920, far beyond a 32-bit int.
    warm["trafficUsed"] = qint64(80) * 1024 * 1024 * 1024;
    warm["trafficTotal"] = qint64(100) * 1024 * 1024 * 1024;
    // The extra minute keeps the time left just over twelve whole days, which reads as "Exp. 12d".
    warm["trafficExpire"] = qint64(kNow.toSecsSinceEpoch() + 12 * 86400 + 60);
    many.append(warm);
    QVariantMap hot = warm;
    hot["fileName"] = "d.yaml";
    hot["displayName"] = "Nearly used up";
    // 95 GiB of the 100 taken over from the entry above is 95 % and red, while the one before is
    // orange at 80 %. The expiry of 0 below reads as never.
    hot["trafficUsed"] = qint64(95) * 1024 * 1024 * 1024;
    hot["trafficExpire"] = qint64(0);
    many.append(hot);
    QVariantMap bare = subscriptionEntry();
    bare["fileName"] = "e.yaml";
    bare["displayName"] = "No figures";
    // The keys are removed rather than set to 0, because a total of 0 would still show a traffic
    // text.
    bare.remove("trafficUsed");
    bare.remove("trafficTotal");
    bare.remove("trafficExpire");
    many.append(bare);
    mirror->applyConfigsUpdate(QVariantMap{{"configs", many}});
    page->resize(900, 520);
    QApplication::processEvents();
    EXPECT_GE(test::expectTextsShownWhole(*page), 1);
    EXPECT_TRUE(test::saveScreenshot(page->grab(), "configs-page.png"));

    // Given to the page directly; the mirror keeps its five entries, which is what lets
    // syncCards() bring the cards back below.
    page->showConfigs({}, QString());
    EXPECT_TRUE(page->isShowingEmptyState());
    QApplication::processEvents();
    EXPECT_GE(test::expectTextsShownWhole(*page), 1);
    EXPECT_TRUE(test::saveScreenshot(page->grab(), "configs-page-empty.png"));
    page->syncCards();
    EXPECT_FALSE(page->isShowingEmptyState());

    // Looks at whichever sheet is current when it is called, so a sheet has to be opened right
    // before each call.
    const auto expectSheetShown = [&](const QString& name) {
        ASSERT_NE(page->currentSheet(), nullptr) << name.toStdString();
        QApplication::processEvents();
        EXPECT_GE(test::expectTextsShownWhole(*page->currentSheet()), 2) << name.toStdString();
        EXPECT_TRUE(test::saveScreenshot(page->currentSheet()->grab(), name));
    };
    page->showAddSubscription();
    expectSheetShown("configs-sheet-add.png");
    page->currentSheet()->close();
    // Card 1 is the subscription and card 0 the local file; each has its own kind of edit sheet.
    page->requestSubscriptionEdit(page->cards()[1]->item());
    expectSheetShown("configs-sheet-edit.png");
    page->currentSheet()->close();
    page->requestLocalConfigEdit(page->cards()[0]->item());
    expectSheetShown("configs-sheet-rename.png");
}

// The advanced settings page.

struct AdvancedPageTest : PagesTest {
    test::RecordingOpener desktop;
    // Looked up each time the page asks, so it can change while a page is open. explain, by
    // contrast, is handed over when the page is built.
    bool trayRunning = true;
    QList<QPair<QString, QString>> alerts;
    // The window's banner; none: the page says it itself.
    std::function<bool(const QString&)> explain;

    // As with makePage(), the callbacks point into the fixture, so the page must be gone before it
    // is.
    std::unique_ptr<AdvancedSettingsPage> makeAdvanced() {
        auto page = std::make_unique<AdvancedSettingsPage>(AdvancedSettingsPageServices{
            AdvancedSettingsServices{*store, *preferences, *bridge, [this] { return trayRunning; },
                                     desktop.function(), dir.path() + "/logs/mihomo.log"},
            [this](const ModalQuestion& q) {
                asked.append(q);
                return answer;
            },
            [this](QWidget*, const QString& title, const QString& message) {
                alerts.append({title, message});
            },
            explain});
        page->resize(720, 900);
        page->show();
        return page;
    }

    // Reads through a store of its own, so what comes back is what was written to the file and not
    // what the page's store holds in its cache.
    AdvanceSettings onDisk() {
        AdvanceSettingsStore reader(dir.path() + "/support", {});
        return reader.load();
    }
};

TEST_F(AdvancedPageTest, ControlsApplyOnlyOnTheUsersChange) {
    auto page = makeAdvanced();
    // Building and showing the page must not write defaults to disk or send anything; filling the
    // controls is not a change by the user.
    EXPECT_FALSE(QFile::exists(store->filePath()));
    EXPECT_TRUE(listener->settled().isEmpty());

    QTest::mouseClick(page->toggle("ipv6"), Qt::LeftButton);
    EXPECT_TRUE(onDisk().ipv6);
    QComboBox* quic = page->picker("quicBlockMode");
    // QComboBox emits activated when the user picks an entry and not on setCurrentIndex(), so
    // raising it by hand plays the user's choice.
    Q_EMIT quic->activated(quic->findData("all"));
    EXPECT_EQ(onDisk().quicBlockMode, "all");
    QComboBox* process = page->picker("findProcessMode");
    Q_EMIT process->activated(process->findData("strict"));
    EXPECT_EQ(onDisk().findProcessMode, "strict");
    // One reload for each of the three changes above, and nothing else.
    EXPECT_EQ(listener->settledNames(), QStringList(3, bus::dashboard::command::hotReloadConfig));

    // The level goes to the tray app; the same level again sends nothing.
    QComboBox* level = page->picker("kernelLogLevel");
    // The level shown before anything is stored.
    EXPECT_EQ(level->currentData().toString(), "warning");
    Q_EMIT level->activated(level->findData("debug"));
    Q_EMIT level->activated(level->findData("debug"));
    const QList<test::Post> posts = listener->settled();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].userInfo, QVariantMap({{"level", "debug"}}));
    // The page only passes the level on; it does not write it to the settings file itself.
    EXPECT_EQ(onDisk().kernelLogLevel, "warning");

    // Restart only after the confirmation.
    answer = false;
    page->restartButton()->click();
    EXPECT_TRUE(listener->settled().isEmpty());
    answer = true;
    page->restartButton()->click();
    EXPECT_EQ(listener->settledNames(), QStringList{bus::dashboard::command::restartKernel});
    EXPECT_TRUE(alerts.isEmpty());
}

// Without the tray app nobody would restart the core: Restart Core asks nothing, sends nothing and
// leaves nothing waiting for an answer; it says Tarnwick is needed, over the window where the window
// says it, else in an alert.
TEST_F(AdvancedPageTest, RestartWithoutTheTrayAppSaysItIsNeededAndSendsNothing) {
    // The action's name serves twice: it fills the sentence below and is what explain receives.
    const QString action = i18n::localized(QStringLiteral("dashboard.restart_kernel"));
    const QString needed =
        i18n::withArguments(i18n::localized(QStringLiteral("dashboard.banner.needs_tray")), {action});
    trayRunning = false;
    {
        // explain is still unset here, so the page has to fall back to its own alert.
        auto page = makeAdvanced();
        page->restartButton()->click();
        EXPECT_TRUE(asked.isEmpty());
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].second, needed);
    }
    QStringList explained;
    explain = [&](const QString& what) {
        explained.append(what);
        return true;
    };
    {
        auto page = makeAdvanced();
        page->restartButton()->click();
        EXPECT_EQ(explained, QStringList{action});
        // Still the single alert from the block above; this page added none.
        EXPECT_EQ(alerts.size(), 1);
        // Gone while the question was open: the answer sends nothing either.
        trayRunning = true;
        answer = true;
        // Takes the tray app away while the question is open and then says yes, so the page must
        // check again after the answer and not rely on the check before it.
        QuestionAsker answering = [&](const ModalQuestion&) {
            trayRunning = false;
            return true;
        };
        auto leaving = std::make_unique<AdvancedSettingsPage>(AdvancedSettingsPageServices{
            AdvancedSettingsServices{*store, *preferences, *bridge, [this] { return trayRunning; },
                                     desktop.function(), dir.path() + "/logs/mihomo.log"},
            answering, [](QWidget*, const QString&, const QString&) {}, explain});
        leaving->restartButton()->click();
        // One entry from each page; the second comes from the check after the answer.
        EXPECT_EQ(explained, (QStringList{action, action}));
    }
    EXPECT_TRUE(listener->settled().isEmpty());

    // The tray app there again: an end of a restart sent before it came is nobody's.
    QSignalSpy ends(bridge.get(), &DashboardBridge::commandEnded);
    // Listens to the raw posts on the dashboard's connection. Without it, a count of 0 below could
    // simply mean that the event had not arrived yet.
    QSignalSpy heard(&listener->dashboardBus(), &bus::DistributedNotifications::received);
    listener->reply(bus::dashboard::event::commandDidEnd,
                    QVariantMap{{"command", "restartKernel"}, {"success", true}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(heard.cbegin(), heard.cend(), [](const QList<QVariant>& post) {
                return post.at(0).toString() == bus::dashboard::event::commandDidEnd;
            });
        },
        10000));
    // No restart was sent, so none is waiting for an end; reporting this one would credit the page
    // with somebody else's restart.
    EXPECT_EQ(ends.count(), 0);
}

// A small box is as wide as its title needs in a title bar beside the bar's icon and buttons: the
// window manager cut "Switch profile?" and "Settings Not Applied" in the narrow boxes their short
// texts gave.
TEST_F(AdvancedPageTest, SmallBoxesAreWideEnoughForTheirWholeTitles) {
    // Bold, as a title bar may draw its text wider than the application's normal font.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    // The texts differ in length between the languages, so a box wide enough in one may be too
    // narrow in the other.
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        test::ScopedLanguage scoped(QString::fromLatin1(language));
        const QString switchTitle = i18n::localized(QStringLiteral("overview.config.switch.title"));
        const std::unique_ptr<QMessageBox> question = makeQuestionBox(
            nullptr, ModalQuestion{QStringLiteral("q"), switchTitle,
                                   i18n::localized(QStringLiteral("common.restart.kernel.message")),
                                   i18n::localized(QStringLiteral("overview.config.switch.confirm")),
                                   QMessageBox::DestructiveRole});
        // The width is measured on the shown box, once its layout has been applied.
        question->show();
        EXPECT_GE(question->width(), QFontMetrics(titleFont).horizontalAdvance(switchTitle) + 120);
        question->close();

        // The alert is reached as a child of this widget, and a new host for each language means
        // that findChild() cannot find the box of the round before.
        QWidget host;
        const QString notApplied = i18n::localized(QStringLiteral("settings.advance.apply_failed"));
        showAlertBox(&host, notApplied,
                     i18n::localized(QStringLiteral("settings.advance.saved_not_running")));
        auto* alert = host.findChild<QMessageBox*>();
        ASSERT_NE(alert, nullptr);
        EXPECT_GE(alert->width(), QFontMetrics(titleFont).horizontalAdvance(notApplied) + 120);
        alert->close();
    }
}

// The process lookup's three choices read in the interface's language.
TEST_F(AdvancedPageTest, TheProcessLookupChoicesAreTranslated) {
    // Set before the page is built, because the choices get their texts then.
    test::ScopedLanguage chinese(QStringLiteral("zh-Hans"));
    auto page = makeAdvanced();
    QComboBox* mode = page->picker("findProcessMode");
    ASSERT_EQ(mode->count(), 3);
    EXPECT_EQ(mode->itemText(0), QStringLiteral("始终"));
    EXPECT_EQ(mode->itemText(1), QStringLiteral("严格"));
    EXPECT_EQ(mode->itemText(2), QStringLiteral("关闭"));
    // The data behind the entry stays the untranslated word; a translated one would end up in the
    // settings file.
    EXPECT_EQ(mode->itemData(0).toString(), QStringLiteral("always"));
}

TEST_F(AdvancedPageTest, CredentialsCanBeTypedWhileTheTrayAppIsAway) {
    trayRunning = false;
    auto page = makeAdvanced();
    QTest::keyClicks(page->usernameField(), "ab");
    QTest::keyClicks(page->passwordField(), "pw");
    // Saved in full although the tray app is away, so nothing typed is lost.
    EXPECT_EQ(onDisk().authentication, "ab:pw");
    // Four keys were pressed, yet one alert is allowed; one per key would make the fields
    // unusable.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].first, i18n::localized(QStringLiteral("settings.advance.apply_failed")));
    EXPECT_EQ(alerts[0].second, i18n::localized(QStringLiteral("settings.advance.saved_not_running")));
    EXPECT_TRUE(listener->settled().isEmpty());
    EXPECT_EQ(page->passwordField()->echoMode(), QLineEdit::Password);
    page->passwordVisibilityButton()->click();
    // Showing the password changes how it is drawn and leaves its text alone.
    EXPECT_EQ(page->passwordField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(page->passwordField()->text(), "pw");
    // Clearing both stores the empty text.
    page->usernameField()->selectAll();
    // Cleared with a key press, as a user would; QLineEdit does not emit textEdited for setText().
    QTest::keyClick(page->usernameField(), Qt::Key_Backspace);
    page->passwordField()->selectAll();
    QTest::keyClick(page->passwordField(), Qt::Key_Backspace);
    EXPECT_EQ(onDisk().authentication, "");

    // A new visit shows the stored value split, masked again.
    store->setCache(std::nullopt);
    // Starts from what is stored and changes one field, so the other settings are written back as
    // they were.
    AdvanceSettings stored = onDisk();
    stored.authentication = "x:y:z";
    ASSERT_TRUE(store->save(stored));
    auto again = makeAdvanced();
    // Split at the first colon, so the rest, with its own colon, is the password.
    EXPECT_EQ(again->usernameField()->text(), "x");
    EXPECT_EQ(again->passwordField()->text(), "y:z");
    EXPECT_EQ(again->passwordField()->echoMode(), QLineEdit::Password);
}

TEST_F(AdvancedPageTest, ThePrefixDialogChecksAddsOnceAndKeepsACancelledText) {
    auto page = makeAdvanced();
    page->addPrefixButton()->click();
    AddIPPrefixDialog* dialog = page->prefixDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->addButton()->isEnabled());
    QTest::keyClicks(dialog->field(), "10.0.0.0/33");
    // Any text enables the button; whether it is a valid prefix is checked when it is submitted.
    EXPECT_TRUE(dialog->addButton()->isEnabled());
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_EQ(dialog->errorMessage(), i18n::localized(QStringLiteral("settings.advance.ip_prefix.invalid")));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(test::saveScreenshot(dialog->grab(), "advanced-ip-prefix-error.png"));
    // A refused prefix must not cause a reload either.
    EXPECT_TRUE(listener->settled().isEmpty());

    QTest::keyClick(dialog->field(), Qt::Key_Backspace);
    QTest::keyClick(dialog->field(), Qt::Key_Backspace);
    QTest::keyClicks(dialog->field(), "8");
    // Editing keeps the message until the next submit.
    EXPECT_FALSE(dialog->errorMessage().isEmpty());
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(onDisk().skipAuthPrefixes, QStringList{"10.0.0.0/8"});
    EXPECT_EQ(listener->settledNames(), QStringList{bus::dashboard::command::hotReloadConfig});
    // Lets waiting events run before the rows for the prefixes are counted.
    QApplication::processEvents();
    ASSERT_EQ(page->removePrefixButtons().size(), 1);

    // Cancelled: the text is there next time, without the old message.
    page->addPrefixButton()->click();
    dialog = page->prefixDialog();
    // The text of a prefix that was added is not kept; only a cancelled one comes back.
    EXPECT_EQ(dialog->field()->text(), "");
    // Not a valid prefix: a cancelled text is kept just as typed, without being checked.
    QTest::keyClicks(dialog->field(), "::1/128x");
    dialog->cancelButton()->click();
    page->addPrefixButton()->click();
    dialog = page->prefixDialog();
    EXPECT_EQ(dialog->field()->text(), "::1/128x");
    EXPECT_EQ(dialog->errorMessage(), "");
    EXPECT_TRUE(test::saveScreenshot(dialog->grab(), "advanced-ip-prefix.png"));
    dialog->cancelButton()->click();

    page->removePrefixButtons().first()->click();
    // Removing takes effect at once, without a question, and reaches the file.
    EXPECT_TRUE(onDisk().skipAuthPrefixes.isEmpty());
}

TEST_F(AdvancedPageTest, ThePageShowsItsPrefixesAndItsTextsWhole) {
    AdvanceSettings stored;
    stored.skipAuthPrefixes = {"192.168.1.0/24", "10.0.0.100/32"};
    stored.authentication = "user:secret";
    // Saved before the page is built, so that it opens with these values.
    ASSERT_TRUE(store->save(stored));
    auto page = makeAdvanced();
    // Taller than the 900 that makeAdvanced() sets, to give the filled page room for its prefix
    // rows.
    page->resize(720, 1500);
    QApplication::processEvents();
    EXPECT_GE(test::expectTextsShownWhole(*page), 5);
    EXPECT_TRUE(test::saveScreenshot(page->grab(), "advanced-page.png"));
    // One remove button for each stored prefix.
    EXPECT_EQ(page->removePrefixButtons().size(), 2);
}

TEST_F(PagesTest, NamesFromTheListAreNeverReadAsMarkup) {
    mirror->applyConfigsUpdate(QVariantMap{{"configs", QVariantList{localEntry("m.yaml", "<b>bold</b>")}}});
    auto page = makePage();
    Q_EMIT page->cards()[0]->deleteRequested();
    ASSERT_EQ(asked.size(), 1);
    // The fixture's asker only records the question, so the real box is built here from what it
    // recorded.
    const auto box = makeQuestionBox(page.get(), asked[0]);
    const QList<QLabel*> labels = box->findChildren<QLabel*>();
    // Without this flag the loop would pass even if no label held the name.
    bool found = false;
    for (QLabel* label : labels) {
        if (label->text().contains("<b>bold</b>")) {
            found = true;
            // Left on its automatic format, a QLabel would recognise the tags and show the word in
            // bold instead of the name as it is.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(found);
}

// A feed names its profile: a right-to-left override or a line break in that name must not
// reorder or split the delete question around it.
TEST_F(PagesTest, TheDeleteQuestionShowsTheNameIsolatedOnOneLine) {
    // U+202E, the right-to-left override, is given by number because it would be invisible in the
    // source and would reorder the line in an editor.
    const QString hostile = QString(QChar(0x202E)) + "Work\nfeed";
    mirror->applyConfigsUpdate(QVariantMap{{"configs", QVariantList{localEntry("m.yaml", hostile)}}});
    auto page = makePage();
    Q_EMIT page->cards()[0]->deleteRequested();
    ASSERT_EQ(asked.size(), 1);
    // Expects the name in the form shownName() gives it, so the question has to pass it through
    // that function; the check below rules out the raw name beside it.
    EXPECT_TRUE(asked[0].message.contains(names::shownName(hostile))) << asked[0].message.toStdString();
    EXPECT_FALSE(asked[0].message.contains(hostile));
}
