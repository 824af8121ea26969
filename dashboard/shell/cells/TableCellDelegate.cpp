#include "dashboard/shell/cells/TableCellDelegate.h"

#include "common/names/ShownName.h"

#include <QApplication>
#include <QCache>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <memory>

namespace tarnwick::dashboard {

namespace {

// Texts that QPainter::drawText would rewrite first (line breaks, tabs, length variants) or that
// could take more than one line go the long way.
bool isOneSimpleLine(const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x9c || u == QChar::LineSeparator || u == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

// A guess, from the text's length, whether it fits `width`: a wrong guess costs time, never
// pixels. Characters from U+1100 on (CJK, Hangul, emoji) count twice; Latin text runs about a
// tenth wider than the font's average character.
bool probablyFits(const QString& text, const QFont& font, int width) {
    // The last font's average width, kept: every cell of a table asks with the same font.
    thread_local QFont lastFont;
    thread_local int lastAverage = -1;
    if (lastAverage < 0 || !(font == lastFont)) {
        lastFont = font;
        lastAverage = QFontMetrics(font).averageCharWidth();
    }
    qsizetype units = text.size();
    for (QChar c : text)
        units += c.unicode() >= 0x1100 ? 1 : 0;
    return units * lastAverage * 11 <= qint64(width) * 10;
}

// Lays `text` out as QPainter::drawText does: one unbounded line, the given font, left to right.
std::unique_ptr<QTextLayout> layOut(const QString& text, const QFont& font) {
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout->endLayout();
    return layout;
}

// Tables repeat most of their short texts from row to row and from one repaint to the next (a
// level, a date within a batch, a process, a chain): their shaped lines are kept, the most
// recently drawn first, up to a bound in characters. Painting runs on the GUI thread only.
class LineCache {
public:
    // `font` as the painter holds it, bound to its device; QFont's == leaves the device's
    // resolution out, so it is part of the key.
    const QTextLayout& line(const QString& text, const QFont& font, int dpi) {
        if (text.size() > kLongestKept)
            return keepUncached(layOut(text, font));
        const Key key{text, font, dpi};
        if (const QTextLayout* kept = lines_.object(key))
            return *kept;
        QTextLayout* made = layOut(text, font).release();
        lines_.insert(key, made, text.size() + kCostPerLine);
        return *made;
    }

private:
    struct Key {
        QString text;
        QFont font;
        int dpi = 0;
        bool operator==(const Key& other) const {
            return dpi == other.dpi && text == other.text && font == other.font;
        }
        friend size_t qHash(const Key& key, size_t seed = 0) {
            return qHashMulti(seed, key.text, key.font, key.dpi);
        }
    };
    // About 12,000 characters of shaped lines: a few hundred kilobytes.
    static constexpr qsizetype kLongestKept = 256;
    static constexpr qsizetype kCostPerLine = 32;
    static constexpr qsizetype kCapacity = 12000;

    const QTextLayout& keepUncached(std::unique_ptr<QTextLayout> layout) {
        uncached_ = std::move(layout);
        return *uncached_;
    }

    QCache<Key, QTextLayout> lines_{kCapacity};
    std::unique_ptr<QTextLayout> uncached_;
};

// Draws `text` left-aligned and centred vertically in `rect`, laid out as QPainter::drawText
// lays it out. False, with nothing drawn, when the text is wider than `rect` or not a simple
// left-to-right line.
bool drawIfItFits(QPainter* painter, const QRect& rect, Qt::Alignment alignment, const QString& text) {
    if (text.isEmpty() || (alignment & Qt::AlignHorizontal_Mask) != Qt::AlignLeft ||
        painter->layoutDirection() != Qt::LeftToRight || !isOneSimpleLine(text))
        return false;
    static LineCache cache;
    const QPaintDevice* device = painter->device();
    const QTextLayout& layout = cache.line(text, painter->font(), device ? device->logicalDpiY() : 0);
    const QTextLine line = layout.lineAt(0);
    // Measured over the whole line, trailing spaces included, as elidedText measures.
    if (!line.isValid() || layout.lineCount() != 1 || line.horizontalAdvance() > rect.width())
        return false;
    const qreal height = line.ascent() + line.descent();
    qreal top = (rect.height() - height) / 2;
    // drawText rounds the vertical offset to whole device pixels.
    const QTransform& transform = painter->transform();
    if (transform.type() <= QTransform::TxScale && transform.m22() != 0)
        top = -qRound(-top * transform.m22()) / transform.m22();
    const QRectF bounds(rect.x(), rect.y() + top, line.naturalTextWidth(), height);
    const bool clip = !QRectF(rect).contains(bounds);
    if (clip) {
        painter->save();
        painter->setClipRect(rect, Qt::IntersectClip);
    }
    line.draw(painter, QPointF(rect.x(), rect.y() + top));
    if (clip)
        painter->restore();
    return true;
}

// Whether the style's item panel would leave the cell as it is: Fusion (through the common
// style) fills it only when selected or given a background, draws only a focus frame and a
// check box besides, and never reads the hover state. Other styles are always asked.
bool drawsNothing(const QStyle& style, const QStyleOptionViewItem& option) {
    return qstrcmp(style.metaObject()->className(), "QFusionStyle") == 0 &&
           !(option.state & (QStyle::State_Selected | QStyle::State_HasFocus)) &&
           option.backgroundBrush.style() == Qt::NoBrush &&
           !(option.features & QStyleOptionViewItem::HasCheckIndicator) && option.icon.isNull() &&
           option.text.isEmpty();
}

} // namespace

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

int TableCellDelegate::wholeWidth(const QString& text) {
    // A pixel more than the advance: elision compares fractional widths.
    return int(std::ceil(QFontMetricsF(cellFont()).horizontalAdvance(text))) + 2 * kInset + 1;
}

bool TableCellDelegate::showsWhole(const QString& text, int width) {
    const int room = textRect(QRect(0, 0, width, 1)).width();
    return QFontMetrics(cellFont()).elidedText(text, Qt::ElideRight, room) == text;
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
    // Cells show the core's names and hosts: one line, their own direction kept inside.
    const QString text = names::shownName(opt.text);
    const QIcon icon = (opt.features & QStyleOptionViewItem::HasDecoration) ? opt.icon : QIcon();
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    // Selection and background as the style draws them; icon and text on a clear ground.
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    if (!drawsNothing(*style, opt))
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    QRect rect = textRect(opt.rect);
    if (!icon.isNull()) {
        const QRect iconRect(rect.left(), rect.top() + (rect.height() - kIconSize) / 2, kIconSize, kIconSize);
        icon.paint(painter, iconRect);
        rect.setLeft(iconRect.right() + 1 + kIconSpacing);
    }
    const QVariant elide = index.data(kElideModeRole);
    const auto mode = elide.isValid() ? static_cast<Qt::TextElideMode>(elide.toInt()) : Qt::ElideRight;
    painter->save();
    painter->setFont(opt.font);
    const QPalette::ColorGroup group =
        (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                  : QPalette::Text));
    drawText(painter, rect, opt.displayAlignment & Qt::AlignHorizontal_Mask, text, mode);
    painter->restore();
}

void TableCellDelegate::drawText(QPainter* painter, const QRect& rect, Qt::Alignment alignment,
                                 const QString& text, Qt::TextElideMode mode) {
    // A text that fits is laid out once, measured and drawn; one that is cut is measured by
    // elidedText and only its cut form laid out again. drawText would add a third layout.
    if (probablyFits(text, painter->font(), rect.width()) && drawIfItFits(painter, rect, alignment, text))
        return;
    const QString elided = QFontMetrics(painter->font()).elidedText(text, mode, rect.width());
    if (!drawIfItFits(painter, rect, alignment, elided))
        painter->drawText(rect, int(alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, elided);
}

QSize TableCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QFontMetrics metrics(opt.font);
    const int icon = (opt.features & QStyleOptionViewItem::HasDecoration) ? kIconSize + kIconSpacing : 0;
    return {metrics.horizontalAdvance(opt.text) + 2 * kInset + icon, metrics.height() + 2 * kInset};
}

} // namespace tarnwick::dashboard

#include "moc_TableCellDelegate.cpp"
