#pragma once
// The statistics table: a name column and one column per window, sorted by a header click
// (largest first on the first click), in the dashboard tables' shared header (its column menu,
// widths that fill the table, the layout kept in the dashboard's settings) and cell.

#include "dashboard/traffic/view/TrafficTableModel.h"

#include <QTableView>

class QMenu;
class QSettings;

namespace tarnwick::dashboard {
class ColumnHeader;
}

namespace tarnwick::dashboard::traffic {

class TrafficStatisticsTable final : public QTableView {
    Q_OBJECT
public:
    // Where the column layout is kept.
    static constexpr const char* kLayoutKey = "TarnwickDashboard.TrafficStats.TableView";

    // `settings`: where the layout lives; it must outlive the table.
    TrafficStatisticsTable(TrafficIconSource& icons, QSettings& settings, QWidget* parent = nullptr);

    void update(const QList<TrafficItem>& items, const QString& filter, TrafficCategory category);
    TrafficTableModel& tableModel() { return model_; }
    // The header menu: one checkable entry per column.
    QMenu* headerMenu() const;
    ColumnHeader& columnHeader() const;
    // What a header-menu entry does.
    void toggleColumn(int section);
    // The current cell's text, as the copy shortcut puts it on the clipboard.
    QString currentCellText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TrafficTableModel model_;
    ColumnHeader* header_ = nullptr;
    int lastSortSection_ = -1;
};

} // namespace tarnwick::dashboard::traffic
