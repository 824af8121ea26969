// Alerts waiting their turn behind the one on screen: a withdrawn question ends every wait on it
// exactly once, the turn goes on to the next alert in order, and a quit settles every wait.
#include "menubar/app/AlertTurns.h"
#include "common/async/DetachedTask.h"
#include "menubar/app/AlertRunner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::app {
namespace {

const QString kKey = QStringLiteral("core.ports");

// Runs the event loop until done holds or ten seconds have passed. The condition is checked before
// the deadline, so one that already holds returns true without handling a single event.
bool waitFor(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // The timer ends this loop after 10 ms so that the condition is looked at again; dialogs,
        // timers and resumed coroutines get their turn meanwhile. A plain sleep would block them.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// What one alert answered, and how often its wait ended.
struct Outcome {
    // 0 means still waiting, and 2 would mean that the same wait was resumed twice.
    int answers = 0;
    // -2 stands for no answer yet, apart from the -1 of an alert that ended without a button and
    // the 0 of its first button.
    int index = -2;
};

// The coroutine goes on after showAlert has returned, so it takes no references: its frame owns
// the alert and a share of the outcome.
QCoro::Task<void> runAndNote(AlertRunner* runner, controller::AlertContent alert,
                             std::shared_ptr<Outcome> outcome) {
    QCoro::Task<int> shown = runner->run(std::move(alert));
    const int index = co_await std::move(shown);
    ++outcome->answers;
    outcome->index = index;
}

// Starts the alert without waiting for it; the caller follows it through the returned outcome. An
// alert with an empty key is not reached by a withdrawal of kKey.
std::shared_ptr<Outcome> showAlert(AlertRunner& runner, const QString& title, const QString& key) {
    auto outcome = std::make_shared<Outcome>();
    controller::AlertContent alert{title, QStringLiteral("text"), {QStringLiteral("OK")}, 0, key};
    async::runDetached(runAndNote(&runner, std::move(alert), outcome), QStringLiteral("Test"),
                       QStringLiteral("Test task"));
    return outcome;
}

// A dialog of its own holding the turn, as the missing core's dialog does.
QCoro::Task<void> adoptDialog(AlertRunner* runner, QPointer<QDialog>* shown) {
    QCoro::Task<bool> turn = runner->turns().waitForTurn();
    // Without a granted turn the dialog must not open, and there is nothing to release either.
    const bool granted = co_await std::move(turn);
    if (!granted)
        co_return;
    auto* box = new QDialog;
    // The box deletes itself when closed, which is why the caller gets it in a QPointer: that
    // turns null instead of dangling.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("holder"));
    // Adopting the box under kKey lets withdraw close it just like an alert with that key.
    runner->adopt(box, kKey);
    // The turn has to be handed back when the dialog ends, or the alerts behind it would wait for
    // ever. Connecting before open() means that no ending can be missed.
    QObject::connect(box, &QDialog::finished, &runner->turns(), &AlertTurns::release);
    box->open();
    *shown = box;
}

// A QMessageBox is a QDialog too, so alerts and the holder's own dialog are both found. Comparing
// the result with a single title also proves that no second box is on screen.
QStringList visibleBoxTitles() {
    QStringList titles;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(widget) && widget->isVisible())
            titles.append(widget->windowTitle());
    }
    return titles;
}

enum class Holder { alert, ownDialog };

struct QueuedCase {
    const char* name;
    Holder holder;
    int queued;
};

class AlertsQueuedBehindAWithdrawnOne : public ::testing::TestWithParam<QueuedCase> {};

// Each queued alert finds its question settled and passes the turn on: every wait ends once, and
// the unrelated alert behind them opens.
TEST_P(AlertsQueuedBehindAWithdrawnOne, EndOnceEachAndPassTheTurnOn) {
    const QueuedCase& param = GetParam();
    AlertRunner runner([] { return false; }, nullptr);

    // Stays null when the holder is a dialog of its own, which has no answer to check later.
    std::shared_ptr<Outcome> holderOutcome;
    QPointer<QDialog> ownDialog;
    if (param.holder == Holder::alert) {
        holderOutcome = showAlert(runner, QStringLiteral("holder"), kKey);
    } else {
        async::runDetached(adoptDialog(&runner, &ownDialog), QStringLiteral("Test"),
                           QStringLiteral("Test task"));
    }
    ASSERT_TRUE(waitFor([] { return visibleBoxTitles() == QStringList{QStringLiteral("holder")}; }));

    std::vector<std::shared_ptr<Outcome>> queued;
    for (int i = 0; i < param.queued; ++i)
        queued.push_back(showAlert(runner, QStringLiteral("queued %1").arg(i), kKey));
    const std::shared_ptr<Outcome> unrelated = showAlert(runner, QStringLiteral("unrelated"), QString());
    // Gives a wrongly opened alert the chance to appear before the check that only the holder is
    // visible.
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleBoxTitles(), QStringList{QStringLiteral("holder")});

    // One call settles the holder and the alerts queued under the same key. The unrelated one can
    // open only after the turn has gone past each of them, so its title is the sign that the whole
    // chain ran.
    runner.withdraw(kKey);
    ASSERT_TRUE(waitFor([&] { return visibleBoxTitles() == QStringList{QStringLiteral("unrelated")}; }))
        << visibleBoxTitles().join(',').toStdString();
    // A few more turns of the loop: a second resumption would come now.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    if (holderOutcome) {
        EXPECT_EQ(holderOutcome->answers, 1);
        EXPECT_EQ(holderOutcome->index, -1);
    }
    for (const auto& outcome : queued) {
        EXPECT_EQ(outcome->answers, 1);
        EXPECT_EQ(outcome->index, -1);
    }
    // It is open but not answered: the withdrawal must not have ended a wait that does not carry
    // the key.
    EXPECT_EQ(unrelated->answers, 0);

    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == QStringLiteral("unrelated"))
            box = qobject_cast<QMessageBox*>(widget);
    }
    ASSERT_NE(box, nullptr);
    box->buttons().first()->click();
    ASSERT_TRUE(waitFor([&] { return unrelated->answers == 1; }));
    EXPECT_EQ(unrelated->index, 0);
    // With nobody left in the queue the turn must be free again, or the next alert would never
    // open.
    EXPECT_FALSE(runner.turns().isTaken());
}

INSTANTIATE_TEST_SUITE_P(Cases, AlertsQueuedBehindAWithdrawnOne,
                         ::testing::Values(QueuedCase{"TwoBehindAnAlert", Holder::alert, 2},
                                           QueuedCase{"ThreeBehindAnAlert", Holder::alert, 3},
                                           QueuedCase{"TwoBehindTheCoreDialog", Holder::ownDialog, 2},
                                           QueuedCase{"ThreeBehindTheCoreDialog", Holder::ownDialog, 3}),
                         [](const ::testing::TestParamInfo<QueuedCase>& test) {
                             // GoogleTest makes this part of the test's name, so the names must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(test.param.name);
                         });

// A quit ends every wait with no answer and opens nothing more; the turns can then go.
TEST(AlertTurnsQuit, SettlesEveryWaitingAlertBeforeTheTurnsGo) {
    // The runner's callback reads this variable by reference, so it is declared first and outlives
    // the runner.
    bool quitting = false;
    auto runner = std::make_unique<AlertRunner>([&quitting] { return quitting; }, nullptr);
    const std::shared_ptr<Outcome> open = showAlert(*runner, QStringLiteral("open"), kKey);
    ASSERT_TRUE(waitFor([] { return visibleBoxTitles() == QStringList{QStringLiteral("open")}; }));
    std::vector<std::shared_ptr<Outcome>> waiting;
    // Only the first shares the open alert's key. The other two have none, so a quit has to end
    // waits whatever their key.
    for (int i = 0; i < 3; ++i)
        waiting.push_back(showAlert(*runner, QStringLiteral("waiting %1").arg(i), i == 0 ? kKey : QString()));

    // Set before the settling, so that a runner asking during it already learns of the quit.
    quitting = true;
    runner->settleForQuit();
    ASSERT_TRUE(waitFor([&] {
        // Waits for more than 0 rather than exactly 1, so a wait that ended twice fails the check
        // below at once instead of running into the time-out.
        return std::all_of(waiting.begin(), waiting.end(),
                           [](const auto& outcome) { return outcome->answers > 0; });
    }));
    for (const auto& outcome : waiting) {
        EXPECT_EQ(outcome->answers, 1);
        EXPECT_EQ(outcome->index, -1);
    }
    // The open one is answered by the quit's closing of its window.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Closing with done() presses no button, so the open alert's wait ends with -1 like the
        // others.
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }
    ASSERT_TRUE(waitFor([&] { return open->answers == 1; }));
    EXPECT_EQ(open->index, -1);
    // A later alert opens nothing.
    const std::shared_ptr<Outcome> late = showAlert(*runner, QStringLiteral("late"), QString());
    ASSERT_TRUE(waitFor([&] { return late->answers == 1; }));
    EXPECT_EQ(late->index, -1);
    EXPECT_TRUE(visibleBoxTitles().isEmpty());
    // Each wait has ended by now, so nothing should need the runner any more. The turns of the
    // loop that follow would bring out a resumption still pending after it is gone.
    runner.reset();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace
} // namespace tarnwick::app
