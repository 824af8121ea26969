/*
 * Gives a table view its shared painter, selection rules, scrolling and row height in one pass of
 * setter calls, and keeps no state of its own.
 */
#include "dashboard/shell/tables/TableLook.h"

#include "dashboard/shell/cells/TableCellDelegate.h"

#include <QHeaderView>
#include <QTableView>

namespace tarnwick::dashboard {

void applyTableLook(QTableView& table, int rowHeight, QAbstractItemView::SelectionBehavior selection) {
    // The view does not take ownership of a delegate, so the table is made its parent and deletes
    // it with itself. Each call creates another delegate.
    table.setItemDelegate(new TableCellDelegate(&table));
    table.setAlternatingRowColors(true);
    table.setShowGrid(false);
    table.setSelectionBehavior(selection);
    table.setSelectionMode(QAbstractItemView::SingleSelection);
    table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table.setWordWrap(false);
    table.setIconSize(QSize(16, 16));
    // Fixed heights: the view never measures rows, however many there are.
    table.verticalHeader()->hide();
    table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table.verticalHeader()->setDefaultSectionSize(rowHeight);
}

} // namespace tarnwick::dashboard
