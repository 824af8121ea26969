#pragma once
// The look the dashboard's live tables share: the shared cell painter, alternating rows of one
// fixed height, no grid, one selection, nothing editable, smooth scrolling.

#include <QAbstractItemView>

class QTableView;

namespace tarnwick::dashboard {

void applyTableLook(QTableView& table, int rowHeight, QAbstractItemView::SelectionBehavior selection);

} // namespace tarnwick::dashboard
