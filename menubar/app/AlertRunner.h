#pragma once
// The app's alerts: one on screen at a time, none opened while the app quits, and a keyed one
// closed when its question is settled elsewhere. Owned by the app delegate as its child, so an
// alert still open goes only once everything else the delegate owns has gone. Main thread only.

#include "menubar/app/AlertTurns.h"
#include "menubar/controller/ShellContract.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

namespace tarnwick::app {

class AlertRunner final : public QObject {
    Q_OBJECT
public:
    // `quitting` says whether a quit is under way; an alert then answers at once with no button.
    AlertRunner(std::function<bool()> quitting, QObject* parent);

    // Shows the alert when its turn comes; the index of the button pressed, -1 for none.
    QCoro::Task<int> run(controller::AlertContent alert);
    // Shows a notice and does not wait for it.
    void notify(const QString& title, const QString& message);
    // Answers every alert of `key`, open or still waiting, with no button.
    void withdraw(const QString& key);
    // How often alerts of `key` were withdrawn so far: a dialog of its own compares it after its
    // wait for the turn, as `run` does.
    quint64 withdrawals(const QString& key) const { return withdrawals_.value(key); }
    // The app quits: every alert still waiting for its turn answers with no button now, and any
    // asked later at once. The one on screen is the quit's to close.
    void settleForQuit() { turns_->close(); }
    // Brings the alert on screen (if any) in front of the app's other windows.
    void raiseOpen();
    // A dialog of its own that took the turn: brought to the front when an alert waits behind
    // it, and closed when `key` (if any) is withdrawn.
    void adopt(QDialog* box, const QString& key);

    // The turns, for a window of its own that must not stack over an alert.
    AlertTurns& turns() { return *turns_; }
    bool quitting() const { return quitting_(); }

private:
    std::function<bool()> quitting_;
    AlertTurns* turns_;
    // Per alert key: how often its alerts were withdrawn, and the one on screen.
    QHash<QString, quint64> withdrawals_;
    QHash<QString, QPointer<QDialog>> openKeyed_;
    // The alert or dialog on screen, which holds the turn.
    QPointer<QDialog> open_;
};

} // namespace tarnwick::app
