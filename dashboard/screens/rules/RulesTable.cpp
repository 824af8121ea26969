/*
 * Builds the rules view in its constructor: the column specs, a header that stores its layout in
 * the settings, the model, and the shared table look. The rows and their contents come from
 * RulesTableModel.
 */
#include "dashboard/screens/rules/RulesTable.h"

#include "dashboard/shell/tables/ColumnHeader.h"
#include "dashboard/shell/tables/GroupIcons.h"
#include "dashboard/shell/tables/TableLook.h"

#include <QHeaderView>

namespace tarnwick::dashboard {

RulesTable::RulesTable(QSettings& settings, ProcessIconService* processIcons, ProxyIconCache* groupIcons,
                       QWidget* parent)
    : QTableView(parent)
    , groupIcons_(new GroupIcons(groupIcons, this))
    , model_(new RulesTableModel(processIcons, groupIcons_, this)) {
    setObjectName(QStringLiteral("rulesTable"));
    QList<ColumnSpec> columns = {
        {rawValue(RulesColumn::index), 40, 60, 50},      {rawValue(RulesColumn::type), 60, 120, 80},
        {rawValue(RulesColumn::payload), 150, 300, 200}, {rawValue(RulesColumn::proxy), 80, 200, 120},
        {rawValue(RulesColumn::usage), 50, 100, 70},
    };
    // The section number is cast to RulesColumn, so the specs above must stay in the enum's order.
    for (qsizetype section = 0; section < columns.size(); ++section)
        columns[section].usualValues = usualValues(static_cast<RulesColumn>(section));
    header_ = new ColumnHeader(*this, columns, &settings, QString::fromLatin1(kLayoutKey));
    header_->setSectionsMovable(true);
    header_->setSectionsClickable(false);
    setModel(model_);
    // Comes after setModel, because a header has no sections to restore until its view has a
    // model.
    header_->restoreLayout();
    applyTableLook(*this, kRowHeight, QAbstractItemView::SelectItems);
    setSortingEnabled(false);
}

} // namespace tarnwick::dashboard

#include "moc_RulesTable.cpp"
