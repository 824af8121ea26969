/*
 * Feeds the table view its cells and keeps the rows shown in step with each answer. New rows or a
 * new filter text go through planRows, which compares the wanted rows with the ids now shown, and
 * apply carries the plan out as row changes, one change of layout or a reset. A sort skips the
 * plan and goes straight to relayout. Both paths raise generation_, by which applyPlan tells
 * whether a plan made elsewhere still fits.
 */
#include "dashboard/screens/connections/ConnectionsTableModel.h"

#include "common/text/BlankTrim.h"
#include "dashboard/shell/BuiltinProxyHelper.h"
#include "dashboard/shell/ProcessIconService.h"
#include "dashboard/shell/tables/GroupIcons.h"
#include "dashboard/shell/tables/PlainText.h"

namespace tarnwick::dashboard {

// The separator includes its spaces, so "A→B" without them counts as one hop; a chain with no
// separator is its own first hop.
QString firstHop(const QString& chain) {
    static const QString kSeparator = QStringLiteral(" \u2192 ");
    const qsizetype at = chain.indexOf(kSeparator);
    const QStringView hop = at < 0 ? QStringView(chain) : QStringView(chain).left(at);
    return text::trimSpacesAndTabs(hop).toString();
}

ConnectionsTableModel::ConnectionsTableModel(ProcessIconService* processIcons, GroupIcons* groupIcons,
                                             QObject* parent)
    : RowChangeModel(parent)
    , processIcons_(processIcons)
    , groupIcons_(groupIcons) {
    view_.sortColumn = ConnectionColumn::time;
    view_.sortOrder = Qt::DescendingOrder;
    if (groupIcons_) {
        // A group's icon arrived: redraw the chain column.
        connect(groupIcons_, &GroupIcons::iconArrived, this, [this] {
            // With no rows the last index would be for row -1, so nothing is announced.
            if (!shown_.isEmpty()) {
                const int column = static_cast<int>(ConnectionColumn::chain);
                Q_EMIT dataChanged(index(0, column), index(int(shown_.size()) - 1, column),
                                   {Qt::DecorationRole});
            }
        });
    }
}

int ConnectionsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(shown_.size());
}

int ConnectionsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kConnectionColumnCount;
}

// A badge for the hop wins, then the group's icon, with the plain group badge as the fallback. The
// lookup uses the hop as the chain holds it, not the localized name that data() shows.
QIcon ConnectionsTableModel::chainIcon(const ConnectionObject& row) const {
    const QString hop = firstHop(row.chain());
    if (const std::optional<QIcon> badge = builtin::badgeImage(hop))
        return *badge;
    return groupIcons_ ? groupIcons_->icon(hop, groupBadgeIcon()) : groupBadgeIcon();
}

QVariant ConnectionsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_.size() || index.column() >= kConnectionColumnCount)
        return {};
    const ConnectionObject& row = *shown_[index.row()].object;
    const auto column = static_cast<ConnectionColumn>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        if (column == ConnectionColumn::chain)
            return builtin::localizeNames(row.chain());
        return cellText(row, column);
    case Qt::ToolTipRole:
        return plainToolTip(column == ConnectionColumn::chain ? builtin::localizeNames(row.chain())
                                                              : cellText(row, column));
    case Qt::DecorationRole:
        if (column == ConnectionColumn::process)
            return processIcons_ ? processIcons_->iconForProcessPath(row.processPath()) : QIcon();
        if (column == ConnectionColumn::chain)
            return chainIcon(row);
        return {};
    default:
        return {};
    }
}

QVariant ConnectionsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kConnectionColumnCount)
        return {};
    const auto column = static_cast<ConnectionColumn>(section);
    switch (role) {
    case Qt::DisplayRole:
        return title(column);
    // Qt's header view reads this role to pick the direction of a column's first sort.
    case Qt::InitialSortOrderRole:
        return int(firstSortOrder(column));
    default:
        return {};
    }
}

void ConnectionsTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kConnectionColumnCount)
        return;
    view_.sortColumn = static_cast<ConnectionColumn>(column);
    view_.sortOrder = order;
    // Only the rows shown are re-sorted, as they stand; the next answer filters afresh.
    ConnectionsView sortOnly = view_;
    // The rows shown have passed the filter already. The text is cleared only in this copy, so
    // visibleRows skips the matching and view_ keeps the text for the next plan.
    sortOnly.filterText.clear();
    relayout(visibleRows(shown_, sortOnly));
}

void ConnectionsTableModel::relayout(QList<ConnectionRow> next) {
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    QList<QString> before;
    before.reserve(persistent.size());
    // The ids must be read while shown_ still holds the old rows; a null id marks an index beyond
    // them.
    for (const QModelIndex& old : persistent)
        before.append(old.row() < shown_.size() ? shown_[old.row()].id() : QString());
    shown_ = std::move(next);
    QModelIndexList moved;
    moved.reserve(persistent.size());
    if (!persistent.isEmpty()) {
        QHash<QString, int> rowOf;
        rowOf.reserve(shown_.size());
        for (int i = 0; i < shown_.size(); ++i)
            rowOf.insert(shown_[i].id(), i);
        for (qsizetype i = 0; i < persistent.size(); ++i) {
            // A selected id that moves from row 2 to row 0 gives 0, its column kept; an id no
            // longer listed gives -1 and so an invalid index.
            const int row = before[i].isNull() ? -1 : rowOf.value(before[i], -1);
            moved.append(row < 0 ? QModelIndex() : index(row, persistent[i].column()));
        }
    }
    // The two lists are matched by position, so moved has an entry for each old index, invalid
    // ones included.
    changePersistentIndexList(persistent, moved);
    ++generation_;
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QList<QString> ConnectionsTableModel::shownIds() const {
    QList<QString> ids;
    ids.reserve(shown_.size());
    for (const ConnectionRow& row : shown_)
        ids.append(row.id());
    return ids;
}

int ConnectionsTableModel::rowOfId(const QString& id) const {
    for (int i = 0; i < shown_.size(); ++i) {
        if (shown_[i].id() == id)
            return i;
    }
    return -1;
}

void ConnectionsTableModel::setRows(QList<ConnectionRow> rows) {
    // Shown rows are a part of all rows: the old ones are freed with `replaced_`.
    replaced_ = std::exchange(all_, std::move(rows));
    apply(planRows(all_, view_, shownIds()));
}

void ConnectionsTableModel::applyPlan(QList<ConnectionRow> rows, RowPlan plan, quint64 generation) {
    replaced_ = std::exchange(all_, std::move(rows));
    // A plan's diff is relative to the ids it was made against. If it was made at generation 7 and
    // a sort has since made that 8, it no longer fits, so a new plan is made with the current
    // view.
    if (generation != generation_) {
        apply(planRows(all_, view_, shownIds()));
        return;
    }
    apply(std::move(plan));
}

void ConnectionsTableModel::setFilterText(const QString& text) {
    if (text == view_.filterText)
        return;
    view_.filterText = text;
    // Planned from all_, not shown_, so rows the former text hid can come back.
    apply(planRows(all_, view_, shownIds()));
}

void ConnectionsTableModel::apply(RowPlan plan) {
    const int before = int(shown_.size());
    if (plan.diff && plan.relayout) {
        relayout(std::move(plan.shown));
        if (int(shown_.size()) != before)
            Q_EMIT rowCountChanged(int(shown_.size()));
        // relayout has raised generation_ already, and plan.shown has been moved from.
        return;
    }
    if (plan.diff) {
        applyRowChanges(shown_, plan.shown, *plan.diff,
                        [](const ConnectionRow& a, const ConnectionRow& b) { return !a.sameFigures(b); });
    } else {
        // Without a diff there are no row changes to follow; unlike relayout, a reset leaves the
        // persistent indexes invalid.
        beginResetModel();
        shown_ = std::move(plan.shown);
        endResetModel();
    }
    ++generation_;
    if (int(shown_.size()) != before)
        Q_EMIT rowCountChanged(int(shown_.size()));
}

} // namespace tarnwick::dashboard

#include "moc_ConnectionsTableModel.cpp"
