#include "dashboard/screens/connections/ConnectionsPage.h"

#include "common/i18n/Localization.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/api/ReplyFailure.h"
#include "dashboard/shell/StateWidgets.h"

#include <QFrame>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tarnwick::dashboard {

namespace {

void releaseOnWorker(std::shared_ptr<ConnectionsPage::Released> holder) {
    if (holder)
        *holder = {};
}

} // namespace

ConnectionsPage::ConnectionsPage(ConnectionsPageServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services))
    , worker_(std::make_shared<async::SerialWorker>(QStringLiteral("ConnectionRows")))
    , keeper_(std::make_shared<ConnectionRowKeeper>()) {
    setObjectName(QStringLiteral("connectionsPage"));
    stack_ = new QStackedWidget(this);
    table_ = new ConnectionsTable(services_.settings, services_.processIcons, services_.groupIcons, stack_);
    errorView_ = new QWidget(stack_);
    errorView_->setObjectName(QStringLiteral("connectionsError"));
    {
        auto* column = new QVBoxLayout(errorView_);
        column->setSpacing(12);
        column->addStretch(1);
        column->addWidget(warningSymbol(errorView_));
        QLabel* title =
            centredLabel(i18n::localized(QStringLiteral("dashboard.connections.tooLarge.title")), errorView_);
        makeHeadline(title);
        column->addWidget(title);
        errorText_ = centredLabel(QString(), errorView_);
        errorText_->setObjectName(QStringLiteral("connectionsErrorText"));
        column->addWidget(errorText_);
        column->addStretch(1);
    }
    stack_->addWidget(table_);
    stack_->addWidget(errorView_);
    failureStrip_ = new QFrame(this);
    failureStrip_->setObjectName(QStringLiteral("connectionsFailure"));
    failureText_ = makeNoticeStrip(failureStrip_, QStringLiteral("connectionsFailureText"));
    failureStrip_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QVBoxLayout;
    strip->setContentsMargins(12, 8, 12, 8);
    strip->addWidget(failureStrip_);
    stripRow_ = new QWidget(this);
    stripRow_->setLayout(strip);
    stripRow_->hide();
    layout->addWidget(stripRow_);
    layout->addWidget(stack_);
}

std::optional<QString> ConnectionsPage::shownFailure() const {
    if (stripRow_->isHidden())
        return std::nullopt;
    return failureText_->text();
}

void ConnectionsPage::showFailure(const QString& reason) {
    // The rows of the last good answer stay, and the strip says they are not current.
    const bool kept = !table_->tableModel().allRows().isEmpty() && stack_->currentWidget() == table_;
    failureText_->setText(i18n::localized(kept ? QStringLiteral("dashboard.connections.readFailedKept")
                                               : QStringLiteral("dashboard.connections.readFailed"))
                              .arg(reason));
    failureStrip_->show();
    stripRow_->show();
}

void ConnectionsPage::hideFailure() {
    stripRow_->hide();
}

std::optional<QString> ConnectionsPage::shownError() const {
    if (stack_->currentWidget() != errorView_)
        return std::nullopt;
    return errorText_->text();
}

void ConnectionsPage::showTooLarge(const QString& text) {
    // The rows of an older answer would pass for the current ones: the table empties, and the
    // next answer that fits counts speeds from scratch.
    forgetCounters_ = true;
    ++tooLargeAnswers_;
    hideFailure(); // the page itself says what is wrong
    if (!table_->tableModel().allRows().isEmpty()) {
        table_->setRows({});
        auto released = std::make_shared<Released>();
        released->rows = table_->tableModel().takeReplacedRows();
        released_ = std::move(released);
    }
    errorText_->setText(text);
    stack_->setCurrentWidget(errorView_);
}

ConnectionsPage::~ConnectionsPage() {
    stopPolling();
}

void ConnectionsPage::setSearchText(const QString& text) {
    table_->setFilterText(text);
}

void ConnectionsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        startPolling();
        Q_EMIT pollingChanged(true);
    }
}

void ConnectionsPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (shown_) {
        shown_ = false;
        stopPolling();
        Q_EMIT pollingChanged(false);
    }
}

void ConnectionsPage::startPolling() {
    QPointer<ConnectionsPage> self(this);
    pollTask_.replace([self](async::CancellationToken token) { return pollLoop(self, token); });
}

void ConnectionsPage::stopPolling() {
    pollTask_.cancel();
    closeAllTask_.cancel();
}

void ConnectionsPage::closeAllConnections() {
    if (!shown_)
        return;
    QPointer<ConnectionsPage> self(this);
    closeAllTask_.replace([self](async::CancellationToken token) { return closeAllTask(self, token); });
}

QCoro::Task<void> ConnectionsPage::pollLoop(QPointer<ConnectionsPage> self, async::CancellationToken token) {
    while (self && !token.isCancelled()) {
        async::Clock* clock = &self->services_.clock;
        const async::Clock::TimePoint started = clock->now();
        auto polling = pollOnce(self, token);
        co_await std::move(polling);
        if (!self || token.isCancelled())
            co_return;
        // What the update replaced is freed on the worker while this waits.
        std::shared_ptr<async::SerialWorker> worker = self->worker_;
        auto releasing = worker->run(&releaseOnWorker, std::exchange(self->released_, nullptr));
        // Measured from the start of one poll to the start of the next, so that a long list, whose
        // reading takes a good part of the second, is still read once a second; a poll that took
        // longer is followed at once. Polls never overlap.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - started);
        const auto interval = pollIntervalAfter(self->tooLargeAnswers_);
        const auto wait = std::clamp(interval - took, std::chrono::milliseconds(0), interval);
        if (wait > std::chrono::milliseconds(0)) {
            auto sleeping = clock->sleepFor(wait, token);
            co_await std::move(sleeping);
        }
        co_await std::move(releasing);
    }
}

QCoro::Task<bool> ConnectionsPage::pollOnce(QPointer<ConnectionsPage> self, async::CancellationToken token) {
    const std::shared_ptr<api::ClashAPIClient> client =
        self->services_.client ? self->services_.client() : nullptr;
    if (!client)
        co_return false;
    // Speeds count per second between the moments the answers were asked for.
    PollInput input;
    input.answeredAt = self->services_.clock.now();
    input.forgetCounters = self->forgetCounters_;
    input.now = QDateTime::currentDateTime();
    input.view = self->table_->tableModel().view();
    input.shownIds = self->table_->tableModel().shownIds();
    const quint64 generation = self->table_->tableModel().generation();

    // Read and made into rows on the client's worker, which keeps the reply's buffer; the keeper is
    // held there so it outlives a page that goes while it works.
    auto outcome = std::make_shared<PollOutcome>();
    try {
        auto reading =
            client->readConnections([keeper = self->keeper_, input = std::move(input), outcome](
                                        const QByteArray& body) { *outcome = keeper->poll(body, input); });
        co_await std::move(reading);
    } catch (const std::exception& error) {
        // The client has logged it; the rows and speeds of the last good answer stay, unless
        // the list can no longer be read at all, and the page says the list is not current.
        if (self && !token.isCancelled()) {
            if (isReplyTooLarge(error))
                self->showTooLarge(failureText(error));
            else
                self->showFailure(failureText(error));
        }
        co_return false;
    }
    if (!self || token.isCancelled())
        co_return false;
    self->applyOutcome(std::move(*outcome), generation);
    co_return true;
}

std::chrono::milliseconds ConnectionsPage::pollIntervalAfter(int tooLargeAnswers) {
    std::chrono::milliseconds interval = kPollInterval;
    for (int i = 0; i < tooLargeAnswers && interval < kLongestTooLargeInterval; ++i)
        interval *= 2;
    return std::min(interval, kLongestTooLargeInterval);
}

void ConnectionsPage::applyOutcome(PollOutcome outcome, quint64 generation) {
    rowCount_ = outcome.rows.size();
    tooLargeAnswers_ = 0;
    auto released = std::make_shared<Released>();
    forgetCounters_ = false;
    table_->applyPlan(std::move(outcome.rows), std::move(outcome.plan), generation);
    stack_->setCurrentWidget(table_);
    hideFailure();
    released->rows = table_->tableModel().takeReplacedRows();
    released_ = std::move(released);
    ++appliedPolls_;
    if (services_.publishStats)
        services_.publishStats(outcome.stats);
    publishCount();
    Q_EMIT rowsUpdated();
}

QCoro::Task<void> ConnectionsPage::closeAllTask(QPointer<ConnectionsPage> self,
                                                async::CancellationToken token) {
    const std::shared_ptr<api::ClashAPIClient> client =
        self->services_.client ? self->services_.client() : nullptr;
    if (!client)
        co_return;
    try {
        auto sending = client->closeAllConnections();
        co_await std::move(sending);
    } catch (const std::exception& error) {
        // Refused or unreachable: the rows stay until the next answer.
        if (self && !token.isCancelled()) {
            Q_EMIT self->actionFailed(ActionFailure::of(kCloseConnectionsAction, QString(), error));
            Q_EMIT self->closeAllFinished(false);
        }
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    self->forgetCounters_ = true;
    self->rowCount_ = 0;
    self->table_->setRows({});
    self->publishCount();
    Q_EMIT self->rowsUpdated();
    Q_EMIT self->closeAllFinished(true);
}

void ConnectionsPage::publishCount() {
    if (publishedCount_ == rowCount_)
        return;
    // A fresh page starts at no rows: the first answer with none changes nothing.
    if (!publishedCount_ && rowCount_ == 0) {
        publishedCount_ = 0;
        return;
    }
    publishedCount_ = rowCount_;
    if (services_.publishCount)
        services_.publishCount(rowCount_);
}

} // namespace tarnwick::dashboard

#include "moc_ConnectionsPage.cpp"
