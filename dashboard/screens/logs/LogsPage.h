#pragma once
// The logs page: while shown, reads the core's log stream at the toolbar's level into the shared
// store, in batches at most every 50 ms on the injected clock; a level change empties the store
// and starts over. Starting a stream ends the previous one, and only entries of the current
// stream reach the store, however quickly the level changes. No stream runs while hidden. A
// stream the core ended (it stopped or restarted) opens again when the dashboard reaches the
// core again, after a line saying the core restarted; none starts by itself when the client
// appears.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "common/coreapi/EventStream.h"
#include "dashboard/screens/logs/LogsTable.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tarnwick::api {
class ClashAPIClient;
} // namespace tarnwick::api

namespace tarnwick::dashboard {

struct LogsPageServices {
    std::function<std::shared_ptr<api::ClashAPIClient>()> client;
    LogStorage& storage;
    async::Clock& clock;
};

class LogsPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kBatchInterval{50};

    // `level` is the toolbar's raw level text ("info" for anything unknown).
    LogsPage(LogsPageServices services, const QString& level, LogFilter category, QWidget* parent = nullptr);
    ~LogsPage() override;

    LogsTable& table() { return *table_; }
    ClashLogLevel level() const { return level_; }
    // Empties the store and, when a client is there, opens a stream at the new level.
    void setLevel(const QString& level);
    void setCategory(LogFilter category);
    void setSearchText(const QString& text);
    // The dashboard reached the core again: while shown, a stream that ended opens anew, after a
    // line in the log saying the core restarted. An open stream is kept.
    void coreReconnected();

    // Streams whose reading has not ended yet (tests).
    int openStreams() const { return openStreams_; }

Q_SIGNALS:
    // A batch went into the store.
    void batchStored(int count);
    void streamEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startStreaming();
    void stopStreaming();
    void enqueue(ClashLog entry);
    void flush();

    static QCoro::Task<void> readStream(QPointer<LogsPage> self, std::shared_ptr<api::ClashAPIClient> client,
                                        ClashLogLevel level, async::CancellationToken token);
    static QCoro::Task<void> flushLater(QPointer<LogsPage> self, async::CancellationToken token);

    LogsPageServices services_;
    LogsTable* table_;
    ClashLogLevel level_;
    bool shown_ = false;
    // The last stream ended by itself (not stopped here).
    bool streamEnded_ = false;
    int openStreams_ = 0;
    api::StreamCanceller streamCanceller_;
    async::TaskSlot streamTask_;
    async::TaskSlot flushTask_;
    QList<ClashLog> pending_;
};

} // namespace tarnwick::dashboard
