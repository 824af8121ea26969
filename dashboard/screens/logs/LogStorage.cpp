#include "dashboard/screens/logs/LogStorage.h"

namespace tarnwick::dashboard {

namespace {

// QString::toLower, with plain ASCII (nearly every log line) mapped directly: the same result
// without a Unicode table lookup per character.
QString lowerCased(const QString& text) {
    const char16_t* chars = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype firstUpper = -1;
    for (qsizetype i = 0; i < size; ++i) {
        if (chars[i] >= 0x80)
            return text.toLower();
        if (firstUpper < 0 && chars[i] >= u'A' && chars[i] <= u'Z')
            firstUpper = i;
    }
    if (firstUpper < 0)
        return text;
    QString lower(size, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(lower.data());
    for (qsizetype i = 0; i < size; ++i)
        out[i] = chars[i] >= u'A' && chars[i] <= u'Z' ? char16_t(chars[i] + (u'a' - u'A')) : chars[i];
    return lower;
}

} // namespace

void LogStorage::append(const QList<ClashLog>& batch) {
    if (batch.isEmpty())
        return;
    const qsizetype first = std::max<qsizetype>(0, batch.size() - kMaxLogs);
    // Entries of the batch that would be dropped at once still count in the sequence.
    nextSequence_ += quint64(first);
    for (qsizetype i = first; i < batch.size(); ++i)
        logs_.push_back(StoredLog{batch[i], lowerCased(batch[i].message), nextSequence_++});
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

#include "moc_LogStorage.cpp"
