#include "dashboard/screens/rules/RulesTable.h"

#include "dashboard/screens/tables/ColumnHeader.h"
#include "dashboard/screens/tables/GroupIcons.h"
#include "dashboard/shell/cells/TableCellDelegate.h"

#include <QHeaderView>

namespace tarnwick::dashboard {

RulesTable::RulesTable(QSettings& settings, ProcessIconService* processIcons, ProxyIconCache* groupIcons,
                       QWidget* parent)
    : QTableView(parent)
    , groupIcons_(new GroupIcons(groupIcons, this))
    , model_(new RulesTableModel(processIcons, groupIcons_, this)) {
    setObjectName(QStringLiteral("rulesTable"));
    const QList<ColumnSpec> columns = {
        {rawValue(RulesColumn::index), 40, 60, 50},      {rawValue(RulesColumn::type), 60, 120, 80},
        {rawValue(RulesColumn::payload), 150, 300, 200}, {rawValue(RulesColumn::proxy), 80, 200, 120},
        {rawValue(RulesColumn::usage), 50, 100, 70},
    };
    header_ = new ColumnHeader(*this, columns, &settings, QString::fromLatin1(kLayoutKey));
    header_->setSectionsMovable(true);
    header_->setSectionsClickable(false);
    setModel(model_);
    header_->restoreLayout();
    setItemDelegate(new TableCellDelegate(this));
    setAlternatingRowColors(true);
    setShowGrid(false);
    setSortingEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    setIconSize(QSize(16, 16));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
}

} // namespace tarnwick::dashboard
