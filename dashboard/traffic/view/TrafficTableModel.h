#pragma once
// The statistics table's rows: the reader's items filtered by the search text and sorted by the
// clicked column, with a stable sort, so rows of equal totals keep their order.

#include "dashboard/traffic/TrafficStatsRecords.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace tarnwick::dashboard::traffic {

class TrafficIconSource;

// The table's columns, in table order.
enum class TrafficTableColumn {
    name,
    today,
    minutes5,
    minutes15,
    minutes30,
    hours6,
    hours12,
    hours24,
    month,
    lastMonth
};
inline constexpr int kTrafficTableColumnCount = 10;

// "Name", "Today", "5min", "15min", "30min", "6h", "12h", "24h", "Month", "LastMonth".
QString rawValue(TrafficTableColumn column);
// "Traffic." + the raw value.
QString columnIdentifier(TrafficTableColumn column);
QString titleKey(TrafficTableColumn column);
// The window of a traffic column; none for the name column.
std::optional<TimeWindow> windowOf(TrafficTableColumn column);

// How strongly a traffic cell reads, by the window's total.
enum class TrafficTone { strong, primary, secondary, faint };
TrafficTone toneFor(std::int64_t total);

class TrafficTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // The cell's TrafficTone, as an int.
    static constexpr int ToneRole = Qt::UserRole + 1;

    explicit TrafficTableModel(TrafficIconSource& icons, QObject* parent = nullptr);

    // Takes the page's rows, filter and category: filters, sorts by the current column and resets.
    void update(const QList<TrafficItem>& items, const QString& filter, TrafficCategory category);
    const QList<TrafficItem>& displayedItems() const { return displayed_; }
    TrafficCategory category() const { return category_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Re-sorts the rows on screen; stable.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The name as the table shows it: "DIRECT" becomes the localised direct label.
    static QString displayName(const QString& name);
    // "↓<download>  ↑<upload>".
    static QString trafficText(const std::optional<WindowTraffic>& traffic);
    // The widest window cells usually shown: both figures just under a unit's end.
    static QStringList usualTrafficTexts();

private:
    void sortDisplayed();

    TrafficIconSource& icons_;
    QList<TrafficItem> displayed_;
    TrafficCategory category_ = TrafficCategory::proxy;
    int sortColumn_ = static_cast<int>(TrafficTableColumn::today);
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
};

} // namespace tarnwick::dashboard::traffic
