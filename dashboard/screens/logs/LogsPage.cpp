/*
 * Carries log entries from a stream of the core into the shared store: readStream waits for one
 * entry at a time, enqueue gathers them in pending_, and after kBatchInterval flush appends the
 * batch, which the table's model picks up from the store's signal. Showing the page starts this,
 * hiding it stops it. Stopping also cancels the wait for the next flush, so a caller whose page
 * lives on flushes or empties pending_ itself. streamEnded_ tells a stream that ended by itself
 * from one stopped here, and decides whether a reconnect opens another.
 */
#include "dashboard/screens/logs/LogsPage.h"

#include "common/i18n/Localization.h"
#include "dashboard/api/DashboardOperations.h"

#include <QUuid>
#include <QVBoxLayout>

namespace tarnwick::dashboard {

LogsPage::LogsPage(LogsPageServices services, const QString& level, LogFilter category, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services))
    , level_(clashLogLevelFromRaw(level).value_or(ClashLogLevel::info)) {
    setObjectName(QStringLiteral("logsPage"));
    table_ = new LogsTable(services_.storage, this);
    table_->tableModel().setCategory(category);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
}

LogsPage::~LogsPage() {
    stopStreaming();
}

void LogsPage::setLevel(const QString& level) {
    level_ = clashLogLevelFromRaw(level).value_or(ClashLogLevel::info);
    // Nothing of the old stream may arrive after this.
    stopStreaming();
    // Entries read at the old level but not yet flushed would otherwise reach the emptied store
    // with the next batch.
    pending_.clear();
    services_.storage.clear();
    if (shown_)
        startStreaming();
}

void LogsPage::setCategory(LogFilter category) {
    table_->tableModel().setCategory(category);
}

void LogsPage::setSearchText(const QString& text) {
    table_->tableModel().setSearchText(text);
}

void LogsPage::coreReconnected() {
    if (!shown_ || !streamEnded_)
        return;
    // What the old core said stays; the line marks where the new one's log begins.
    flush();
    const ClashLog restarted{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                             QDateTime::currentDateTime(), ClashLogLevel::info,
                             i18n::localized(QStringLiteral("logs.core_restarted"))};
    services_.storage.append({restarted});
    startStreaming();
}

void LogsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        startStreaming();
    }
}

void LogsPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (shown_) {
        shown_ = false;
        stopStreaming();
        // What arrived while shown is kept.
        flush();
    }
}

void LogsPage::startStreaming() {
    stopStreaming();
    // Cleared before the client is looked up: a page shown without a client has no ended stream,
    // so coreReconnected leaves it alone.
    streamEnded_ = false;
    const std::shared_ptr<api::ClashAPIClient> client = services_.client ? services_.client() : nullptr;
    if (!client)
        return;
    QPointer<LogsPage> self(this);
    const ClashLogLevel level = level_;
    streamTask_.replace([self, client, level](async::CancellationToken token) {
        return readStream(self, client, level, token);
    });
}

void LogsPage::stopStreaming() {
    streamTask_.cancel();
    streamCanceller_.cancel();
    streamCanceller_ = {};
    flushTask_.cancel();
}

QCoro::Task<void> LogsPage::readStream(QPointer<LogsPage> self, std::shared_ptr<api::ClashAPIClient> client,
                                       ClashLogLevel level, async::CancellationToken token) {
    LogStream stream = streamLogs(*client, level);
    self->streamCanceller_ = stream.canceller();
    ++self->openStreams_;
    while (true) {
        auto reading = stream.next();
        std::optional<ClashLog> entry = co_await std::move(reading);
        // The page may be gone or the stream stopped by the time the wait is over, so both are
        // checked before the entry is used. No entry means the stream itself has ended.
        if (!entry || !self || token.isCancelled())
            break;
        self->enqueue(std::move(*entry));
    }
    stream.cancel();
    if (self) {
        --self->openStreams_;
        // A cancelled token means the page stopped this stream, perhaps to start another, whose
        // state must not be marked as ended.
        if (!token.isCancelled()) {
            self->streamEnded_ = true;
            Q_EMIT self->streamEnded();
        }
    }
}

void LogsPage::enqueue(ClashLog entry) {
    pending_.append(std::move(entry));
    // A batch keeps at most its newest entries.
    if (pending_.size() > LogStorage::kMaxLogs)
        pending_.remove(0, pending_.size() - LogStorage::kMaxLogs);
    // The first entry of a batch starts the wait and later ones do not prolong it: entries at 0,
    // 20 and 40 ms go out together at 50 ms, so a steady stream cannot hold the flush back.
    if (!flushTask_.isActive()) {
        QPointer<LogsPage> self(this);
        flushTask_.replace([self](async::CancellationToken token) { return flushLater(self, token); });
    }
}

QCoro::Task<void> LogsPage::flushLater(QPointer<LogsPage> self, async::CancellationToken token) {
    async::Clock* clock = &self->services_.clock;
    // The token ends the wait with the page, so no timer outlives it.
    auto waiting = clock->sleepFor(kBatchInterval, token);
    co_await std::move(waiting);
    if (!self || token.isCancelled())
        co_return;
    self->flush();
}

void LogsPage::flush() {
    if (pending_.isEmpty())
        return;
    // pending_ is emptied before the signals go out, so a slot that leads back here finds nothing
    // to store twice.
    const QList<ClashLog> batch = std::exchange(pending_, {});
    services_.storage.append(batch);
    Q_EMIT batchStored(int(batch.size()));
}

} // namespace tarnwick::dashboard

#include "moc_LogsPage.cpp"
