#pragma once
// The logs table's model: the stored entries newest first, of the chosen category and matching
// the search text. New entries are filtered alone and inserted at the top, dropped ones removed
// at the bottom; a category or search change re-filters the store and applies the difference.
// Rows are never reset or redrawn on a normal update. Main thread only.

#include "dashboard/screens/logs/LogStorage.h"
#include "dashboard/shell/tables/RowChangeModel.h"

namespace tarnwick::dashboard {

enum class LogColumn { date, level, log };
inline constexpr int kLogColumnCount = 3;

QString rawValue(LogColumn column);
QString title(LogColumn column);

// The category's prefix test (exact, case-sensitive), then the search: `lowerSearch` in the
// lower-cased message, else in the lower-cased title of the entry's level.
bool logMatches(const StoredLog& entry, LogFilter category, const QString& lowerSearch);
// The same with the levels' lower-cased titles made once by the caller, in level order.
bool logMatches(const StoredLog& entry, LogFilter category, const QString& lowerSearch,
                const QList<QString>& lowerLevelTitles);
QList<QString> lowerLevelTitles();
// "MM/dd HH:mm:ss.zzz" in local time.
QString logDateText(const QDateTime& date);

class LogsTableModel final : public RowChangeModel {
    Q_OBJECT
public:
    explicit LogsTableModel(LogStorage& storage, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setCategory(LogFilter category);
    void setSearchText(const QString& text);
    LogFilter category() const { return category_; }

    // Newest first.
    const QList<StoredLog>& shownLogs() const { return shown_; }

Q_SIGNALS:
    // Around every change of the rows, for the view's bottom pin.
    void rowsAboutToChange();
    void rowsChanged();

private:
    void onAppended(qsizetype added, qsizetype dropped);
    void onCleared();
    void refilter();
    bool matches(const StoredLog& entry) const;
    // The level's title in the current language, made once per level and language.
    QString levelTitle(ClashLogLevel level) const;

    LogStorage& storage_;
    LogFilter category_ = LogFilter::all;
    QString lowerSearch_;
    QList<QString> levelTitles_;
    QList<StoredLog> shown_;
    mutable QList<QString> shownTitles_;
    mutable QString shownTitlesLanguage_;
};

} // namespace tarnwick::dashboard
