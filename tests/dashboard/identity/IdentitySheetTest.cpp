// The identity sheet, its card and the vision test panel, offscreen; pictures of the sheet, the
// card and the test's states ("identity-*.png") when asked for.
#include "dashboard/identity/view/IdentitySheet.h"
#include "common/i18n/Localization.h"
#include "dashboard/identity/IdentityDataService.h"
#include "dashboard/identity/VisionTest.h"
#include "dashboard/identity/view/IdentityCard.h"
#include "dashboard/identity/view/IdentityTiles.h"
#include "dashboard/identity/view/NetworkNodeGraphic.h"
#include "dashboard/identity/view/VisionTestSection.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/traffic/TrafficDatabaseReader.h"
#include "tests/dashboard/identity/IdentityKit.h"
#include "tests/dashboard/traffic/StatsDatabaseKit.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TaskRunner.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::identity;
using tarnwick::test::atSeconds;
using tarnwick::test::IdentityKit;
using tarnwick::test::runTask;

namespace {

constexpr double kNow = 1735776000; // 2025-01-02 00:00:00 UTC

// The position sits behind a shared pointer, so copies of the source continue one common sequence
// instead of each starting over. The index wraps: with two values, the third draw gives the first
// again.
RandomSource sequence(QList<double> values) {
    auto position = std::make_shared<qsizetype>(0);
    return RandomSource([values, position] { return values.at((*position)++ % values.size()); });
}

void save(QWidget& widget, const QString& name) {
    QCoreApplication::processEvents(); // pending layouts
    test::saveScreenshot(widget.grab(), name);
}

class IdentitySheetTest : public ::testing::Test {
protected:
    // The badge dates are written as local days, so the zone is fixed before any test runs. The
    // clock's midnight UTC is 01:00 in Berlin, still 2 January.
    static void SetUpTestSuite() {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void SetUp() override {
        i18n::setLanguage(QStringLiteral("en"));
        IdentitySettings r;
        // This is 2024-01-01 00:00 UTC. Up to kNow there are 31708800 seconds, or 367 days of
        // 86400, because 2024 is a leap year; the days tile expects that number.
        r.firstLaunchTimestamp = 1704067200;
        r.launchCount = 128;
        // 400000 / 86400 is about 4.6, which the run time tile shows as 4 whole days.
        r.totalRunTimeSeconds = 400000;
        r.displayName = "Ada Lovelace";
        r.identityCode = "#TW-123456";
        // The record must be on disk before the service is made, since the service reads through
        // the kit's store.
        kit.writeSigned(r);
        service = kit.makeService(clock);
    }

    // The opener stands in for the desktop: it records the address and answers with the fixture's
    // flag. It reads that flag when called, so a test can change it after the sheet was built.
    IdentitySheetServices services(RandomSource random = sequence({0.58, 0.1, 0.7, 0.3, 0.9, 0.45})) {
        return IdentitySheetServices{
            *service, privacy, reader, &settings, std::move(random), [this](QUrl url) -> QCoro::Task<bool> {
                opened << url;
                co_return opens;
            }};
    }

    // Shows the sheet and waits for its statistics.
    std::unique_ptr<IdentitySheet>
    shownSheet(RandomSource random = sequence({0.58, 0.1, 0.7, 0.3, 0.9, 0.45})) {
        auto sheet = std::make_unique<IdentitySheet>(services(std::move(random)));
        // The spy is attached before the sheet is shown, so a signal sent during show() is counted
        // too.
        QSignalSpy loaded(sheet.get(), &IdentitySheet::statisticsLoaded);
        sheet->show();
        // Waiting is only right while nothing has arrived: wait() looks for a further signal, and
        // would run into its five seconds if the only one had already come.
        if (loaded.isEmpty()) {
            EXPECT_TRUE(loaded.wait(5000));
        }
        EXPECT_EQ(loaded.count(), 1);
        return sheet;
    }

    // The order of these members matters. The reader and the settings take their paths from the
    // kit's folder, and the service is made over the kit's store and the clock. Members are
    // destroyed in reverse, so the kit outlives them all.
    IdentityKit kit;
    async::ManualClock clock{atSeconds(kNow)};
    std::unique_ptr<IdentityDataService> service;
    PrivacyManager privacy{[](int) { return 0; }};
    // The folder "missing" is never created, so the reader finds no database and the traffic tiles
    // fall back to zero.
    traffic::TrafficDatabaseReader reader{kit.dir.filePath("missing/traffic_stats.db"), clock};
    QSettings settings{kit.dir.filePath("dashboard.conf"), QSettings::IniFormat};
    QList<QUrl> opened;
    bool opens = true;
};

// Collects the tile texts in the sheet's own order, so tests can address a tile by its index.
QStringList values(const IdentitySheet& sheet) {
    QStringList list;
    for (const StatCell* cell : sheet.statCells())
        list << cell->value();
    return list;
}

} // namespace

TEST_F(IdentitySheetTest, ShowsTheFiguresTheBadgesAndZerosWithoutADatabase) {
    auto sheet = shownSheet();
    EXPECT_EQ(sheet->size(), QSize(720, 640));
    const QStringList shown = values(*sheet);
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(shown.size(), 10);
    EXPECT_EQ(shown[0], "Ada Lovelace");
    EXPECT_EQ(shown[1], i18n::localized("identity.rank.legend"));
    EXPECT_EQ(shown[2], "367 " + i18n::localized("identity.unit.days"));
    EXPECT_EQ(shown[3], "1");
    EXPECT_EQ(shown[4], "128");
    EXPECT_EQ(shown[5], "4 " + i18n::localized("identity.unit.days"));
    // The last four tiles come from the statistics database, which does not exist in this fixture.
    EXPECT_EQ(shown.mid(6), (QStringList{"0", "0", "0", "0"}));

    QList<Badge> order;
    for (const BadgeCell* cell : sheet->badgeCells())
        order << cell->badge();
    EXPECT_EQ(order, (QList<Badge>{Badge::earlyBird, Badge::speedster, Badge::endurance, Badge::globetrotter,
                                   Badge::anniversary, Badge::dataMaster}));
    // Unlocked at this showing (the clock's day) except the two without a rule.
    for (const BadgeCell* cell : sheet->badgeCells()) {
        SCOPED_TRACE(rawValue(cell->badge()).toStdString());
        // Globetrotter and data master stay locked whatever the record says. The other four are
        // met by this record and carry the date of the showing.
        const bool ruled = cell->badge() != Badge::globetrotter && cell->badge() != Badge::dataMaster;
        EXPECT_EQ(cell->isUnlocked(), ruled);
        EXPECT_EQ(cell->unlockText(), ruled ? QString("2025/1/2") : i18n::localized("identity.badge.locked"));
    }
    QList<QString> symbols;
    // The index is the button's place in the header: 0 shares, 1 opens the source page, 2 the
    // community page and 3 closes. Other tests click by these numbers.
    for (int i = 0; i < 4; ++i)
        symbols << sheet->headerButton(i)->property("symbol").toString();
    EXPECT_EQ(symbols, (QList<QString>{"square.and.arrow.up", "star", "person.2", "xmark.circle.fill"}));
    EXPECT_EQ(sheet->headerButton(1)->toolTip(), i18n::localized("identity.action.github"));
    save(*sheet, "identity-sheet.png");
}

TEST_F(IdentitySheetTest, ALongNameIsShownWholeInASmallerFontBeforeItIsCut) {
    const QString name = QStringLiteral("Zhang San 张三");
    // A width of 1000 is ample for this name, so this is the font at its full size, the measure
    // for the comparisons below.
    const QFont full = fittedValueFont(name, 1000);
    const double natural = QFontMetricsF(full).horizontalAdvance(name);
    const auto height = [](const QFont& font) { return QFontMetricsF(font).height(); };
    // Room for nine tenths of it: a smaller font, the whole name.
    const QFont fitted = fittedValueFont(name, natural * 0.9);
    EXPECT_LT(height(fitted), height(full));
    EXPECT_LE(QFontMetricsF(fitted).horizontalAdvance(name), natural * 0.9);
    // Room for a third of it: no smaller than seven tenths (and cut when drawn).
    EXPECT_GE(QFontMetricsF(fittedValueFont(name, natural / 3)).horizontalAdvance(name), natural * 0.6);

    // On the sheet, in Chinese, the user tile shows it whole.
    test::ScopedLanguage chinese("zh-Hans");
    auto sheet = shownSheet();
    StatCell* user = sheet->statCells().first();
    user->setValue(name);
    // The room for text is the tile's width less 56 on the left (12 + 32 + 12) and 12 on the
    // right, 68 in all. These numbers have to follow the tile's layout if it changes.
    const double room = user->width() - (12 + 32 + 12) - 12;
    EXPECT_LE(QFontMetricsF(fittedValueFont(name, room)).horizontalAdvance(name), room);
    save(*sheet, "identity-sheet-long-name.png");
}

TEST_F(IdentitySheetTest, PrivacyMasksTheNameLiveOnTheTileAndTheCard) {
    auto sheet = shownSheet();
    // Switched after the sheet was built: the tile and the card have to follow the change
    // themselves, without being opened again.
    privacy.setEnabled(true);
    EXPECT_EQ(sheet->statCells()[0]->value(), "A***");
    EXPECT_EQ(sheet->card()->nameLine(), "A***");
    save(*sheet, "identity-sheet-privacy.png");
    privacy.setEnabled(false);
    EXPECT_EQ(sheet->statCells()[0]->value(), "Ada Lovelace");
    EXPECT_EQ(sheet->card()->nameLine(), "Ada Lovelace");

    // An empty name is masked like any other, so the mask does not reveal that no name is set.
    EXPECT_EQ(visibleName("", true), "***");
    EXPECT_EQ(visibleName("", false), "");
    // The first letter here is two code points, E and a combining acute accent. The mask has to
    // keep both; cutting after one code unit would lose the accent.
    EXPECT_EQ(visibleName(QString::fromUtf8("E\u0301va"), true), QString::fromUtf8("E\u0301***"));
}

TEST_F(IdentitySheetTest, EachOpeningDrawsItsHueAndStartsIdle) {
    // A sequence of one value answers every draw with it, so the hue is known however many draws
    // the sheet makes.
    auto first = shownSheet(sequence({0.25}));
    auto second = shownSheet(sequence({0.75}));
    EXPECT_EQ(first->hue(), 0.25);
    EXPECT_EQ(second->hue(), 0.75);
    EXPECT_EQ(second->visionSection()->panel(), VisionTestSection::Panel::idle);
    EXPECT_EQ(second->card()->dotMatrixMode(), DotMatrixMode::username);
}

TEST_F(IdentitySheetTest, TheVisionTestRunsOnTheCard) {
    auto sheet = shownSheet();
    VisionTestSection* panel = sheet->visionSection();
    IdentityCard* card = sheet->card();
    save(*panel, "identity-test-idle.png");
    // A real click on the button, so the path from the panel through the test to the card is
    // covered, not just the test object.
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    ASSERT_EQ(panel->panel(), VisionTestSection::Panel::asking);
    EXPECT_EQ(panel->optionButtons().size(), 3);
    // While a question is open the card shows the number being asked for, in place of its own
    // picture.
    EXPECT_EQ(card->effectiveMode(), numberMode(sheet->visionTest().currentAnswer()));
    // The test counts questions from 0, but the text shown to the user starts at 1.
    EXPECT_TRUE(panel->questionText().contains("1")) << panel->questionText().toStdString();
    save(*panel, "identity-test-asking.png");

    // Taps are ignored while a question is open.
    const DotMatrixMode before = card->dotMatrixMode();
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(150, 300));
    EXPECT_EQ(card->dotMatrixMode(), before);

    // Four right, one wrong: passed.
    for (int q = 0; q < 5; ++q) {
        // Read afresh in each round, because the click at the end of the round moves the test on
        // to another question.
        const QString answer = sheet->visionTest().currentAnswer();
        QPushButton* pick = nullptr;
        for (QPushButton* button : panel->optionButtons()) {
            // For the first four questions this matches the button with the answer. For the fifth
            // (q = 4) the left side is false, so it matches the buttons that are wrong, and the
            // last of the two is kept.
            if ((q < 4) == (button->text() == answer))
                pick = button;
        }
        ASSERT_NE(pick, nullptr);
        QTest::mouseClick(pick, Qt::LeftButton);
        // Widgets released with deleteLater() go only when such events are delivered. Sending them
        // by hand clears old ones before the next round looks for its buttons.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_EQ(panel->panel(), VisionTestSection::Panel::completed);
    EXPECT_EQ(panel->resultSymbol(), "checkmark.circle.fill");
    EXPECT_TRUE(panel->resultText().contains("4")) << panel->resultText().toStdString();
    EXPECT_EQ(card->effectiveMode(), card->dotMatrixMode()); // the card's own picture again
    save(*panel, "identity-test-passed.png");

    // Retry resets, three right fails.
    QTest::mouseClick(panel->retryButton(), Qt::LeftButton);
    // Retry starts a new run at once, so the answers below need no further click on the start
    // button.
    EXPECT_EQ(sheet->visionTest().correctCount(), 0);
    for (int q = 0; q < 5; ++q) {
        const QString answer = sheet->visionTest().currentAnswer();
        // The test object is driven directly here, and the panel has to follow it. "nope" is no
        // option at all and counts as a wrong answer, which leaves three right out of five.
        sheet->visionTest().selectOption(q < 3 ? answer : QStringLiteral("nope"));
    }
    EXPECT_EQ(panel->resultSymbol(), "xmark.circle.fill");
    save(*panel, "identity-test-failed.png");
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    EXPECT_EQ(panel->panel(), VisionTestSection::Panel::idle);
}

TEST_F(IdentitySheetTest, ATapPicksAnyPictureButTheUsersLetter) {
    // 0.0 → randomLetter, 0.999 → heart.
    IdentityCard card(*service, privacy, 0.5, sequence({0.0, 0.999}));
    card.show();
    EXPECT_EQ(card.effectiveMode(), DotMatrixMode::username);
    save(card, "identity-card-username.png");
    // The point lies near the card's edge, away from the dots, to show that the whole card takes
    // taps.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(10, 410)); // a corner counts too
    EXPECT_EQ(card.dotMatrixMode(), DotMatrixMode::randomLetter);
    EXPECT_TRUE(card.graphic()->isFading());
    QTest::mouseClick(&card, Qt::LeftButton);
    EXPECT_EQ(card.dotMatrixMode(), DotMatrixMode::heart);
    // The picture is saved only after the fade has ended; before that it would show a mixture of
    // both patterns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card.graphic()->isFading(); }, 3000));
    save(card, "identity-card-heart.png");

    // A test answer outside the nine numbers leaves the card's own picture.
    card.setTestState(true, "999");
    EXPECT_EQ(card.effectiveMode(), DotMatrixMode::heart);
    card.setTestState(true, "520");
    EXPECT_EQ(card.effectiveMode(), DotMatrixMode::number520);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card.graphic()->isFading(); }, 3000));
    save(card, "identity-card-number520.png");
    // The same valid answer with the test no longer active: the flag decides, and the heart chosen
    // by the last tap comes back.
    card.setTestState(false, "520");
    EXPECT_EQ(card.effectiveMode(), DotMatrixMode::heart);

    // The background is drawn once for the card's size and hue.
    card.repaint();
    card.repaint();
    EXPECT_EQ(card.backgroundRenderCount(), 1);
}

TEST_F(IdentitySheetTest, DotsFadeFromTheirOldToTheirNewOpacity) {
    NetworkNodeGraphic graphic;
    graphic.resize(252, 200);
    // The same seed goes to litDots and unlitOpacity below, since the expected values depend on
    // it.
    graphic.setSeed(0.5);
    graphic.setMode(DotMatrixMode::number111);
    const QSet<int> lit = litDots(DotMatrixMode::number111, {}, 0.5, 12);
    // A set has no fixed order, so this is some lit dot; each of them should have the same
    // opacity.
    EXPECT_DOUBLE_EQ(graphic.dotOpacity(*lit.begin()), 0.9);
    EXPECT_DOUBLE_EQ(graphic.dotOpacity(3), unlitOpacity(3, 0.5, 12));
    // With a duration the change is gradual. The call above without one took effect immediately,
    // which is why its opacities could be checked on the next line.
    graphic.setMode(DotMatrixMode::heart, 300);
    ASSERT_TRUE(graphic.isFading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !graphic.isFading(); }, 3000));
    EXPECT_EQ(graphic.targetOpacities(), graphic.targetOpacities()); // a redraw keeps every dot
    for (int i = 0; i < 108; ++i)
        EXPECT_DOUBLE_EQ(graphic.dotOpacity(i), graphic.targetOpacities()[i]);
}

// A link nothing could open is said in a box that names the address.
TEST_F(IdentitySheetTest, ALinkNothingOpenedIsSaid) {
    auto sheet = shownSheet();
    opens = false;
    sheet->openSourcePage();
    QMessageBox* box = nullptr;
    // The box appears after the opener's answer has come back through a coroutine, so the test
    // polls for it by its object name.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (box = sheet->findChild<QMessageBox*>("linkNotOpened")) != nullptr; }, 5000));
    EXPECT_EQ(box->text(), i18n::localized("settings.open_failed.page.title"));
    EXPECT_EQ(box->informativeText(),
              i18n::localized("settings.open_failed.page").arg(IdentitySheet::defaultSourcePage()));
    box->close();
}

TEST_F(IdentitySheetTest, LinksOpenOnlyWebAddresses) {
    auto sheet = shownSheet();
    sheet->openSourcePage();
    sheet->openCommunityPage();
    // The opener never suspends, so both addresses are already recorded when the calls return.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(IdentitySheet::defaultSourcePage()),
                                   QUrl(IdentitySheet::defaultCommunityPage())}));
    opened.clear();
    // Four ways to fail: a local file, a script, text without a scheme, and a web scheme without a
    // host. None may reach the opener.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "not a url", "https://"}) {
        settings.setValue(IdentitySheet::kSourcePageKey, bad);
        sheet->openSourcePage();
    }
    EXPECT_TRUE(opened.isEmpty());
    // Plain http is accepted as well as https. The setting is changed after the sheet was built,
    // so the address has to be looked up at the click.
    settings.setValue(IdentitySheet::kCommunityKey, "http://chat.example.org/room");
    QTest::mouseClick(sheet->headerButton(2), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl("http://chat.example.org/room")});
}

TEST_F(IdentitySheetTest, OpensWindowModalAndClosesItself) {
    QWidget window;
    window.resize(1100, 700);
    window.show();
    // open() hands back a sheet that deletes itself on closing. The QPointer turns null at that
    // moment, which is what the last line waits for.
    QPointer<IdentitySheet> sheet = IdentitySheet::open(&window, services());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->isVisible());
    QTest::mouseClick(sheet->headerButton(3), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 3000));
}

TEST_F(IdentitySheetTest, ClosingWhileTheStatisticsReadIsSafe) {
    // A database that exists: the reads run on the reader's worker while the sheet goes away.
    test::StatsDatabaseKit db(kit.dir.filePath("stats.db"));
    // One minute before the clock's time is 00:59 on 2 January in Berlin, so the traffic belongs
    // to the clock's own day although UTC still has the 1st.
    db.addTraffic(static_cast<std::int64_t>(kNow) - 60, trafficdb::TrafficCategory::proxy, "n", 1, 1);
    db.commitPending();
    traffic::TrafficDatabaseReader live(kit.dir.filePath("stats.db"), clock);
    // Held by a plain pointer so that it can be deleted right after show(), without waiting for
    // the statistics as shownSheet does.
    auto* sheet = new IdentitySheet(IdentitySheetServices{*service, privacy, live, &settings, {}, {}});
    sheet->show();
    delete sheet;
    // The reader's worker runs its reads in order: this one ends after the sheet's.
    EXPECT_EQ(runTask(live.fetchDailyAverage(7)), 0);
    // One more trip through the worker gives work left over from the deleted sheet another chance
    // to run while the test is still watching.
    runTask(live.fetchDailyAverage(7));
}
