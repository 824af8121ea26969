/*
 * Measures and paints a one-line menu row whose title keeps its room while its value gives way.
 * The size hint and the painting share the same title offset and cap, so the room asked for
 * matches the room drawn. Setters store the new state and request a repaint, while highlighting
 * arrives from the menu through the delegate call and is cleared again on hide.
 */
#include "menubar/shell/ProxyGroupMenuItemView.h"

#include "common/names/ShownName.h"

#include "menubar/shell/MenuFit.h"
#include "menubar/shell/MenuRowStyle.h"
#include "menubar/shell/SymbolIcons.h"

#include <QFontMetrics>
#include <QPainter>

namespace tarnwick::shell {

namespace {

constexpr int kIconLeft = 16;
constexpr int kIconSide = 16;
constexpr int kChevronRight = 16;
// The chevron's box runs from 26 to 16 pixels before the right edge, so a value ending 28 before
// it stays 2 pixels clear.
constexpr int kValueRight = 28;
constexpr int kTitleValueGap = 20;
constexpr int kFrameWidth = 300;
// Room the title leaves for the value; a longer title is elided in the middle.
constexpr int kMinValueWidth = 60;

int shownWidth(const QString& name) {
    return QFontMetrics(MenuRowStyle::menuFont()).horizontalAdvance(names::shownName(name));
}

} // namespace

// Members initialise in declaration order, so title_ has to stay declared ahead of titleWidth_,
// which measures it after the move.
ProxyGroupMenuItemView::ProxyGroupMenuItemView(QString title, QString value, QString symbol,
                                               std::optional<MenuColor> iconColor, QWidget* parent,
                                               NameWidths* widths)
    : MenuItemBaseView(MenuRowStyle::kRowHeight, parent)
    , title_(std::move(title))
    , titleWidth_(widths ? widths->width(title_) : shownWidth(title_))
    , value_(std::move(value))
    , symbol_(std::move(symbol))
    , iconColor_(iconColor) {
    // The shared measurer is not kept, so the value is measured through it now; without one,
    // valueWidth_ stays -1 until valueWidth() is first called.
    if (widths)
        valueWidth_ = widths->width(value_);
    setTracksHover(true);
    if (titleWidth_ > titleCap())
        setToolTip(title_);
}

int ProxyGroupMenuItemView::valueWidth() const {
    if (valueWidth_ < 0)
        valueWidth_ = shownWidth(value_);
    return valueWidth_;
}

// Depends on the icon through titleLeft(): with a title starting at 38 the cap is kMaxRowWidth -
// 146 (38 + 20 + 60 + 28).
int ProxyGroupMenuItemView::titleCap() const {
    return MenuRowStyle::kMaxRowWidth - titleLeft() - kTitleValueGap - kMinValueWidth - kValueRight;
}

void ProxyGroupMenuItemView::setValue(const QString& value) {
    if (value == value_)
        return;
    value_ = value;
    // Marks the width as unmeasured; otherwise the next size hint would still use the old value's
    // width.
    valueWidth_ = -1;
    update();
}

int ProxyGroupMenuItemView::titleLeft() const {
    // With or without an icon, the label starts where every row's label starts.
    if (!hasIcon())
        return kRowTitleLeft;
    return kIconLeft + kIconSide + (iconArrivedLate_ ? 8 : 6);
}

void ProxyGroupMenuItemView::handleSelectionChanged(const QString& groupName, const QString& node) {
    if (groupName == title_)
        setValue(node);
}

void ProxyGroupMenuItemView::updateIcon(const std::optional<QImage>& image) {
    if (!image || image->isNull())
        return;
    // Has to be asked before the image is stored, as hasIcon() is true from then on. A row that
    // began with a symbol keeps its title at 38, and a second image leaves the flag as it was.
    if (!hasIcon())
        iconArrivedLate_ = true;
    iconImage_ = *image;
    update();
}

void ProxyGroupMenuItemView::willHighlightItem(const QAction* action) {
    setHighlighted(action && action == enclosingAction());
}

QSize ProxyGroupMenuItemView::sizeHint() const {
    // With an icon from the start, a title of 100 and a value of 50 need 38 + 100 + 20 + 50 + 28 =
    // 236, which is raised to the 300 minimum. The clamp requires kMaxRowWidth to be no less than
    // that minimum.
    const int needed =
        titleLeft() + std::min(titleWidth_, titleCap()) + kTitleValueGap + valueWidth() + kValueRight;
    return {std::clamp(needed, kFrameWidth, MenuRowStyle::kMaxRowWidth), MenuRowStyle::kRowHeight};
}

void ProxyGroupMenuItemView::setSymbol(const QString& symbol) {
    if (symbol == symbol_)
        return;
    symbol_ = symbol;
    update();
}

void ProxyGroupMenuItemView::hideEvent(QHideEvent* event) {
    MenuItemBaseView::hideEvent(event);
    setHighlighted(false); // a reopened menu never starts with a highlighted row
}

void ProxyGroupMenuItemView::paintEvent(QPaintEvent* event) {
    MenuItemBaseView::paintEvent(event);
    const bool lit = isDrawnHighlighted();
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal midY = height() / 2.0;

    const QRectF iconBox(kIconLeft, midY - kIconSide / 2.0, kIconSide, kIconSide);
    // A downloaded image takes the symbol's place and keeps its own colours when highlighted,
    // whereas a symbol turns white.
    if (!iconImage_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(iconBox, iconImage_);
    } else if (!symbol_.isEmpty()) {
        const QColor tint = lit          ? QColor(Qt::white)
                            : iconColor_ ? menuColor(*iconColor_)
                                         : MenuRowStyle::textColor(false);
        MenuRowStyle::drawSymbol(painter, iconBox, symbol_, tint, 14);
    }

    MenuRowStyle::drawSymbol(painter, QRectF(width() - kChevronRight - 10, midY - 5, 10, 10),
                             QStringLiteral("chevron.forward"), MenuRowStyle::textColor(lit), 9);

    const QFontMetrics metrics(MenuRowStyle::menuFont());
    painter.setFont(MenuRowStyle::menuFont());
    // The title keeps its room up to its cap (beyond it, it is elided in the middle); the value
    // gives way from its start.
    const int left = titleLeft();
    const int titleWidth = std::min(titleWidth_, titleCap());
    const QString title = names::shownName(title_);
    painter.setPen(MenuRowStyle::textColor(lit));
    painter.drawText(QRect(left, 0, titleWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleWidth_ <= titleWidth ? title
                                               : metrics.elidedText(title, Qt::ElideMiddle, titleWidth));

    const int valueLeft = left + titleWidth + kTitleValueGap;
    const int valueRight = width() - kValueRight;
    // A row laid out too narrow leaves no room for the value, which is then not drawn. At width
    // 300, with the title at 38 and 100 wide, the value gets 158 to 272, or 114 pixels.
    if (valueRight > valueLeft) {
        painter.setPen(MenuRowStyle::secondaryTextColor(lit));
        const QString shown =
            metrics.elidedText(names::shownName(value_), Qt::ElideLeft, valueRight - valueLeft);
        painter.drawText(QRect(valueLeft, 0, valueRight - valueLeft, height()),
                         Qt::AlignRight | Qt::AlignVCenter, shown);
    }
}

} // namespace tarnwick::shell

#include "moc_ProxyGroupMenuItemView.cpp"
