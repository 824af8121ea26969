#include "menubar/app/AlertRunner.h"

#include "common/async/DetachedTask.h"
#include "common/async/SignalOrDestroyed.h"
#include "menubar/controller/AlertTexts.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/dialogs/DialogHost.h"
#include "menubar/foundation/Logger.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace tarnwick::app {

namespace {

// An alert's answer: false when it was deleted first (QCoro's wait would stay suspended then).
using AlertAnswer = async::SignalOrDestroyed<QDialog, void (QDialog::*)(int)>;

QCoro::Task<void> withoutAnswer(QCoro::Task<int> alert) {
    co_await std::move(alert);
}

} // namespace

AlertRunner::AlertRunner(std::function<bool()> quitting, QObject* parent)
    : QObject(parent)
    , quitting_(std::move(quitting))
    , turns_(new AlertTurns(this)) {}

void AlertRunner::notify(const QString& title, const QString& message) {
    async::runDetached(withoutAnswer(run(controller::noticeAlert(title, message))), QStringLiteral("UI"),
                       QStringLiteral("Notice alert"), controller::errorTextualForm);
}

QCoro::Task<int> AlertRunner::run(controller::AlertContent alert) {
    const QPointer<AlertRunner> self(this);
    const QPointer<AlertTurns> turns(turns_);
    const QString key = alert.withdrawKey;
    const quint64 withdrawals = withdrawals_.value(key);
    // The box that holds the turn may have gone behind another window (the dashboard): this one
    // waits for it, so it is brought where the user can answer it.
    if (turns->isTaken())
        raiseOpen();
    QCoro::Task<bool> turn = turns->waitForTurn();
    const bool granted = co_await std::move(turn);
    if (!granted || !self)
        co_return -1;
    // A quit under way answers with no button: nothing new opens over it. Nor does a question
    // settled while the alert waited.
    if (quitting_() || (!key.isEmpty() && withdrawals_.value(key) != withdrawals)) {
        turns->release();
        co_return -1;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, alert.title, alert.title);
    box->setInformativeText(alert.informativeText);
    QList<QAbstractButton*> buttons;
    for (const QString& text : alert.buttons)
        buttons.append(box->addButton(text, QMessageBox::AcceptRole));
    if (alert.escapeButton >= 0 && alert.escapeButton < buttons.size())
        box->setEscapeButton(buttons[alert.escapeButton]);
    if (alert.defaultButton >= 0 && alert.defaultButton < buttons.size())
        box->setDefaultButton(qobject_cast<QPushButton*>(buttons[alert.defaultButton]));
    dialogs::fitWindowTitle(box);
    // An alert still open when the app goes goes with it, once all the app owns has gone (the
    // controller and the helper guide among it): the waits on it end where their owners' QPointers
    // read null, and none carries on.
    connect(this, &QObject::destroyed, box, [box] { delete box; });
    if (!key.isEmpty())
        openKeyed_.insert(key, box);
    open_ = box;
    box->open();
    // Each alert opens when its turn comes, for something the user did or must know now: in front
    // of the app's other windows and the dashboard, with the keyboard.
    box->raise();
    box->activateWindow();
    const bool answered = co_await AlertAnswer(box, &QDialog::finished);
    // From here on `this` may be gone: only the alert's own state is read.
    if (turns)
        turns->release();
    if (!answered)
        co_return -1;
    if (self && !key.isEmpty() && openKeyed_.value(key) == box)
        openKeyed_.remove(key);
    const int index = static_cast<int>(buttons.indexOf(box->clickedButton()));
    box->deleteLater();
    co_return index;
}

void AlertRunner::raiseOpen() {
    if (!open_ || !open_->isVisible())
        return;
    open_->raise();
    open_->activateWindow();
}

void AlertRunner::adopt(QDialog* box, const QString& key) {
    open_ = box;
    if (!key.isEmpty())
        openKeyed_.insert(key, box);
}

void AlertRunner::withdraw(const QString& key) {
    if (key.isEmpty())
        return;
    ++withdrawals_[key];
    if (const QPointer<QDialog> open = openKeyed_.take(key)) {
        logInfo(QStringLiteral("App"), QStringLiteral("Alert withdrawn, its question is settled: ") + key);
        open->done(-1);
    }
}

} // namespace tarnwick::app

#include "moc_AlertRunner.cpp"
