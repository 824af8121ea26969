#include "dashboard/screens/logs/LogStorage.h"

namespace tarnwick::dashboard {

void LogStorage::append(const QList<ClashLog>& batch) {
    if (batch.isEmpty())
        return;
    const qsizetype first = std::max<qsizetype>(0, batch.size() - kMaxLogs);
    // Entries of the batch that would be dropped at once still count in the sequence.
    nextSequence_ += quint64(first);
    for (qsizetype i = first; i < batch.size(); ++i)
        logs_.push_back(StoredLog{batch[i], batch[i].message.toLower(), nextSequence_++});
    const qsizetype added = batch.size() - first;
    qsizetype dropped = 0;
    while (qsizetype(logs_.size()) > kMaxLogs) {
        logs_.pop_front();
        ++dropped;
    }
    Q_EMIT appended(added, dropped);
}

void LogStorage::clear() {
    if (logs_.empty())
        return;
    logs_.clear();
    Q_EMIT cleared();
}

} // namespace tarnwick::dashboard
