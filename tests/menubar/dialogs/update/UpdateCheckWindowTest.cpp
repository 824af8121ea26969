/*
 * Tests the update window together with a real UpdateChecker that reads a local release feed. A
 * test fills the feed, runs a check or sets a state by hand, and then reads the window as a user
 * would, by its visible buttons, labels, size and place. The checker owns the state and the window
 * follows it; clicks lead back from the window to the checker. Pages are opened through a function
 * set by the test or through a failing xdg-open on PATH. A second fixture runs the download and
 * the unpacking against a temporary prefix.
 */
#include "menubar/dialogs/update/UpdateCheckWindow.h"
#include "common/i18n/Localization.h"
#include "menubar/update/UpdateChecker.h"
#include "menubar/update/UpdateError.h"
#include "tests/menubar/update/UpdateTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::update {
namespace {

using test::release;
using Kind = UpdateCheckState::Kind;

void save(QWidget& window, const QString& name) {
    const QImage image = window.grab().toImage();
    // A failed assert leaves this helper alone, so the calling test goes on without the picture.
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(test::saveScreenshot(image, name)) << name.toStdString();
}

// Lists the titles of the buttons not hidden inside the window. isVisibleTo asks about the button
// relative to its window, so the answer does not depend on the window itself being on show.
QStringList buttonTitles(const QWidget& window) {
    QStringList titles;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->isVisibleTo(&window))
            titles.append(button->text());
    }
    return titles;
}

// Finds a visible button by its translated title. The lookup uses the language of the moment, so
// the window must already show its texts in that language. Null means that no such button is on
// offer, which some tests expect.
QPushButton* button(const QWidget& window, const QString& key) {
    for (QPushButton* b : window.findChildren<QPushButton*>()) {
        if (b->isVisibleTo(&window) && b->text() == i18n::localized(key))
            return b;
    }
    return nullptr;
}

// A part of the label's text is enough, so callers can look for a version or a reason inside a
// longer sentence.
bool showsText(const QWidget& window, const QString& text) {
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&window) && label->text().contains(text))
            return true;
    }
    return false;
}

// The order of the members matters. The checker is built from the feed, the network manager and
// the clock, and the window holds a plain pointer to the checker. Members are destroyed in reverse
// order, so the window goes first, then the checker, then what the checker was given.
class UpdateWindow : public ::testing::Test {
protected:
    void SetUp() override {
        QApplication::setWindowIcon(QIcon(":/icons/app-icon.svg"));
        // The running version that releases are compared with: 1.0.0 counts as current and
        // anything above it as an update.
        QCoreApplication::setApplicationVersion("1.0.0");
        checker = std::make_unique<UpdateChecker>(test::checkerOptions(feed, network, clock));
        window = std::make_unique<UpdateCheckWindow>(checker.get());
        window->show();
    }

    // The version belongs to the whole process, so it is cleared for the tests that follow.
    void TearDown() override { QCoreApplication::setApplicationVersion(QString()); }

    test::LocalReleaseFeed feed;
    QNetworkAccessManager network;
    async::ManualClock clock;
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<UpdateCheckWindow> window;
};

// Holds two headings, bullets with strong text, code and a link, and a quote. The link to
// example.org/12 is the one a later test follows.
const QString kNotes = "### 新增\n- Rules for the current site from the clipboard\n- **Faster** start with "
                       "`mixed-port`\n### 修复\n- Quit no longer hangs, see [#12](https://example.org/12)\n"
                       "> Back up your profiles first";

TEST_F(UpdateWindow, UpdateAvailableGrowsAroundItsCentreAndListsReleases) {
    auto latest = release("v1.2.0-beta.3", false, kNotes);
    // The archive makes the release installable, which is why the window offers a download instead
    // of the release page.
    latest.assets = feed.publishArchive("Tarnwick-1.2.0-linux-x86_64.tar.gz", "x");
    feed.setReleases({release("v1.0.0", false, "### Other\n- First release"), latest,
                      release("v1.1.0", false, QString())});
    EXPECT_EQ(window->size(), UpdateCheckWindow::kSmallSize);
    save(*window, "update-checking.png");
    // Taken while the window is small, to compare with the centre after it has grown.
    const QPoint centre = window->geometry().center();

    test::runTask(checker->checkRecentReleases());
    EXPECT_EQ(window->size(), UpdateCheckWindow::kLargeSize);
    // Two pixels are allowed, since halving an odd difference in size rounds.
    EXPECT_LE((window->geometry().center() - centre).manhattanLength(), 2);
    EXPECT_TRUE(window->isRightPanelShown());
    // The whole list is compared, so an extra button or a different order fails as well.
    EXPECT_EQ(buttonTitles(*window),
              QStringList({i18n::localized("update.download"), i18n::localized("update.remind_later")}));
    EXPECT_TRUE(showsText(*window, "1.2.0 Beta 3"));
    EXPECT_TRUE(
        showsText(*window, QDate(2025, 3, 5).toString(i18n::localized("update.release_date_format"))));
    EXPECT_TRUE(showsText(*window, i18n::localized("update.changelog.current_version")));
    save(*window, "update-available.png");

    window->closeWindow();
    EXPECT_FALSE(window->isVisible());
}

// Each showing puts the panel in the middle of the screen, whatever place it was left in, and a
// panel that grows where it was stays within the screen.
TEST_F(UpdateWindow, EachShowingIsCentredAndTheWindowStaysOnTheScreen) {
    const QRect area = window->screen()->availableGeometry();
    // Measured with the frame, so the title bar counts as part of the window.
    auto centredOnScreen = [&] {
        return (window->frameGeometry().center() - area.center()).manhattanLength() <= 2;
    };
    EXPECT_TRUE(centredOnScreen()) << window->frameGeometry().x() << "," << window->frameGeometry().y();

    // Left half off the screen, as a window system's stale place leaves it.
    window->move(area.left() - 225, area.top() - 45);
    // Closing and showing the same window again must centre it anew, without building a new one.
    window->closeWindow();
    window->show();
    EXPECT_TRUE(centredOnScreen()) << window->frameGeometry().x() << "," << window->frameGeometry().y();

    // Grown while near a corner: around its centre, but not beyond the screen's edges.
    window->move(area.left() + 10, area.top() + 10);
    auto latest = release("v2.0.0", false, kNotes);
    latest.assets = feed.publishArchive("Tarnwick-2.0.0-linux-x86_64.tar.gz", "x");
    feed.setReleases({latest});
    // The window grows by itself when the check ends, as the offer needs the large panel.
    test::runTask(checker->checkRecentReleases());
    EXPECT_EQ(window->size(), UpdateCheckWindow::kLargeSize);
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y();
}

TEST_F(UpdateWindow, ReleaseWithoutInstallableFileOffersItsPage) {
    // No archive is published for this release, so there is nothing to install and the page is the
    // way to it.
    feed.setReleases({release("v2.0.0", false, kNotes)});
    QList<QUrl> opened;
    // Returning true tells the window that the page was opened, so no error follows.
    window->setOpenUrl([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    test::runTask(checker->checkRecentReleases());
    QPushButton* page = button(*window, "update.open_release_page");
    ASSERT_NE(page, nullptr);
    page->click();
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://example.org/releases/v2.0.0")}));
    // Opening the page is not an update: the offer stays as it was.
    EXPECT_EQ(checker->checkState().kind, Kind::updateAvailable);
}

// With nothing to open web pages, the window says so and shows the address to copy.
TEST_F(UpdateWindow, AReleasePageNothingCanOpenIsShownToCopy) {
    feed.setReleases({release("v2.0.0", false, kNotes)});
    window->setOpenUrl([](const QUrl&) { return false; });
    test::runTask(checker->checkRecentReleases());
    QPushButton* page = button(*window, "update.open_release_page");
    ASSERT_NE(page, nullptr);
    page->click();
    // The failure replaces the offer with an error that carries the address.
    EXPECT_EQ(
        checker->checkState(),
        UpdateCheckState::error(
            i18n::localized("update.release_page_not_opened").arg("https://example.org/releases/v2.0.0")));
    // The address is of use only if it can be marked and copied, so the label that shows it must
    // allow selection with the mouse.
    bool selectable = false;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisibleTo(window.get()) && label->text().contains("https://example.org/releases/v2.0.0"))
            selectable = label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
    }
    EXPECT_TRUE(selectable);
    EXPECT_GT(test::expectTextsShownWhole(*window), 0);
    save(*window, "update-release-page-not-opened.png");
}

// The desktop's opener that runs and fails (xdg-open ends with 3 without a browser) is a failure
// too, said with its status, not taken for an opened page.
TEST_F(UpdateWindow, AReleasePageWhoseOpenerFailsIsShownToCopy) {
    test::TempDir tools;
    test::TempDir::writeFile(tools.filePath("xdg-open"), "#!/bin/sh\nexit 3\n");
    QFile::setPermissions(tools.filePath("xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // No opener is set in this test, so the click goes to the desktop's own, and the script is
    // found before an installed one.
    qputenv("PATH", QFile::encodeName(tools.path()) + ":" + path);
    feed.setReleases({release("v2.0.0", false, kNotes)});
    test::runTask(checker->checkRecentReleases());
    test::LogCapture log;
    QPushButton* page = button(*window, "update.open_release_page");
    ASSERT_NE(page, nullptr);
    page->click();
    // Built in advance as a whole state, so the wait ends on exactly this message and not on just
    // any error.
    const UpdateCheckState said = UpdateCheckState::error(
        i18n::localized("update.release_page_opener_failed")
            .arg("https://example.org/releases/v2.0.0", "xdg-open ended with status 3"));
    // The script's exit status is known only once its process has ended, so the result comes some
    // time after the click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return checker->checkState() == said; }, 20000));
    qputenv("PATH", path);
    EXPECT_EQ(
        log.matching("Open failed: https://example.org/releases/v2.0.0: xdg-open ended with status 3").size(),
        1);
}

// A link in the notes goes to the release page's opener; one that cannot be opened (nothing opens
// web pages, or the opener ends with a failure) is said beside the notes, and the offer stays.
// The title bar stays on the screen, also while the window system has not framed the panel yet
// (a move then places the panel itself, and the title bar goes above it).
TEST(UpdateWindowPlace, TheTitleBarStaysOnTheScreen) {
    const QRect area(0, 0, 1600, 1000);
    const QSize panel = UpdateCheckWindow::kLargeSize;
    // What a window system adds to the panel on both axes: 750 by 500 becomes 752 by 521. A border
    // of zero means that no frame is there yet.
    const QSize framed(2, 21); // one pixel each side, a 20-pixel title bar
    const int titleRoom = 20;
    struct Case {
        const char* name;
        QRect frame;
        QSize border;
        QPoint placed;
    };
    // An empty frame asks for the centre. Framed, that is (1600-752)/2 = 424 and (1000-521)/2 =
    // 239, rounded down. Without a frame the title bar is still to come, so its 20 pixels are set
    // aside: x is 425 and y is (1000-520)/2 + 20 = 260. A place beyond an edge is pulled back: at
    // the top to 0, or to 20 without a frame, and at the bottom right to 1600-750 = 850 and
    // 1000-500 = 500.
    const Case cases[] = {
        {"centred, framed", QRect(), framed, QPoint(424, 239)},
        {"centred, not framed yet", QRect(), QSize(0, 0), QPoint(425, 260)},
        {"at the corner, framed", QRect(-120, -60, 752, 521), framed, QPoint(0, 0)},
        {"at the corner, not framed yet", QRect(-120, -60, 750, 500), QSize(0, 0), QPoint(0, 20)},
        {"past the bottom right, not framed yet", QRect(1500, 900, 750, 500), QSize(0, 0), QPoint(850, 500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint placed = UpdateCheckWindow::placeWithin(area, c.frame, panel, c.border, titleRoom);
        EXPECT_EQ(placed, c.placed);
        // Where the window system then puts the title bar: above the panel by its height.
        const int titleTop = c.border.height() > 0 ? placed.y() : placed.y() - titleRoom;
        // Without a frame the title bar is added above the panel, so the panel itself must start
        // at least 20 pixels down.
        EXPECT_GE(titleTop, area.top());
        EXPECT_GE(placed.x(), area.left());
    }
}

TEST_F(UpdateWindow, ALinkInTheNotesThatCannotBeOpenedIsSaidBesideTheNotes) {
    test::TempDir tools;
    test::TempDir::writeFile(tools.filePath("xdg-open"), "#!/bin/sh\nexit 3\n");
    QFile::setPermissions(tools.filePath("xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    auto latest = release("v2.0.0", false, kNotes);
    latest.assets = feed.publishArchive("Tarnwick-2.0.0-linux-x86_64.tar.gz", "x");
    feed.setReleases({latest});
    test::runTask(checker->checkRecentReleases());
    // Kept to show after each round that a link that failed changed neither the state nor the
    // buttons.
    const UpdateCheckState offer = checker->checkState();
    ASSERT_EQ(offer.kind, Kind::updateAvailable);
    const QStringList offered = buttonTitles(*window);
    struct Case {
        const char* opener;
        bool desktop; // the desktop's own opener (the failing xdg-open) rather than one set here
        const char* language;
        QString said;
    };
    // The texts are taken for a named language, as the table is built before a round sets its own.
    // The Chinese row is written out in full, so it also pins that the reason in brackets is
    // translated, not just the sentence around it.
    const Case cases[] = {
        {"nothing opens web pages", false, "en",
         i18n::localizedIn("en", "update.release_page_not_opened").arg("https://example.org/12")},
        {"the opener fails", true, "en",
         i18n::localizedIn("en", "update.release_page_opener_failed")
             .arg("https://example.org/12", "xdg-open ended with status 3")},
        // The reason in the user's language too.
        {"the opener fails, in Chinese", true, "zh-Hans",
         QStringLiteral("无法打开 https://example.org/12（xdg-open 以状态 3 结束）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        const test::ScopedLanguage language(c.language);
        QList<QUrl> opened;
        if (c.desktop) {
            // An empty function gives the window its default opener back, which runs the failing
            // script from PATH.
            window->setOpenUrl(nullptr);
            qputenv("PATH", QFile::encodeName(tools.path()) + ":" + path);
        } else {
            // The list lives for this round alone while the window keeps the function, so the next
            // round sets its opener before it follows a link.
            window->setOpenUrl([&](const QUrl& url) {
                opened.append(url);
                return false;
            });
        }
        QLabel* linked = nullptr;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisibleTo(window.get()) && label->text().contains("href=\"https://example.org/12\""))
                linked = label;
        }
        ASSERT_NE(linked, nullptr);
        // Sends the signal a click on the link would send, without having to know where the link
        // is drawn.
        Q_EMIT linked->linkActivated("https://example.org/12");
        auto* note = window->findChild<QLabel*>("noteLinkProblem");
        ASSERT_NE(note, nullptr);
        // The note of the round before may still be on show, so the wait needs the right text as
        // well as a visible label.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return note->isVisibleTo(window.get()) && note->text() == c.said; }, 20000))
            << note->text().toStdString();
        // Put back after the wait, when the script has been started, and before the remaining
        // checks.
        qputenv("PATH", path);
        if (!c.desktop) {
            EXPECT_EQ(opened, QList<QUrl>({QUrl("https://example.org/12")}));
        }
        EXPECT_TRUE(note->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        // Here the offer survives, unlike a failure of the release page button, which turns the
        // state into an error.
        EXPECT_EQ(checker->checkState(), offer);
        EXPECT_EQ(buttonTitles(*window), offered);
        EXPECT_TRUE(window->isRightPanelShown());
    }
    save(*window, "update-note-link-not-opened.png");
}

// The feed names the page; only an https web page reaches the desktop's opener.
TEST_F(UpdateWindow, AReleasePageThatIsNotAnHttpsAddressIsNeverOpened) {
    QList<QUrl> opened;
    // This opener would report success, so an error below can come only from a refusal before it
    // was asked.
    window->setOpenUrl([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    // Covers other schemes, a bare path, plain http and https without a host: the same rule as for
    // links in the notes.
    for (const char* address : {"file:///tmp/evil.desktop", "javascript:alert(1)", "/usr/bin/xterm",
                                "http://example.org/releases/v2.0.0", "https:///no-host"}) {
        auto latest = release("v2.0.0", false, kNotes);
        latest.htmlUrl = address;
        feed.setReleases({latest});
        // Each check replaces the error of the round before with a new offer, which brings the
        // page button back.
        test::runTask(checker->checkRecentReleases());
        QPushButton* page = button(*window, "update.open_release_page");
        ASSERT_NE(page, nullptr) << address;
        page->click();
        EXPECT_EQ(checker->checkState().kind, Kind::error) << address;
    }
    // Looked at after all the addresses, so not one of them may have reached the opener.
    EXPECT_TRUE(opened.isEmpty());
}

// A check that does not end can be cancelled: the window closes and the check ends with it.
TEST_F(UpdateWindow, TheCheckCanBeCancelled) {
    // The body stops after the opening bracket of a list, so there is never a complete answer to
    // parse.
    test::LocalHttpServer::Response trickling{200, "[", "application/json"};
    trickling.trickle = true;
    feed.server.setResponse(test::LocalReleaseFeed::kReleasesPath, trickling);
    bool done = false;
    // The checker and the flag are passed as parameters because a coroutine copies its parameters
    // into its frame. Captures would stay in the closure, which is gone after this statement while
    // the check still runs.
    auto task = [](UpdateChecker* c, bool* finished) -> QCoro::Task<void> {
        co_await c->checkRecentReleases();
        *finished = true;
    }(checker.get(), &done);
    // Waits until the request has reached the server, so that the cancel meets a check that is
    // really under way.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return feed.server.requestCount(test::LocalReleaseFeed::kReleasesPath) == 1; }, 10000));
    EXPECT_EQ(checker->checkState().kind, Kind::checking);
    QPushButton* cancel = button(*window, "update.cancel");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_FALSE(window->isVisible());
    // The coroutine writes to a local variable of this test, so the test must not go on to its end
    // before the coroutine has finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(checker->checkState(), UpdateCheckState::error(i18n::localized("update.check_cancelled")));
}

TEST_F(UpdateWindow, UpToDateOffersTheHistoryOnlyWhenThereIsOne) {
    // The one release in the feed is the running version, so there is nothing to offer but there
    // is a history to show.
    feed.setReleases({release("v1.0.0", false, kNotes)});
    test::runTask(checker->checkRecentReleases());
    EXPECT_EQ(window->size(), UpdateCheckWindow::kSmallSize);
    EXPECT_FALSE(window->isRightPanelShown());
    save(*window, "update-up-to-date.png");
    QPushButton* history = button(*window, "update.view_changelog");
    ASSERT_NE(history, nullptr);
    history->click();
    EXPECT_EQ(window->size(), UpdateCheckWindow::kLargeSize);
    EXPECT_TRUE(window->isRightPanelShown());
    // Once the history is open, the button that opens it has no more use and goes.
    EXPECT_EQ(button(*window, "update.view_changelog"), nullptr);

    // A re-check keeps the large panel; the list comes back when it is filled.
    test::runTask(checker->checkRecentReleases());
    EXPECT_EQ(window->size(), UpdateCheckWindow::kLargeSize);
    EXPECT_TRUE(window->isRightPanelShown());

    feed.setReleases({});
    // A new window is needed, since the first one already has its history open and keeps the large
    // panel. With an empty feed there is no history, and closing is all that is left.
    auto fresh = std::make_unique<UpdateCheckWindow>(checker.get());
    fresh->show();
    test::runTask(checker->checkRecentReleases());
    EXPECT_EQ(buttonTitles(*fresh), QStringList({i18n::localized("update.close")}));
}

TEST_F(UpdateWindow, DownloadInstallingAndErrorStates) {
    // This check gives the window the version it names while downloading: the downloading state
    // set below carries progress and sizes but no version.
    feed.setReleases({release("v2.1.0-beta.4", false, kNotes)});
    test::runTask(checker->checkRecentReleases());

    // Setting the state by hand shows each stage without a real download: 42 of 100 MiB, a share
    // of 0.42.
    checker->setCheckState(UpdateCheckState::downloading(0.42, 42 * 1024 * 1024, 100 * 1024 * 1024));
    EXPECT_EQ(window->size(), UpdateCheckWindow::kSmallSize);
    EXPECT_FALSE(window->isRightPanelShown());
    EXPECT_TRUE(showsText(*window, "2.1.0 Beta 4"));
    // The separator between the amount received and the total.
    EXPECT_TRUE(showsText(*window, " / "));
    EXPECT_EQ(buttonTitles(*window), QStringList({i18n::localized("update.cancel")}));
    save(*window, "update-downloading.png");

    checker->setCheckState(UpdateCheckState::installing("正在安装..."));
    EXPECT_TRUE(showsText(*window, "正在安装..."));
    // An installation under way offers no button at all, neither to cancel nor to close.
    EXPECT_TRUE(buttonTitles(*window).isEmpty());
    save(*window, "update-installing.png");

    checker->setCheckState(UpdateCheckState::error("安装失败: 命令执行失败：Permission denied"));
    EXPECT_TRUE(showsText(*window, "安装失败"));
    EXPECT_EQ(buttonTitles(*window), QStringList({i18n::localized("update.close")}));
    save(*window, "update-error.png");
}

// A failed check says that it failed once: the headline does not restate the message.
TEST_F(UpdateWindow, AFailedCheckSaysSoOnce) {
    // The word that tells of a failure in each language; counting the labels that hold it shows
    // whether the headline repeats the message.
    const struct {
        const char* language;
        QString failed;
    } languages[] = {{"en", "failed"}, {"zh-Hans", "失败"}};
    for (const auto& l : languages) {
        SCOPED_TRACE(l.language);
        i18n::setLanguage(l.language);
        // The message is built after the language was set, so message and headline are in the same
        // language.
        checker->setCheckState(UpdateCheckState::error(
            i18n::localized("update.error.check_failed").arg("Host example.org not found")));
        QStringList saying;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            // Letter case is ignored, so a headline that starts with "Failed" would be counted
            // too.
            if (label->isVisibleTo(window.get()) && label->text().contains(l.failed, Qt::CaseInsensitive))
                saying.append(label->text());
        }
        EXPECT_EQ(saying.size(), 1) << saying.join(" | ").toStdString();
        EXPECT_TRUE(showsText(*window, "Host example.org not found"));
    }
    i18n::setLanguage("en");
}

// A long message is shortened to three whole lines, never clipped mid-line.
TEST_F(UpdateWindow, ALongErrorIsShortenedToSixWholeLines) {
    // 21 characters and sixteen times 38 more make 629, far more than the window has room for.
    const QString message =
        "Installation failed: " + QString("the helper said something rather long ").repeated(16);
    checker->setCheckState(UpdateCheckState::error(message));
    QLabel* shown = nullptr;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisibleTo(window.get()) && label->text().startsWith("Installation failed"))
            shown = label;
    }
    ASSERT_NE(shown, nullptr);
    // Five line breaks make six lines. The breaks are part of the label's text, so the message was
    // cut at line ends before it was set.
    EXPECT_EQ(shown->text().count('\n'), 5) << shown->text().toStdString();
    // The ellipsis character marks that something was left out.
    EXPECT_TRUE(shown->text().endsWith(QChar(0x2026))) << shown->text().toStdString();
    // The whole message stays within reach as the tooltip.
    EXPECT_EQ(shown->toolTip(), message);
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width()));
}

// The reason an entry was not installed is said whole, in either language: which entry, why, and
// that nothing changed.
TEST_F(UpdateWindow, AFailedEntryIsSaidWhole) {
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        test::ScopedLanguage shown(language);
        // The entry and the cause are put together after the language was set, as both the
        // sentence and the cause are translated.
        const QString message =
            UpdateError::entryFailed("bin/Tarnwick", i18n::phrase("update.cause.timed_out")).text();
        checker->setCheckState(UpdateCheckState::error(message));
        EXPECT_TRUE(showsText(*window, message));
        EXPECT_GT(test::expectTextsShownWhole(*window), 0);
        save(*window, QStringLiteral("update-entry-failed-%1.png").arg(language));
    }
}

// A whole update against a local feed, up to the helper, which is never reached here.
class UpdateWindowInstalling : public UpdateWindow {
protected:
    void SetUp() override {
        // The base sets the icon and the version and builds a first checker and window, which are
        // replaced below by a pair that can install.
        UpdateWindow::SetUp();
        const QString prefix = dir.filePath("prefix");
        QDir().mkpath(prefix + "/bin");
        // The prefix holds an installed program, so there is something for the update to replace.
        test::TempDir::writeFile(prefix + "/bin/Tarnwick", "old app");
        QDir().mkpath(dir.filePath("tmp"));
        UpdateCheckerOptions options =
            test::installingOptions(feed, network, clock, prefix, dir.filePath("tmp"));
        // The check for the helper passes at once, so an update goes on to the download whether or
        // not a helper is installed.
        options.checkHelper = []() -> QCoro::Task<void> { co_return; };
        // The window points to the old checker, so it has to go before that checker is replaced.
        window.reset();
        checker = std::make_unique<UpdateChecker>(options);
        window = std::make_unique<UpdateCheckWindow>(checker.get());
        window->show();
    }

    // Offers a release whose download is `bytes`.
    void offer(const QByteArray& bytes) {
        auto latest = release("v2.0.0", false, kNotes);
        latest.assets = feed.publishArchive("Tarnwick-2.0.0-linux-x86_64.tar.gz", bytes);
        feed.setReleases({latest});
        test::runTask(checker->checkRecentReleases());
        // Tells a release that cannot be installed apart from a failure later in the update. It
        // leaves this helper alone, not the test that called it.
        ASSERT_TRUE(checker->isInstallable());
    }

    test::TempDir dir;
};

// A zip served as the release's .tar.gz: said plainly, in both languages, the tool's words only
// in the log.
TEST_F(UpdateWindowInstalling, AWrongArchiveIsSaidPlainly) {
    // The first four bytes are the signature of a zip entry and the other 200 are filler: the
    // file's name says .tar.gz, its contents do not.
    const QByteArray zip = QByteArray("PK\x03\x04", 4) + QByteArray(200, 'z');
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        i18n::setLanguage(language);
        // Offered again in each round, as the check replaces the error that the round before has
        // left.
        offer(zip);
        // A new capture for each round, so the counts of one below refer to this attempt.
        test::LogCapture log;
        QPushButton* update = button(*window, "update.download");
        ASSERT_NE(update, nullptr);
        update->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return checker->checkState().kind == Kind::error; }, 20000));
        // The whole state is compared, so words of the unpacking tool in the user's message would
        // fail here.
        EXPECT_EQ(checker->checkState(),
                  UpdateCheckState::error(i18n::localized("error.update.not_an_archive")));
        EXPECT_EQ(
            log.matching(
                   "<WARN> [Update] Update failed: Unpacking failed: the download is not a .tar.gz archive")
                .size(),
            1)
            << log.entries().join('\n').toStdString();
        // A second line, with the tool's own words. The line checked above does not match this
        // pattern, since "Update failed: " stands there between the tag and "Unpacking failed".
        EXPECT_EQ(log.matching("<WARN> [Update] Unpacking failed: ").size(), 1)
            << log.entries().join('\n').toStdString();
        EXPECT_GT(test::expectTextsShownWhole(*window), 0);
        save(*window, QStringLiteral("update-error-wrong-archive-%1.png").arg(language));
    }
    i18n::setLanguage("en");
}

// The window closed while the update went on: its failure brings the window back with the error,
// instead of leaving it for a later check to overwrite unseen.
TEST_F(UpdateWindowInstalling, AFailureAfterTheWindowClosedIsShown) {
    offer("not an archive");
    QPushButton* update = button(*window, "update.download");
    ASSERT_NE(update, nullptr);
    update->click();
    // Closing is not cancelling: the update goes on without its window.
    window->closeWindow();
    // Makes sure that the window is really gone, so that its being visible below means that it
    // came back.
    ASSERT_FALSE(window->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return checker->checkState().kind == Kind::error; }, 20000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(showsText(*window, i18n::localized("error.update.not_an_archive")));
}

// The menu's item replaces a closed window with a new one; closed again, that one comes back.
TEST_F(UpdateWindowInstalling, AFailureIsShownByTheWindowOfALaterOpening) {
    offer("not an archive");
    QPushButton* update = button(*window, "update.download");
    ASSERT_NE(update, nullptr);
    update->click();
    window->closeWindow();
    // The new window is built before the assignment destroys the old one, so for a moment both
    // follow the same checker.
    window = std::make_unique<UpdateCheckWindow>(checker.get());
    window->show();
    test::runTask(checker->checkRecentReleases()); // leaves the installation on show
    window->closeWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return checker->checkState().kind == Kind::error; }, 20000));
    // The error has to bring up the window that exists now, not the one that was open when the
    // update began.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(showsText(*window, i18n::localized("error.update.not_an_archive")));
}

TEST_F(UpdateWindow, CancelDuringDownloadClosesAndReturnsToTheOffer) {
    feed.setReleases({release("v2.0.0", false, kNotes)});
    test::runTask(checker->checkRecentReleases());
    // Saved before the state changes, as the address of the download is needed to build the
    // expected offer.
    const UpdateCheckState offer = checker->checkState();
    // The download is a state set by hand, with no transfer behind it, so the cancel is tested
    // without depending on timing.
    checker->setCheckState(UpdateCheckState::downloading(0.1, 10, 100));
    QPushButton* cancel = button(*window, "update.cancel");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_FALSE(window->isVisible());
    // Cancelling a download leads back to the complete offer with versions, notes and address,
    // whereas cancelling a check ends in an error state.
    EXPECT_EQ(checker->checkState(),
              UpdateCheckState::updateAvailable("1.0.0", "2.0.0", kNotes, offer.downloadURL));
}

} // namespace
} // namespace tarnwick::update
