/*
 * Exercises the kernel setup alert on two levels: its static functions are called directly, then
 * the shown box is driven through its buttons. In most tests the opener is a coroutine passed in
 * by the test, which reports success or failure by its bool, so no real page or folder is opened.
 * One test passes no opener and puts a failing xdg-open first on PATH instead. The shown box is
 * held in a QPointer, which turns null when the box is destroyed, so closing after a success and
 * staying after a failure can be told apart.
 */
#include "menubar/dialogs/KernelSetupAlert.h"
#include "common/i18n/Localization.h"
#include "menubar/foundation/Logger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::dialogs {
namespace {

TEST(KernelSetup, NamesTheLinuxBuildOfTheCore) {
    EXPECT_TRUE(KernelSetupAlert::platformWord().startsWith("linux-"));
    // The whole word is pinned for x86_64 alone; on other processors the prefix check above is
    // what holds.
    if (QSysInfo::buildCpuArchitecture() == "x86_64") {
        EXPECT_EQ(KernelSetupAlert::platformWord(), "linux-amd64");
    }
    EXPECT_TRUE(KernelSetupAlert::informativeText().contains(KernelSetupAlert::platformWord()));
    EXPECT_EQ(KernelSetupAlert::releasePage().path(), "/MetaCubeX/mihomo/releases");
}

TEST(KernelSetup, AnswersOpenThePageAndTheFolderInOrderAndSayWhatDidNotOpen) {
    i18n::setLanguage("en");
    test::TempDir dir;
    const QString core = dir.filePath("data/core");
    // The expected texts come from the same lookup as the alert's own, so the table checks which
    // messages appear and in what order, not their wording.
    const QString pageProblem =
        i18n::localized("kernel.setup.page_not_opened").arg(KernelSetupAlert::releasePage().toString());
    const QString folderProblem = i18n::localized("kernel.setup.folder_not_opened");
    struct Case {
        KernelSetupAlert::Answer answer;
        bool opens;
        QList<QUrl> opened;
        std::optional<QString> problem;
    };
    const QList<QUrl> both{KernelSetupAlert::releasePage(), QUrl::fromLocalFile(core)};
    // A download asks for the page first and the folder second, and goes on to the folder even
    // when the page failed; that is why its failing row holds both addresses and two problems
    // joined by a newline, page first. Cancel asks for nothing, so a failing opener gives it no
    // problem to report.
    const Case cases[] = {
        {KernelSetupAlert::Answer::cancel, true, {}, std::nullopt},
        {KernelSetupAlert::Answer::download, true, both, std::nullopt},
        {KernelSetupAlert::Answer::openFolder, true, {QUrl::fromLocalFile(core)}, std::nullopt},
        {KernelSetupAlert::Answer::cancel, false, {}, std::nullopt},
        {KernelSetupAlert::Answer::download, false, both, pageProblem + "\n" + folderProblem},
        {KernelSetupAlert::Answer::openFolder, false, {QUrl::fromLocalFile(core)}, folderProblem},
    };
    for (const Case& c : cases) {
        QList<QUrl> opened;
        // The opener is a temporary closure, and its coroutine reads the captures through it.
        // runTask hands back the finished result, so the closure and the list outlive each use.
        const std::optional<QString> problem =
            test::runTask(KernelSetupAlert::act(c.answer, core, [&](QUrl url) -> QCoro::Task<bool> {
                opened.append(url);
                co_return c.opens;
            }));
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(problem, c.problem);
    }
    EXPECT_TRUE(QFileInfo(core).isDir()); // made before it was shown
}

TEST(KernelSetup, TheBoxShowsThePathCopiesItAndStaysWhenNothingOpens) {
    i18n::setLanguage("en");
    test::TempDir dir;
    const QString folder = dir.filePath("data/core");
    const QString path = folder + "/mihomo";
    // Captured by reference: setting it to true further down changes what the opener of the box
    // already on show answers.
    bool opens = false;
    QList<QUrl> opened;
    QPointer<KernelSetupAlert> box =
        KernelSetupAlert::show(folder, path, nullptr, [&](QUrl url) -> QCoro::Task<bool> {
            opened.append(url);
            co_return opens;
        });
    ASSERT_TRUE(box);
    EXPECT_EQ(box->pathField()->text(), path);
    EXPECT_TRUE(box->pathField()->isReadOnly());
    // The test finds the advice by its text among all labels of the box.
    bool advised = false;
    for (const QLabel* label : box->findChildren<QLabel*>())
        advised = advised || label->text() == KernelSetupAlert::adviceText(path);
    EXPECT_TRUE(advised);

    QTest::mouseClick(box->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), path);

    QTest::mouseClick(box->folderButton(), Qt::LeftButton);
    // The opener's answer may arrive after the click has returned, so the event loop has to run.
    // Testing the pointer first keeps the condition valid if the box closes by mistake.
    ASSERT_TRUE(QTest::qWaitFor([&] { return box && !box->problemLabel()->isHidden(); }, 5000));
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->folderButton()->isEnabled());
    EXPECT_EQ(box->problemLabel()->text(), i18n::localized("kernel.setup.folder_not_opened"));
    EXPECT_FALSE(box->problemLabel()->isHidden());
    // One entry after two clicks: copying the path opens nothing, and the folder button asks once.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});

    opens = true;
    QTest::mouseClick(box->folderButton(), Qt::LeftButton);
    // A hidden box would still be non-null, so this waits for its destruction, not just for its
    // closing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box; }, 5000)) << "closes once the folder opened";
}

// An opener that starts and fails (xdg-open without a handler ends with status 3) opened nothing:
// the box stays and says so, and the log says why.
TEST(KernelSetup, AnOpenerThatStartsAndFailsKeepsTheBoxAndSaysSo) {
    i18n::setLanguage("en");
    test::TempDir dir;
    const QByteArray oldPath = qgetenv("PATH");
    test::TempDir::writeFile(dir.filePath("bin/xdg-open"), "#!/bin/sh\nexit 3\n");
    // The script has to be executable to be started. setPermissions replaces the whole set, so
    // reading and writing are named again.
    QFile::setPermissions(dir.filePath("bin/xdg-open"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The script's folder goes first, so a search of PATH meets it before an installed xdg-open.
    qputenv("PATH", QFile::encodeName(dir.filePath("bin")) + ':' + oldPath);
    const QString folder = dir.filePath("data/core");
    routeSharedReportsToLog(); // the opener logs as the shared code does, as in the app
    test::LogCapture log;
    QPointer<KernelSetupAlert> box = KernelSetupAlert::show(folder, folder + "/mihomo");
    QTest::mouseClick(box->folderButton(), Qt::LeftButton);
    // Ends on either outcome, the box gone or the problem shown; the two asserts below then tell
    // which one it was.
    const bool said = QTest::qWaitFor([&] { return !box || !box->problemLabel()->isHidden(); }, 20000);
    // Put back before the asserts: a failing ASSERT leaves the test at once and would leave the
    // script on PATH for the tests after it.
    qputenv("PATH", oldPath);
    ASSERT_TRUE(said);
    ASSERT_TRUE(box) << "closed as if the folder had opened";
    EXPECT_EQ(box->problemLabel()->text(), i18n::localized("kernel.setup.folder_not_opened"));
    EXPECT_TRUE(log.contains("<WARN> [UI] Open failed: " + folder + " (xdg-open ended with status 3)"))
        << log.entries().join('\n').toStdString();
    box->close();
}

// Every word-wrapped label of the box shows its whole text: the box is as tall as its texts.
void expectTextsWhole(QWidget* box, const char* when) {
    // Lets pending layout and resize events run, so the heights read below are the settled ones.
    QApplication::processEvents();
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        if (label->isHidden() || !label->wordWrap())
            continue;
        // heightForWidth is the height the wrapped text needs at the width the label really got; a
        // smaller label cuts its last lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << when << ": cut: " << label->text().toStdString();
    }
    EXPECT_GE(box->height(), box->heightForWidth(box->width())) << when;
}

// Both openers fail: the second press adds a second red paragraph, and the box grows again.
TEST(KernelSetup, TheBoxGrowsWithEachParagraphOfWhatDidNotOpen) {
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        i18n::setLanguage(language);
        test::TempDir dir;
        const QString folder = dir.filePath("data/core");
        QPointer<KernelSetupAlert> box = KernelSetupAlert::show(
            folder, folder + "/mihomo", nullptr, [](QUrl) -> QCoro::Task<bool> { co_return false; });
        ASSERT_TRUE(box);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        expectTextsWhole(box, "at first");

        QTest::mouseClick(box->folderButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box->problemLabel()->isHidden(); }, 5000));
        expectTextsWhole(box, "one paragraph");

        QTest::mouseClick(box->downloadButton(), Qt::LeftButton);
        // The label is already visible from the first problem, so its visibility would prove
        // nothing here. The newline between the two paragraphs shows that the second has arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->problemLabel()->text().contains('\n'); }, 5000));
        expectTextsWhole(box, "two paragraphs");
        EXPECT_TRUE(test::saveScreenshot(box->grab(),
                                         QStringLiteral("kernel-setup-two-problems-%1.png").arg(language)));
        box->close();
    }
    // The language is shared by the whole process, so the tests that follow get English back.
    i18n::setLanguage("en");
}

} // namespace
} // namespace tarnwick::dialogs
