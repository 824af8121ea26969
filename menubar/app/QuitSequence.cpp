#include "menubar/app/QuitSequence.h"

#include "menubar/app/QuitDeadline.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/foundation/Logger.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace tarnwick::app {

namespace {

const QString kQuit = QStringLiteral("App");

// Counts the quit's two operations down and reports once: when both have ended, or when the time
// limit runs out first.
class QuitWait final : public QObject {
    Q_OBJECT
public:
    QuitWait(int operations, std::chrono::milliseconds limit, QObject* parent)
        : QObject(parent)
        , remaining_(operations) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { report(true); });
        timer_.start(limit);
    }

    void operationEnded() {
        if (--remaining_ <= 0)
            report(false);
    }

Q_SIGNALS:
    void ended(bool timedOut);

private:
    void report(bool timedOut) {
        if (reported_)
            return;
        reported_ = true;
        timer_.stop();
        Q_EMIT ended(timedOut);
    }

    QTimer timer_;
    int remaining_;
    bool reported_ = false;
};

QCoro::Task<void> awaitThenCount(QCoro::Task<void> operation, QPointer<QuitWait> wait) {
    try {
        co_await std::move(operation);
    } catch (const std::exception& error) {
        logError(kQuit, QStringLiteral("Quit step failed: ") + QString::fromStdString(logTextOf(error)));
    }
    if (wait)
        wait->operationEnded();
}

} // namespace

QuitSequence::QuitSequence(Steps steps, QObject* parent)
    : QObject(parent)
    , steps_(std::move(steps)) {}

QuitSequence::~QuitSequence() = default;

void QuitSequence::request() {
    switch (shouldTerminate()) {
    case Reply::now:
        proceed();
        break;
    case Reply::cancel:
    case Reply::later:
        break;
    }
}

QuitSequence::Reply QuitSequence::shouldTerminate() {
    if (terminating_)
        return Reply::cancel;
    if (restartingForUpdate_) {
        logInfo(kQuit, QStringLiteral("Terminating for update restart"));
        steps_.cancelPolling();
        return Reply::now;
    }
    if (stoppingKernel_)
        return Reply::cancel;
    stoppingKernel_ = true;
    steps_.cancelPolling();
    armDeadline();
    startStopSequence();
    return Reply::later;
}

void QuitSequence::armDeadline() {
    if (!deadline_)
        deadline_ =
            std::make_unique<QuitDeadline>(steps_.timeLimit + steps_.grace, steps_.forceExit, "the quit");
}

void QuitSequence::abandonOpenDialogs() {
    // An alert's answer could start work the quit is undoing; none is given (the alert reads -1).
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible()) {
            logInfo(kQuit, QStringLiteral("Quit closes the open window: ") + dialog->windowTitle());
            dialog->done(QDialog::Rejected);
        }
    }
}

void QuitSequence::startStopSequence() {
    logInfo(kQuit, QStringLiteral("Quitting: stopping kernel and restoring network settings"));
    // The dashboard closes with the app instead of staying on a core that is going away.
    steps_.announce();
    // The core stop and the network restoration run at the same time; the quit goes on when both
    // have ended, or when the time limit runs out, so a hung step cannot keep the app alive. They
    // start before any alert is touched: whatever an alert's ending sets off, they are under way.
    auto* wait = new QuitWait(2, steps_.timeLimit, this);
    connect(wait, &QuitWait::ended, this, [this, wait](bool timedOut) {
        wait->deleteLater();
        stopSequenceEnded(timedOut);
    });
    const QPointer<QuitWait> guard(wait);
    async::runDetached(awaitThenCount(steps_.stopCore(), guard), QStringLiteral("App"),
                       QStringLiteral("Core stop at quit"), controller::errorTextualForm);
    async::runDetached(awaitThenCount(steps_.restoreNetwork(), guard), QStringLiteral("App"),
                       QStringLiteral("Network restore at quit"), controller::errorTextualForm);
    settleAlerts();
}

void QuitSequence::settleAlerts() {
    if (steps_.settleAlerts)
        steps_.settleAlerts();
    abandonOpenDialogs();
}

void QuitSequence::stopSequenceEnded(bool timedOut) {
    if (timedOut) {
        timedOut_ = true;
        logWarning(kQuit, QStringLiteral("Quit time limit reached, terminating without waiting further"));
    }
    stoppingKernel_ = false;
    // The termination goes on from the event loop, after this turn.
    QMetaObject::invokeMethod(this, &QuitSequence::proceed, Qt::QueuedConnection);
}

void QuitSequence::proceed() {
    if (terminating_)
        return;
    terminating_ = true;
    // The update restart comes here without the stop sequence.
    armDeadline();
    settleAlerts();
    steps_.willTerminate();
    Q_EMIT terminationProceeding();
    steps_.finishTermination();
}

} // namespace tarnwick::app

#include "QuitSequence.moc"

#include "moc_QuitSequence.cpp"
