/*
 * Takes the helper's update window through its states and then tries the relaunch that follows an
 * update. The window gets its effects as functions in `Options`, so the tests can count quits and
 * closes and record the restart command without running it. The last test does run that command,
 * against a real `sleep` process, and lets the started program report what it found.
 */
#include "menubar/dialogs/HelperUpdateWindow.h"
#include "menubar/dialogs/AppRelaunch.h"
#include "menubar/dialogs/DialogHost.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarnwick::dialogs {
namespace {

using Kind = HelperUpdateState::Kind;

// Hidden buttons remain children of the window, so the text alone is not enough to pick one.
// `isVisibleTo` leaves aside whether the window itself is on screen; null means no such button is
// shown.
QPushButton* visibleButton(QWidget& window, const QString& text) {
    for (QPushButton* b : window.findChildren<QPushButton*>()) {
        if (b->isVisibleTo(&window) && b->text() == text)
            return b;
    }
    return nullptr;
}

// Each state's texts show whole inside the window (a picture when asked for).
void save(QWidget& window, const QString& name) {
    QCoreApplication::processEvents();
    EXPECT_GE(test::expectTextsShownWhole(window), 1) << name.toStdString();
    EXPECT_TRUE(test::saveScreenshot(window.grab(), name)) << name.toStdString();
}

TEST(HelperUpdate, VersionLineAndTheUpdateThatSucceedsThenRestarts) {
    QApplication::setWindowIcon(QIcon(":/icons/app-icon.svg"));
    QList<QPair<QString, QStringList>> started;
    int quits = 0;
    HelperUpdateWindow::Options options;
    options.onUpdate = []() -> QCoro::Task<bool> { co_return true; };
    options.quit = [&] { quits += 1; };
    // Records the command instead of running it. Answering true reports a successful start, after
    // which the window is expected to call `quit`.
    options.startDetached = [&](const QString& program, const QStringList& arguments) {
        started.append({program, arguments});
        return true;
    };
    options.program = "/opt/tarnwick/bin/Tarnwick";
    // A fixed number lets the test compare the whole list of arguments; no such process has to
    // exist.
    options.pid = 4242;
    HelperUpdateWindow window("1.2.0", "1.2.8", 14, options);
    window.show();
    EXPECT_EQ(window.versionText(), "v1.2.0 → v1.2.8 (14)");
    save(window, "helper-update-available.png");

    visibleButton(window, localizedText("helper.action.update_now"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.state().kind == Kind::success; }, 5000));
    // With the update done, the old version and the arrow drop out. In the next test the number is
    // `nullopt`, and the parentheses go as well.
    EXPECT_EQ(window.versionText(), "v1.2.8 (14)");
    save(window, "helper-update-success.png");

    visibleButton(window, localizedText("helper.action.restart_now"))->click();
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].first, "/bin/sh");
    EXPECT_EQ(started[0].second, relaunchArguments("/opt/tarnwick/bin/Tarnwick", 4242));
    EXPECT_EQ(quits, 1);
}

TEST(HelperUpdate, MissingOrFailedUpdateShowsTheErrorAndLaterRunsOnCloseOnce) {
    int closes = 0;
    HelperUpdateWindow::Options options;
    options.onClose = [&] { closes += 1; };
    HelperUpdateWindow window("1.0", "1.2.8", std::nullopt, options);
    window.show();
    window.startUpdate(); // no update to run: the error at once
    EXPECT_EQ(window.state().kind, Kind::error);
    EXPECT_EQ(window.versionText(), "v1.2.8");
    EXPECT_EQ(window.state().message, localizedText("helper.update.error.unknown"));
    save(window, "helper-update-error.png");

    visibleButton(window, localizedText("update.close"))->click();
    // The click also hides the window; if hiding ran `onClose` again, the count would be 2.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(window.isVisible());

    HelperUpdateWindow::Options later;
    later.onClose = [&] { closes += 1; };
    HelperUpdateWindow second("1.0", "1.2.8", 14, later);
    second.show();
    visibleButton(second, localizedText("helper.action.remind_later"))->click();
    // Both windows add to the same counter, so 2 means one run from each.
    EXPECT_EQ(closes, 2);
}

TEST(HelperUpdate, InstallingStateHasNoButtons) {
    // The update waits until the test ends it (a public signal: QCoro's wait for a private one,
    // as QTimer::timeout, binds a null reference when it resumes).
    QAction finish;
    HelperUpdateWindow::Options options;
    options.onUpdate = [&finish]() -> QCoro::Task<bool> {
        co_await qCoro(&finish, &QAction::triggered);
        // False ends the installing state just as true would, and the final check asks for no more
        // than that.
        co_return false;
    };
    HelperUpdateWindow window("1.0", "1.2.8", 14, options);
    window.show();
    window.startUpdate();
    EXPECT_EQ(window.state().kind, Kind::installing);
    int visible = 0;
    for (QPushButton* b : window.findChildren<QPushButton*>())
        visible += b->isVisibleTo(&window) ? 1 : 0;
    EXPECT_EQ(visible, 0);
    save(window, "helper-update-installing.png");
    // The update ends before the test does: its task must not stay waiting on what goes with it.
    finish.trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.state().kind != Kind::installing; }, 5000));
}

// The restart's waiter starts the program only once the old process has ended: the program
// records whether the old one was still there when it ran.
TEST(AppRelaunch, StartsTheProgramAfterTheProcessEnds) {
    test::TempDir dir;
    QProcess old;
    old.start("/bin/sleep", {"30"});
    ASSERT_TRUE(old.waitForStarted());
    const QString marker = dir.filePath("seen");
    // The space, the quotes and the `$HOME` would be split or expanded by a shell if the path went
    // into the command unquoted, and the program would not be found.
    const QString program = dir.filePath("program with 'quotes' $HOME");
    // `kill -0` sends no signal; it only asks whether the process still exists. The answer,
    // `alive` or `gone`, goes into the marker file.
    test::TempDir::writeFile(program, "#!/bin/sh\nif kill -0 " + QByteArray::number(old.processId()) +
                                          " 2>/dev/null; then s=alive; else s=gone; fi\necho $s > \"" +
                                          marker.toUtf8() + "\"\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ASSERT_TRUE(startAfterExit(program, old.processId(), [](const QString& p, const QStringList& a) {
        return QProcess::startDetached(p, a);
    }));
    // The waiter has been started, but the old process still has most of its 30 seconds to sleep,
    // so the program must not have run yet.
    EXPECT_FALSE(QFileInfo::exists(marker));
    old.kill();
    // Also reaps the old process. Until then a killed process keeps its number, and `kill -0`
    // would still find it.
    old.waitForFinished();
    // Waits for content, not for the file: the shell creates it empty before `echo` writes into
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(marker).size() > 0; }, 10000));
    EXPECT_EQ(test::TempDir::readFile(marker), "gone\n");
}

} // namespace
} // namespace tarnwick::dialogs
