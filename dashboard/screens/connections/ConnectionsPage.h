#pragma once
// The connections page: polls the core's open connections once a second while shown (each poll
// starts a second after the one before, or at once after a longer one), computes each
// connection's speeds from the growth since the previous good answer (per second on the
// injected clock, so a slow or failed poll does not inflate them), and hands the rows to the
// table; the toolbar's close-all empties the core's list. Reading each answer against the one
// before (only new and changed connections are decoded, unchanged ones keep their rows), row
// texts, search keys, speeds and the row difference run on the API client's worker; the main
// thread only applies row changes.
// Every task of the page stops when it is hidden or destroyed; late answers are dropped. A list
// too large to read empties the table and says so in its place until an answer fits again; a poll
// that fails otherwise keeps the last good rows and says so in a strip over them.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "common/async/SerialWorker.h"
#include "dashboard/screens/connections/ConnectionsTable.h"
#include "dashboard/shell/state/ActionNotices.h"

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QStackedWidget;

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace tarnwick::api {
class ClashAPIClient;
} // namespace tarnwick::api

namespace tarnwick::dashboard {

struct ConnectionsPageServices {
    // The connection state's client; none before the dashboard's first connection attempt.
    std::function<std::shared_ptr<api::ClashAPIClient>()> client;
    // Receives the number of connections whenever it changes.
    std::function<void(qint64)> publishCount;
    async::Clock& clock;
    QSettings& settings;
    ProcessIconService* processIcons = nullptr;
    ProxyIconCache* groupIcons = nullptr;
    // Receives the count and totals of every answer applied.
    std::function<void(const api::ConnectionStats&)> publishStats;
};

class ConnectionsPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};
    // While the list stays too large to read, each such answer doubles the wait up to this: every
    // poll would receive the body up to the limit only to show the same message.
    static constexpr std::chrono::milliseconds kLongestTooLargeInterval{16000};
    // The wait before the next poll after `tooLargeAnswers` such answers in a row.
    static std::chrono::milliseconds pollIntervalAfter(int tooLargeAnswers);

    explicit ConnectionsPage(ConnectionsPageServices services, QWidget* parent = nullptr);
    ~ConnectionsPage() override;

    // What an update let go of, freed on the worker: ten thousand rows take milliseconds to free.
    struct Released {
        QList<ConnectionRow> rows;
    };

    ConnectionsTable& table() { return *table_; }
    void setSearchText(const QString& text);
    // DELETE "/connections"; on success the rows go at once. Only while the page is shown.
    void closeAllConnections();

    // For tests: how many polls have been applied.
    int appliedPolls() const { return appliedPolls_; }
    bool isPolling() const { return pollTask_.isActive(); }
    // The message shown in the table's place, if any.
    std::optional<QString> shownError() const;
    // The strip over the table that says the last poll failed, if shown.
    std::optional<QString> shownFailure() const;

Q_SIGNALS:
    // After each answer applied to the table (and after close-all emptied it).
    void rowsUpdated();
    // A close-all ended: confirmed by the core (rows emptied) or not (rows kept).
    void closeAllFinished(bool closed);
    // An action the user started failed; the window shows it (ActionNotices).
    void actionFailed(const tarnwick::dashboard::ActionFailure& failure);
    // The page started (shown) or stopped (hidden) polling; while it polls, its count is published
    // after every answer that changes it.
    void pollingChanged(bool polling);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startPolling();
    void stopPolling();
    void publishCount();
    void applyOutcome(PollOutcome outcome, quint64 generation);
    void showTooLarge(const QString& text);
    void showFailure(const QString& reason);
    void hideFailure();

    static QCoro::Task<void> pollLoop(QPointer<ConnectionsPage> self, async::CancellationToken token);
    static QCoro::Task<bool> pollOnce(QPointer<ConnectionsPage> self, async::CancellationToken token);
    static QCoro::Task<void> closeAllTask(QPointer<ConnectionsPage> self, async::CancellationToken token);

    ConnectionsPageServices services_;
    ConnectionsTable* table_;
    QStackedWidget* stack_;
    QWidget* errorView_;
    QLabel* errorText_;
    QWidget* stripRow_;
    QFrame* failureStrip_;
    QLabel* failureText_;
    // Frees what updates replaced.
    std::shared_ptr<async::SerialWorker> worker_;
    // The rows and counters of the answers so far; used on the API client's worker only.
    std::shared_ptr<ConnectionRowKeeper> keeper_;
    // Rows emptied since the last answer: the next one's speeds start from nothing.
    bool forgetCounters_ = false;
    std::shared_ptr<Released> released_;
    std::optional<qint64> publishedCount_;
    qint64 rowCount_ = 0;
    int appliedPolls_ = 0;
    // Answers too large to read since the last one read.
    int tooLargeAnswers_ = 0;
    bool shown_ = false;
    async::TaskSlot pollTask_;
    async::TaskSlot closeAllTask_;
};

} // namespace tarnwick::dashboard
