/*
 * Sizes and draws a two-line menu row whose box shows the checked state. The height is computed
 * from both texts at construction, while sizeHint() works out the width. Painting lets the base
 * class draw first, then puts box, tick and texts on top, in colours that follow the highlight. A
 * click runs the stored callback and closes the menu; it leaves the tick alone, which changes
 * through setChecked().
 */
#include "menubar/shell/DescriptionMenuItemView.h"

#include "menubar/shell/MenuRowStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace tarnwick::shell {

namespace {

constexpr int kTextLeft = 27;
constexpr int kTextRight = 12;
constexpr int kTitleTop = 6;
constexpr int kLineGap = 2;
constexpr int kTextBottom = 5;

int titleHeight(const QString& title) {
    return MenuRowStyle::textLineHeight(MenuRowStyle::menuFont(), title);
}

int descriptionHeight(const QString& description) {
    return MenuRowStyle::textLineHeight(MenuRowStyle::descriptionFont(), description);
}

// Chinese lines are taller than Latin ones in the same font: the row grows with them instead of
// cutting the description off at its bottom.
int rowHeight(const QString& title, const QString& description) {
    // The fixed gaps add up to 6 + 2 + 5 = 13, so the row outgrows kTwoLineHeight once the two
    // text heights together exceed kTwoLineHeight - 13.
    return std::max(MenuRowStyle::kTwoLineHeight,
                    kTitleTop + titleHeight(title) + kLineGap + descriptionHeight(description) + kTextBottom);
}

} // namespace

// The base class is initialised before the members, so rowHeight() still reads both strings before
// they are moved from.
DescriptionMenuItemView::DescriptionMenuItemView(QString title, QString description, bool checked,
                                                 std::function<void()> onClick, QWidget* parent)
    : MenuItemBaseView(rowHeight(title, description), parent)
    , title_(std::move(title))
    , description_(std::move(description))
    , checked_(checked)
    , onClick_(std::move(onClick)) {
    setTracksHover(true);
}

QSize DescriptionMenuItemView::sizeHint() const {
    const int titleWidth = QFontMetrics(MenuRowStyle::menuFont()).horizontalAdvance(title_);
    const int descriptionWidth =
        QFontMetrics(MenuRowStyle::descriptionFont()).horizontalAdvance(description_);
    // Takes the wider line uncut: widths of 100 and 140 give 27 + 140 + 12 = 179.
    return {kTextLeft + std::max(titleWidth, descriptionWidth) + kTextRight, height()};
}

void DescriptionMenuItemView::setChecked(bool checked) {
    if (checked == checked_)
        return;
    checked_ = checked;
    update();
}

void DescriptionMenuItemView::handleClick() {
    if (onClick_)
        onClick_();
    closeMenu(); // also without an action
}

void DescriptionMenuItemView::paintEvent(QPaintEvent* event) {
    MenuItemBaseView::paintEvent(event);
    const bool lit = isDrawnHighlighted();
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A switch in both states: a box, ticked when on.
    const QRectF box(9.5, (height() - 12) / 2.0 + 0.5, 11, 11);
    // Saved and restored so that the outline's pen, brush and antialiasing don't carry over into
    // the tick and the text.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(MenuRowStyle::secondaryTextColor(lit), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 2.5, 2.5);
    painter.restore();
    if (checked_)
        MenuRowStyle::drawSymbol(painter, box.adjusted(1, 1, -1, -1), QStringLiteral("checkmark"),
                                 MenuRowStyle::textColor(lit), 9);

    const QFontMetrics titleMetrics(MenuRowStyle::menuFont());
    // A row narrower than 27 + 12 = 39 gets a text width of 0 instead of a negative one.
    const int textWidth = std::max(0, width() - kTextLeft - kTextRight);
    painter.setFont(MenuRowStyle::menuFont());
    painter.setPen(MenuRowStyle::textColor(lit));
    const QRect titleRect(kTextLeft, kTitleTop, textWidth, titleHeight(title_));
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title_, Qt::ElideRight, textWidth));

    const QFontMetrics descriptionMetrics(MenuRowStyle::descriptionFont());
    painter.setFont(MenuRowStyle::descriptionFont());
    painter.setPen(MenuRowStyle::descriptionColor(lit));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a title 16 high covers
    // 6 to 21, and the description starts at 24.
    const QRect descriptionRect(kTextLeft, titleRect.bottom() + 1 + kLineGap, textWidth,
                                descriptionHeight(description_));
    painter.drawText(descriptionRect, Qt::AlignLeft | Qt::AlignVCenter,
                     descriptionMetrics.elidedText(description_, Qt::ElideRight, textWidth));
}

} // namespace tarnwick::shell

#include "moc_DescriptionMenuItemView.cpp"
