#pragma once
// A table model whose rows change by the row difference (RowDiff.h): removals from the highest
// offset down, then insertions from the lowest up, then the changed rows redrawn in place, all
// inside one update of the view. The view's persistent indexes (selection, current cell) follow
// the rows that stay; a full reset never happens on a normal update.

#include "dashboard/shell/tables/RowDiff.h"

#include <QAbstractTableModel>

namespace tarnwick::dashboard {

class RowChangeModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

protected:
    // Turns `shown` into `next` by `diff`, which must have been made from their ids. `changed`
    // says, for an old and a new row under the same id, whether the new one must be redrawn;
    // without it nothing is redrawn in place. Returns false (and resets the model to `next`)
    // when the difference does not fit the lists.
    template <typename Row, typename Changed>
    bool applyRowChanges(QList<Row>& shown, const QList<Row>& next, const RowDiff& diff, Changed changed) {
        if (!fits(shown.size(), next.size(), diff)) {
            beginResetModel();
            shown = next;
            endResetModel();
            return false;
        }
        const QList<std::pair<int, int>> removals = offsetRanges(diff.removals);
        for (auto it = removals.crbegin(); it != removals.crend(); ++it) {
            beginRemoveRows({}, it->first, it->second);
            shown.remove(it->first, it->second - it->first + 1);
            endRemoveRows();
        }
        for (const auto& [first, last] : offsetRanges(diff.insertions)) {
            beginInsertRows({}, first, last);
            shown.insert(first, last - first + 1, Row());
            for (int j = first; j <= last; ++j)
                shown[j] = next[j];
            endInsertRows();
        }
        // Same ids at every offset now; swap in the new row values and redraw those that changed.
        int runStart = -1;
        const int lastColumn = columnCount() - 1;
        for (int j = 0; j <= shown.size(); ++j) {
            const bool redraw = j < shown.size() && changed(shown[j], next[j]);
            if (j < shown.size())
                shown[j] = next[j];
            if (redraw && runStart < 0)
                runStart = j;
            if (!redraw && runStart >= 0) {
                if (lastColumn >= 0)
                    Q_EMIT dataChanged(index(runStart, 0), index(j - 1, lastColumn));
                runStart = -1;
            }
        }
        return true;
    }

private:
    static bool fits(qsizetype oldSize, qsizetype newSize, const RowDiff& diff) {
        if (oldSize - diff.removals.size() + diff.insertions.size() != newSize)
            return false;
        for (int o : diff.removals) {
            if (o < 0 || o >= oldSize)
                return false;
        }
        for (int o : diff.insertions) {
            if (o < 0 || o >= newSize)
                return false;
        }
        return true;
    }
};

} // namespace tarnwick::dashboard
