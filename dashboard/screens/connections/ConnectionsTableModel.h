#pragma once
// The connections table's model: the rows of the latest answer filtered by the search text and
// sorted by the chosen column, changed by row removals, insertions and in-place redraws (or, for
// a churning list, one change of layout), never reset on a normal update. Cells carry their text, the process
// and chain icons, and plain-text tooltips. Main thread only.

#include "dashboard/screens/connections/rows/ConnectionRows.h"
#include "dashboard/shell/tables/RowChangeModel.h"

#include <QIcon>

#include <utility>

namespace tarnwick::dashboard {

class GroupIcons;
class ProcessIconService;
class ProxyIconCache;

class ConnectionsTableModel final : public RowChangeModel {
    Q_OBJECT
public:
    // Either service may be null (no icons of that kind); both must outlive the model otherwise.
    ConnectionsTableModel(ProcessIconService* processIcons, GroupIcons* groupIcons,
                          QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Re-sorts the rows shown; the view's selection follows its rows.
    void sort(int column, Qt::SortOrder order) override;

    // The latest rows in the core's order: filtered, sorted and applied as row changes.
    void setRows(QList<ConnectionRow> rows);
    // The same with a plan made elsewhere against shownIds() of `generation`; a plan made against
    // rows that have changed since is made again here.
    void applyPlan(QList<ConnectionRow> rows, RowPlan plan, quint64 generation);
    void setFilterText(const QString& text);

    const ConnectionsView& view() const { return view_; }
    const QList<ConnectionRow>& allRows() const { return all_; }
    const QList<ConnectionRow>& shownRows() const { return shown_; }
    QList<QString> shownIds() const;
    // Changes with every change of the rows shown.
    quint64 generation() const { return generation_; }
    int rowOfId(const QString& id) const;
    // The rows the last update replaced, for the caller to free off the main thread (ten
    // thousand rows take milliseconds to free). Freed here by the next update otherwise.
    QList<ConnectionRow> takeReplacedRows() { return std::exchange(replaced_, {}); }

Q_SIGNALS:
    void rowCountChanged(int count);

private:
    void apply(RowPlan plan);
    // Turns the rows shown into `next` in one change of layout; the persistent indexes (the
    // selection, the current cell) follow their rows' ids, those of rows gone become invalid.
    void relayout(QList<ConnectionRow> next);
    QIcon chainIcon(const ConnectionObject& row) const;

    ProcessIconService* processIcons_;
    GroupIcons* groupIcons_;
    ConnectionsView view_;
    QList<ConnectionRow> all_;
    QList<ConnectionRow> replaced_;
    QList<ConnectionRow> shown_;
    quint64 generation_ = 0;
};

// The first hop of a chain ("A → B" gives "A"), spaces and tabs trimmed.
QString firstHop(const QString& chain);

} // namespace tarnwick::dashboard
