/*
 * Connects the traffic model to a sortable table view whose header keeps its layout in the
 * settings. The constructor is order-bound: the header gets its column specs from the model's
 * titles, then a default sort, then the stored layout, and only then is sorting switched on. After
 * that, data enters through update() and header clicks reach the model as sort() calls. Copying
 * goes through currentCellText(), which prefers a cell's exact value to its shown form.
 */
#include "dashboard/traffic/view/TrafficStatisticsTable.h"

#include "dashboard/shell/tables/ColumnHeader.h"
#include "dashboard/shell/tables/TableLook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

namespace tarnwick::dashboard::traffic {

TrafficStatisticsTable::TrafficStatisticsTable(TrafficIconSource& icons, QSettings& settings, QWidget* parent)
    : QTableView(parent)
    , model_(icons) {
    setObjectName(QStringLiteral("trafficTable"));
    QList<ColumnSpec> columns;
    // A window's cell holds both figures whole.
    const QStringList usual = TrafficTableModel::usualTrafficTexts();
    for (int section = 0; section < kTrafficTableColumnCount; ++section) {
        const bool name = section == static_cast<int>(TrafficTableColumn::name);
        columns.append({model_.headerData(section, Qt::Horizontal).toString(), name ? 120 : 100, 0,
                        name ? 180 : 150, name ? QStringList() : usual});
    }
    header_ = new ColumnHeader(*this, columns, &settings, QString::fromLatin1(kLayoutKey));
    header_->setSectionsMovable(true);
    setModel(&model_);
    // Cells are selected one by one, so a figure can be copied.
    applyTableLook(*this, 28, QAbstractItemView::SelectItems);

    // At first today's traffic, largest first; a kept layout goes over it.
    header_->setSortIndicator(static_cast<int>(TrafficTableColumn::today), Qt::DescendingOrder);
    header_->restoreLayout();
    // Taken after the restore, so a first click on the restored sort column counts as a repeat and
    // reverses it.
    lastSortSection_ = header_->sortIndicatorSection();
    // Turning sorting on sorts at once by the header's present indicator, so it has to follow the
    // default and the restored layout. It also has to precede the connection below: slots run in
    // connection order, and the view must do its ascending sort before the nested descending one,
    // or the rows would end up ascending under a descending indicator.
    setSortingEnabled(true);
    // Largest first on the first click of a column, reversed on the next.
    connect(header_, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        if (section != lastSortSection_ && order != Qt::DescendingOrder) {
            // Set before the indicator changes, because that change emits the signal again and the
            // nested call must see a known section. With "today" sorted, a click on "month"
            // arrives ascending, is turned to descending here, and the next click passes through
            // as ascending.
            lastSortSection_ = section;
            header_->setSortIndicator(section, Qt::DescendingOrder);
            return;
        }
        lastSortSection_ = section;
    });
}

QMenu* TrafficStatisticsTable::headerMenu() const {
    return header_->columnMenu();
}

ColumnHeader& TrafficStatisticsTable::columnHeader() const {
    return *header_;
}

void TrafficStatisticsTable::update(const QList<TrafficItem>& items, const QString& filter,
                                    TrafficCategory category) {
    model_.update(items, filter, category);
}

void TrafficStatisticsTable::toggleColumn(int section) {
    header_->toggleColumn(section);
}

QString TrafficStatisticsTable::currentCellText() const {
    // The model answers the edit role only in the name column, with the name unaltered; a window
    // cell falls back to its display text.
    const QVariant exact = currentIndex().data(Qt::EditRole);
    return exact.isValid() ? exact.toString() : currentIndex().data(Qt::DisplayRole).toString();
}

void TrafficStatisticsTable::keyPressEvent(QKeyEvent* event) {
    // Handled here because the base view would copy the display text, which for a name can differ
    // from the exact one. With no current cell the key goes to the base class.
    if (event->matches(QKeySequence::Copy) && currentIndex().isValid()) {
        QGuiApplication::clipboard()->setText(currentCellText());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace tarnwick::dashboard::traffic

#include "moc_TrafficStatisticsTable.cpp"
