#include "dashboard/screens/connections/ConnectionsTable.h"

#include "dashboard/shell/tables/ColumnHeader.h"
#include "dashboard/shell/tables/GroupIcons.h"
#include "dashboard/shell/tables/TableLook.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>

namespace tarnwick::dashboard {

ConnectionsTable::ConnectionsTable(QSettings& settings, ProcessIconService* processIcons,
                                   ProxyIconCache* groupIcons, QWidget* parent)
    : QTableView(parent)
    , groupIcons_(new GroupIcons(groupIcons, this))
    , model_(new ConnectionsTableModel(processIcons, groupIcons_, this)) {
    setObjectName(QStringLiteral("connectionsTable"));
    QList<ColumnSpec> columns;
    for (int section = 0; section < kConnectionColumnCount; ++section) {
        const auto column = static_cast<ConnectionColumn>(section);
        columns.append(ColumnSpec{title(column), dashboard::minimumWidth(column), 0, startingWidth(column),
                                  usualValues(column)});
    }
    header_ = new ColumnHeader(*this, columns, &settings, QString::fromLatin1(kLayoutKey));
    header_->setSectionsMovable(true);
    setModel(model_);
    applyTableLook(*this, kRowHeight, QAbstractItemView::SelectRows);

    // At first the newest connections on top; a kept layout goes over it.
    header_->setSortIndicator(static_cast<int>(ConnectionColumn::time), Qt::DescendingOrder);
    header_->restoreLayout();
    setSortingEnabled(true);
}

std::optional<QString> ConnectionsTable::selectedId() const {
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    if (rows.isEmpty() || rows.first().row() >= model_->shownRows().size())
        return std::nullopt;
    return model_->shownRows()[rows.first().row()].id();
}

void ConnectionsTable::selectId(const QString& id) {
    const int row = model_->rowOfId(id);
    if (row < 0)
        return;
    selectionModel()->select(model_->index(row, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

template <typename F> void ConnectionsTable::keepingSelection(F update) {
    const std::optional<QString> selected = selectedId();
    // Scrolled away from the top, the row at the top stays where it is; at the top, new rows
    // come into view there.
    QScrollBar* bar = verticalScrollBar();
    std::optional<QString> anchor;
    int anchorY = 0;
    if (bar->value() > 0) {
        const int top = rowAt(0);
        if (top >= 0 && top < model_->shownRows().size()) {
            anchor = model_->shownRows()[top].id();
            anchorY = rowViewportPosition(top);
        }
    }
    update();
    if (anchor) {
        const int row = model_->rowOfId(*anchor);
        if (row >= 0) {
            updateGeometries(); // the scroll range follows the new row count now, not later
            bar->setValue(bar->value() + rowViewportPosition(row) - anchorY);
        }
    }
    if (!selected)
        return;
    // A row that moved came back as a removal and an insertion; select it again alone. A row
    // that has gone leaves no selection made by this code.
    if (model_->rowOfId(*selected) >= 0 && selectedId() != selected)
        selectId(*selected);
}

void ConnectionsTable::setRows(QList<ConnectionRow> rows) {
    keepingSelection([&] { model_->setRows(std::move(rows)); });
}

void ConnectionsTable::applyPlan(QList<ConnectionRow> rows, RowPlan plan, quint64 generation) {
    keepingSelection([&] { model_->applyPlan(std::move(rows), std::move(plan), generation); });
}

void ConnectionsTable::setFilterText(const QString& text) {
    keepingSelection([&] { model_->setFilterText(text); });
}

} // namespace tarnwick::dashboard

#include "moc_ConnectionsTable.cpp"
