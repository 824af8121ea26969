#pragma once
// The connections table: thirteen columns over ConnectionsTableModel, sorted by a header click
// (each column's first direction, reversed on the next click; at first "Time", newest first),
// columns hidden and shown from the header's menu, the header's layout kept under
// "TarnwickDashboard.Connections.TableView.v2", and the selected connection kept selected by its
// id across updates.

#include "dashboard/screens/connections/ConnectionsTableModel.h"

#include <QTableView>

class QSettings;

namespace tarnwick::dashboard {

class ColumnHeader;

class ConnectionsTable final : public QTableView {
    Q_OBJECT
public:
    static constexpr const char* kLayoutKey = "TarnwickDashboard.Connections.TableView.v2";
    static constexpr int kRowHeight = 28;

    // `settings` keeps the layout and must outlive the table; the services may be null.
    ConnectionsTable(QSettings& settings, ProcessIconService* processIcons, ProxyIconCache* groupIcons,
                     QWidget* parent = nullptr);

    ConnectionsTableModel& tableModel() { return *model_; }
    ColumnHeader& columnHeader() { return *header_; }
    GroupIcons& groupIcons() { return *groupIcons_; }

    // Row updates that keep the selected connection selected (by id), wherever it moves.
    void setRows(QList<ConnectionRow> rows);
    void applyPlan(QList<ConnectionRow> rows, RowPlan plan, quint64 generation);
    void setFilterText(const QString& text);

    // The id of the selected row, if any.
    std::optional<QString> selectedId() const;
    void selectId(const QString& id);

private:
    template <typename F> void keepingSelection(F update);

    GroupIcons* groupIcons_;
    ConnectionsTableModel* model_;
    ColumnHeader* header_;
};

} // namespace tarnwick::dashboard
