/*
 * Keeps a filtered copy of the store's entries for the table, newest first, so sequence numbers
 * fall from the top row to the bottom one. A batch added to the store is applied in place: dropped
 * entries leave at the bottom, matching new ones enter at the top. A change of category or search
 * text filters the whole store again and applies the difference to the rows. Each of these
 * updates, and the emptying of the store, runs between rowsAboutToChange and rowsChanged, which
 * the table uses to measure its scroll position before and restore it after.
 */
#include "dashboard/screens/logs/LogsTableModel.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/cells/TableCellDelegate.h"
#include "dashboard/shell/tables/PlainText.h"

#include <QBrush>

#include <array>

namespace tarnwick::dashboard {

namespace {

// Beyond this many runs of row changes a re-filter is applied as one removal and one insertion.
constexpr int kMaxRowRanges = 64;

// The prefixes have no closing bracket, so whatever follows the word still matches: "[TCP" accepts
// "[TCP]" as well as "[TCP6]", but not "[tcp]".
bool startsWithAny(const QString& message, std::initializer_list<QLatin1StringView> prefixes) {
    for (QLatin1StringView prefix : prefixes) {
        if (message.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool inCategory(const QString& message, LogFilter category) {
    using namespace Qt::Literals::StringLiterals;
    switch (category) {
    case LogFilter::all:
        return true;
    case LogFilter::rule:
        return startsWithAny(message, {"[Rule"_L1, "[TCP"_L1, "[UDP"_L1});
    case LogFilter::dns:
        return startsWithAny(message, {"[DNS"_L1});
    case LogFilter::others:
        // The complement of rule and dns: a prefix added to either of them belongs here too, or
        // its entries would show under both that category and others.
        return !startsWithAny(message, {"[DNS"_L1, "[Rule"_L1, "[TCP"_L1, "[UDP"_L1});
    }
    return true;
}

QColor levelColor(ClashLogLevel level) {
    switch (level) {
    case ClashLogLevel::debug:
        return color(NamedColor::green);
    case ClashLogLevel::info:
        return color(NamedColor::blue);
    case ClashLogLevel::warning:
        return color(NamedColor::orange);
    case ClashLogLevel::error:
        return color(NamedColor::red);
    case ClashLogLevel::silent:
        return color(NamedColor::label);
    }
    return color(NamedColor::label);
}

} // namespace

QString rawValue(LogColumn column) {
    switch (column) {
    case LogColumn::date:
        return QStringLiteral("Date");
    case LogColumn::level:
        return QStringLiteral("Level");
    case LogColumn::log:
        return QStringLiteral("Log");
    }
    return {};
}

QString title(LogColumn column) {
    switch (column) {
    case LogColumn::date:
        return i18n::localized(QStringLiteral("dashboard.logs.column.date"));
    case LogColumn::level:
        return i18n::localized(QStringLiteral("dashboard.logs.column.level"));
    case LogColumn::log:
        return i18n::localized(QStringLiteral("dashboard.logs.column.log"));
    }
    return {};
}

// The list is indexed by the level's numeric value in logMatches, which holds only while
// allClashLogLevels gives the levels in the order of their enum values, from 0.
QList<QString> lowerLevelTitles() {
    QList<QString> titles;
    for (ClashLogLevel level : allClashLogLevels())
        titles.append(displayName(level).toLower());
    return titles;
}

// The category must fit first; then the search text may be found in the message or in the title of
// the entry's level, so typing part of a level's title lists that level's entries. lowerSearch
// must already be lower-cased, as both texts it is compared with are.
bool logMatches(const StoredLog& entry, LogFilter category, const QString& lowerSearch,
                const QList<QString>& lowerLevelTitles) {
    if (!inCategory(entry.log.message, category))
        return false;
    if (lowerSearch.isEmpty() || entry.lowerMessage.contains(lowerSearch))
        return true;
    const int level = static_cast<int>(entry.log.level);
    return level < lowerLevelTitles.size() && lowerLevelTitles[level].contains(lowerSearch);
}

// Builds the title list anew on each call; a loop over many entries should make the list once and
// pass it to the other overload.
bool logMatches(const StoredLog& entry, LogFilter category, const QString& lowerSearch) {
    return logMatches(entry, category, lowerSearch, lowerLevelTitles());
}

QString logDateText(const QDateTime& date) {
    // As toString("MM/dd HH:mm:ss.zzz") writes it, without parsing the format for every cell.
    const QDateTime local = date.toLocalTime();
    if (!local.isValid())
        return {};
    const QDate day = local.date();
    const QTime time = local.time();
    char16_t text[18];
    // Fills the digits from right to left and pads with zeros: put(15, 41, 3) writes 1, 4 and 0 at
    // 17, 16 and 15, which reads "041".
    const auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, day.month(), 2);
    text[2] = u'/';
    put(3, day.day(), 2);
    text[5] = u' ';
    put(6, time.hour(), 2);
    text[8] = u':';
    put(9, time.minute(), 2);
    text[11] = u':';
    put(12, time.second(), 2);
    text[14] = u'.';
    put(15, time.msec(), 3);
    // The length is passed because the buffer has no terminating zero; the constructor copies the
    // characters, so the text outlives the local array.
    return QString(reinterpret_cast<const QChar*>(text), 18);
}

LogsTableModel::LogsTableModel(LogStorage& storage, QObject* parent)
    : RowChangeModel(parent)
    , storage_(storage) {
    connect(&storage_, &LogStorage::appended, this, &LogsTableModel::onAppended);
    connect(&storage_, &LogStorage::cleared, this, &LogsTableModel::onCleared);
    // The store outlives the pages and may already hold entries, for which no signal will come.
    refilter();
}

int LogsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(shown_.size());
}

int LogsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kLogColumnCount;
}

QVariant LogsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_.size() || index.column() >= kLogColumnCount)
        return {};
    const ClashLog& entry = shown_[index.row()].log;
    const auto column = static_cast<LogColumn>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case LogColumn::date:
            return logDateText(entry.date);
        case LogColumn::level:
            return levelTitle(entry.level);
        case LogColumn::log:
            return entry.message;
        }
        return {};
    case Qt::ToolTipRole:
        return column == LogColumn::log ? plainToolTip(entry.message) : QVariant();
    case Qt::ForegroundRole:
        return column == LogColumn::level ? QBrush(levelColor(entry.level)) : QVariant();
    case TableCellDelegate::kElideModeRole:
        // A date too wide for its column loses its beginning, so the time of day stays readable;
        // the other columns lose their end.
        return column == LogColumn::date ? int(Qt::ElideLeft) : int(Qt::ElideRight);
    default:
        return {};
    }
}

QVariant LogsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kLogColumnCount)
        return {};
    return title(static_cast<LogColumn>(section));
}

Qt::ItemFlags LogsTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Only the message can be selected (and copied).
    if (static_cast<LogColumn>(index.column()) == LogColumn::log)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled;
}

void LogsTableModel::setCategory(LogFilter category) {
    if (category == category_)
        return;
    category_ = category;
    refilter();
}

void LogsTableModel::setSearchText(const QString& text) {
    // Compared after lower-casing, so a change of case alone does not filter the store again.
    const QString lower = text.toLower();
    if (lower == lowerSearch_)
        return;
    lowerSearch_ = lower;
    refilter();
}

// Called for each level cell painted, so the titles are kept and made anew only when the language
// has changed. A level outside the list falls back to its own lookup.
QString LogsTableModel::levelTitle(ClashLogLevel level) const {
    const QString language = i18n::currentLanguage();
    if (shownTitles_.isEmpty() || language != shownTitlesLanguage_) {
        shownTitles_.clear();
        for (ClashLogLevel each : allClashLogLevels())
            shownTitles_.append(displayName(each));
        shownTitlesLanguage_ = language;
    }
    const int at = static_cast<int>(level);
    return at >= 0 && at < shownTitles_.size() ? shownTitles_[at] : displayName(level);
}

bool LogsTableModel::matches(const StoredLog& entry) const {
    return logMatches(entry, category_, lowerSearch_, levelTitles_);
}

void LogsTableModel::onAppended(qsizetype added, qsizetype dropped) {
    // Sent even if no row turns out to change, so that the table takes its scroll position while
    // the old rows are still there and each signal has its counterpart at the end.
    Q_EMIT rowsAboutToChange();
    if (dropped > 0 && !shown_.isEmpty()) {
        // The oldest rows are at the bottom; those before the store's first entry have gone.
        const quint64 firstKept = storage_.logs().empty() ? ~quint64(0) : storage_.logs().front().sequence;
        // Rows are matched by sequence because the filter may have hidden some of the dropped
        // entries. With a full store of 1 to 5000 and three new entries, the front becomes 4, and
        // of 3, 2 and 1 just those shown are removed.
        int keep = int(shown_.size());
        while (keep > 0 && shown_[keep - 1].sequence < firstKept)
            --keep;
        if (keep < shown_.size()) {
            beginRemoveRows({}, keep, int(shown_.size()) - 1);
            shown_.resize(keep);
            endRemoveRows();
        }
    }
    // Only the new entries are filtered; newest first at the top.
    if (levelTitles_.isEmpty())
        levelTitles_ = lowerLevelTitles();
    QList<StoredLog> fresh;
    const std::deque<StoredLog>& logs = storage_.logs();
    const qsizetype count = std::min<qsizetype>(added, qsizetype(logs.size()));
    // Walks back from the newest entry over the added ones, which gives fresh the order of the
    // rows.
    for (qsizetype i = qsizetype(logs.size()) - 1; i >= qsizetype(logs.size()) - count; --i) {
        if (matches(logs[std::size_t(i)]))
            fresh.append(logs[std::size_t(i)]);
    }
    if (!fresh.isEmpty()) {
        // The range is taken from fresh before the old rows are appended to it: two matches among
        // three new entries are announced as rows 0 to 1.
        beginInsertRows({}, 0, int(fresh.size()) - 1);
        fresh.append(std::move(shown_));
        shown_ = std::move(fresh);
        endInsertRows();
    }
    Q_EMIT rowsChanged();
}

void LogsTableModel::onCleared() {
    Q_EMIT rowsAboutToChange();
    // With no rows the last index would be -1, which is not a valid range to announce.
    if (!shown_.isEmpty()) {
        beginRemoveRows({}, 0, int(shown_.size()) - 1);
        shown_.clear();
        endRemoveRows();
    }
    Q_EMIT rowsChanged();
}

void LogsTableModel::refilter() {
    // Made anew here, so a filter change also takes up the titles of the current language.
    levelTitles_ = lowerLevelTitles();
    QList<StoredLog> next;
    const std::deque<StoredLog>& logs = storage_.logs();
    next.reserve(qsizetype(logs.size()));
    for (auto it = logs.crbegin(); it != logs.crend(); ++it) {
        if (matches(*it))
            next.append(*it);
    }
    // An entry does not change once stored and its sequence is not used again, so comparing the
    // numbers is enough to tell which rows stay.
    QList<quint64> oldIds;
    oldIds.reserve(shown_.size());
    for (const StoredLog& entry : shown_)
        oldIds.append(entry.sequence);
    QList<quint64> newIds;
    newIds.reserve(next.size());
    for (const StoredLog& entry : next)
        newIds.append(entry.sequence);
    Q_EMIT rowsAboutToChange();
    const std::optional<RowDiff> diff = diffRowIds(oldIds, newIds, kMaxRowRanges);
    if (diff) {
        applyRowChanges(shown_, next, *diff, [](const StoredLog&, const StoredLog&) { return false; });
    } else {
        // Without a diff the model is reset, which makes the view drop its selection and current
        // cell.
        beginResetModel();
        shown_ = std::move(next);
        endResetModel();
    }
    Q_EMIT rowsChanged();
}

} // namespace tarnwick::dashboard

#include "moc_LogsTableModel.cpp"
