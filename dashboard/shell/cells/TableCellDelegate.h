#pragma once
// The one cell of the dashboard's tables (connections, logs, rules, traffic statistics): the
// item's text in the system font at 12 points, 4 pixels in from either side, centred
// vertically, cut at the end with an ellipsis when it does not fit; an item's icon (process,
// proxy chain, policy) drawn 16 pixels square before the text, 4 pixels from it, and its
// foreground colour used unless the row is selected. One delegate serves every column of a
// table; Qt reuses it for each cell it draws, no widget per cell.

#include <QStyledItemDelegate>

namespace tarnwick::dashboard {

class TableCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kInset = 4;
    static constexpr int kPointSize = 12;
    static constexpr int kIconSize = 16;
    static constexpr int kIconSpacing = 4;
    // An item may ask to be cut elsewhere than at the end (a Qt::TextElideMode).
    static constexpr int kElideModeRole = Qt::UserRole + 100;

    explicit TableCellDelegate(QObject* parent = nullptr);

    // The font and the rectangle the text goes in, for the views and for tests.
    static QFont cellFont();
    static QRect textRect(const QRect& cell);
    // The narrowest cell (without an icon) that shows `text` whole, and whether a cell `width`
    // wide shows it whole.
    static int wholeWidth(const QString& text);
    static bool showsWhole(const QString& text, int width);
    // Draws `text` in `rect` with the painter's font and pen, cut by `mode` when it does not fit:
    // the same pixels as QPainter::drawText of QFontMetrics::elidedText, with a text that fits
    // laid out once instead of twice.
    static void drawText(QPainter* painter, const QRect& rect, Qt::Alignment alignment, const QString& text,
                         Qt::TextElideMode mode);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

} // namespace tarnwick::dashboard
