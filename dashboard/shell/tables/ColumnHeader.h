#pragma once
// The horizontal header of the dashboard's tables (connections, logs, rules, traffic statistics):
// a context menu with one checkable entry per column, the per-column minimum and maximum widths
// held on every resize, and the header's layout (order, widths, hidden columns, sort, and which
// columns the user sized) kept in QSettings under a key. A width the user set by dragging a
// column's edge stays as set, on the page, when the table's width changes, on the next visit and
// after a restart; the columns the user has not sized fill the table's width: a change of the
// width, a column hidden or shown, or one column dragged wider or narrower is shared among them
// in proportion to their widths, within their bounds. A value column (one with usual values) is
// never narrower than its widest usual value in the cells' font; an unsized text column is never
// made narrower than the width it starts with. Room is shared out to the text columns first, up
// to their maximums, then to the values; room left once every column is at its maximum goes to
// the text columns. Taking room back goes the other way: the values give way first, then the text
// columns; where their floors alone are wider than the table, it scrolls sideways, since cutting
// names would not spare the scroll. With every column hidden the header keeps its height, so its
// menu stays reachable. A title wider than its column is cut with an ellipsis, whole in the tip.

#include <QHeaderView>
#include <QList>
#include <QSet>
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
    // columns the user has not sized, other than `fixed`, within their bounds. Done by itself;
    // public for tests.
    void fitToViewport(int fixed = -1);
    // Whether the user set this column's width (it is then left out of fitting).
    bool isUserSized(int section) const { return userSized_.contains(section); }
    // Where the set of user-sized columns is kept beside the layout.
    QString userSizedKey() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;

private:
    void onSectionResized(int section, int oldSize, int size);
    void clampWidth(int section, int size);
    int minimumOf(int section) const;
    int maximumOf(int section) const;
    // The width a column is given at first, within its bounds (its minimum when none is given).
    int startingWidthOf(int section) const;
    // How narrow fitting makes a column at most: a value column its minimum, a text column its
    // starting width.
    int floorOf(int section) const;
    bool isValueColumn(int section) const;
    // Moves `remaining` pixels among `members` (offsets into `sizes`), in proportion to their
    // widths and within `lower` and `upper`; returns what is left.
    static int share(const QList<int>& lower, const QList<int>& upper, QList<int>& sizes,
                     const QList<qsizetype>& members, int remaining);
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
    // True while the header handles a mouse event: a width changed then is the user's.
    bool handlingMouse_ = false;
    // Columns whose width the user set, by logical index.
    QSet<int> userSized_;
};

} // namespace tarnwick::dashboard
