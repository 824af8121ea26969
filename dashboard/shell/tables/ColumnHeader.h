#pragma once
// The horizontal header of the dashboard's tables (connections, logs, rules, traffic statistics):
// a context menu with one checkable entry per column, the per-column minimum and maximum widths
// held on every resize, and the header's layout (order, widths, hidden columns, sort) kept in
// QSettings under a key. The shown columns fill the table's width: a change of the width, a column
// hidden or shown, or one column dragged wider or narrower is shared among the (other) shown
// columns in proportion to their widths, within their bounds. Text columns give and take first:
// a value column (one with usual values) is never narrower than its widest usual value in the
// cells' font, and takes room only once the text columns are at their maximums; room left once
// every column is at its maximum goes to the text columns. Where the minimums alone are wider than
// the table, it scrolls sideways: text columns then keep the width they start with, since
// squeezing them would cut their texts without sparing the scroll. With every column hidden the header
// keeps its height, so its menu stays reachable. A title wider than its column is cut with an
// ellipsis, whole in the tip.

#include <QHeaderView>
#include <QList>
#include <QString>
#include <QStringList>

class QMenu;
class QSettings;
class QTableView;

namespace tarnwick::dashboard {

// Widths in points (pixels at the screen's density, like the cells' 12-point font).
struct ColumnSpec {
    QString menuTitle;
    int minimumWidth = 60;
    int maximumWidth = 0; // 0: no maximum
    int width = 0;        // 0: the header's default
    // The widest texts the column usually shows (figures, times, type names): the column is
    // never narrower than the widest of them in the cells' font. Empty: a text column.
    QStringList usualValues = {};
};

class ColumnHeader final : public QHeaderView {
    Q_OBJECT
public:
    // Installs itself as `table`'s horizontal header. `layoutKey` empty: nothing kept, no menu.
    ColumnHeader(QTableView& table, QList<ColumnSpec> columns, QSettings* settings, QString layoutKey);

    // Call once the table has its model: widths, the kept layout, the menu's checks.
    void restoreLayout();

    QMenu* columnMenu() const { return menu_; }
    // A width in points as this header's pixels.
    int pixels(int points) const { return qRound(points * perPoint_); }
    // The menu entry's action: hides a shown column, shows a hidden one.
    void toggleColumn(int section);
    bool allColumnsHidden() const;

    // A column's title as drawn: cut with an ellipsis to the room its column leaves.
    QString shownTitle(int section) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Shares the difference between the shown columns' widths and the viewport's among the shown
    // columns other than `fixed`, within their bounds. Done by itself; public for tests.
    void fitToViewport(int fixed = -1);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;

private:
    void onSectionResized(int section, int oldSize, int size);
    void clampWidth(int section, int size);
    int minimumOf(int section) const;
    int maximumOf(int section) const;
    bool isValueColumn(int section) const;
    // Moves `remaining` pixels among `members` (offsets into `sections`/`sizes`), in proportion to
    // their widths and within their bounds (`bounded` false: past the maximums); returns what is
    // left.
    int share(const QList<int>& sections, QList<int>& sizes, const QList<qsizetype>& members, int remaining,
              bool bounded) const;
    void saveLayout();
    void syncMenu();
    int emptyHeight() const;

    QTableView& table_;
    // Compared by address only: the table may be half destroyed when its viewport reports.
    const QObject* viewport_ = nullptr;
    QList<ColumnSpec> columns_;
    QSettings* settings_;
    QString layoutKey_;
    QMenu* menu_ = nullptr;
    qreal perPoint_ = 1.0;
    bool restoring_ = true;
    bool clamping_ = false;
    bool fitting_ = false;
};

} // namespace tarnwick::dashboard
