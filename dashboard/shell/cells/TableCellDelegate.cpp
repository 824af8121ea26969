#include "dashboard/shell/cells/TableCellDelegate.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>

namespace tarnwick::dashboard {

TableCellDelegate::TableCellDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

QFont TableCellDelegate::cellFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(kPointSize);
    return font;
}

QRect TableCellDelegate::textRect(const QRect& cell) {
    return cell.adjusted(kInset, 0, -kInset, 0);
}

void TableCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->font = cellFont();
    option->fontMetrics = QFontMetrics(option->font);
    option->textElideMode = Qt::ElideRight;
    option->displayAlignment = (option->displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
}

void TableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    const QIcon icon = (opt.features & QStyleOptionViewItem::HasDecoration) ? opt.icon : QIcon();
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    // Selection and background as the style draws them; icon and text on a clear ground.
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    QRect rect = textRect(opt.rect);
    if (!icon.isNull()) {
        const QRect iconRect(rect.left(), rect.top() + (rect.height() - kIconSize) / 2, kIconSize, kIconSize);
        icon.paint(painter, iconRect);
        rect.setLeft(iconRect.right() + 1 + kIconSpacing);
    }
    const QVariant elide = index.data(kElideModeRole);
    const auto mode = elide.isValid() ? static_cast<Qt::TextElideMode>(elide.toInt()) : Qt::ElideRight;
    const QString elided = opt.fontMetrics.elidedText(text, mode, rect.width());
    painter->save();
    painter->setFont(opt.font);
    const QPalette::ColorGroup group =
        (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                  : QPalette::Text));
    painter->drawText(rect, int(opt.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, elided);
    painter->restore();
}

QSize TableCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QFontMetrics metrics(opt.font);
    const int icon = (opt.features & QStyleOptionViewItem::HasDecoration) ? kIconSize + kIconSpacing : 0;
    return {metrics.horizontalAdvance(opt.text) + 2 * kInset + icon, metrics.height() + 2 * kInset};
}

} // namespace tarnwick::dashboard
