#pragma once
// The dashboard's store of the core's log: the newest 5,000 entries in order of arrival, kept
// for the whole process (the composition root owns the one store and passes it to each logs page),
// each with its message lower-cased once for the search. Entries arrive in batches; a batch
// keeps at most its newest 5,000. Main thread only.

#include "dashboard/api/LogRecords.h"

#include <QObject>

#include <deque>

namespace tarnwick::dashboard {

struct StoredLog {
    ClashLog log;
    QString lowerMessage;
    // Grows by one per entry for the life of the store: the row identity of the logs table.
    quint64 sequence = 0;
};

class LogStorage final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLogs = 5000;

    using QObject::QObject;

    // Appends in order, then drops the oldest beyond kMaxLogs.
    void append(const QList<ClashLog>& batch);
    void clear();

    // Oldest first.
    const std::deque<StoredLog>& logs() const { return logs_; }
    qsizetype size() const { return qsizetype(logs_.size()); }

Q_SIGNALS:
    // `added` entries at the end (the newest), `dropped` oldest ones gone from the front.
    void appended(qsizetype added, qsizetype dropped);
    void cleared();

private:
    std::deque<StoredLog> logs_;
    quint64 nextSequence_ = 1;
};

} // namespace tarnwick::dashboard
