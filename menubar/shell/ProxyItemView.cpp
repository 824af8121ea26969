/*
 * Shows one selectable node as a menu row with a check mark, a name and a coloured delay badge.
 * The delay alone decides the badge's text and colour, and its measured width is cached until the
 * delay changes. Painting places the badge first, because the name takes whatever room is left of
 * it. A click runs the stored callback and then closes the menu.
 */
#include "menubar/shell/ProxyItemView.h"

#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "menubar/shell/MenuFit.h"
#include "menubar/shell/MenuRowStyle.h"
#include "menubar/shell/SymbolIcons.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick::shell {

namespace {

constexpr int kNameLeft = 20;
constexpr int kBadgeRight = 12;
constexpr int kBadgePadding = 2;
constexpr int kNameBadgeGap = 12;

int measuredNameWidth(const QString& name, NameWidths* widths) {
    if (widths)
        return widths->width(name);
    return QFontMetrics(MenuRowStyle::menuFont()).horizontalAdvance(names::shownName(name));
}

} // namespace

// nameWidth_ is measured from the member, not the moved-from parameter, so proxyName_ must remain
// declared before it.
ProxyItemView::ProxyItemView(QString proxyName, std::optional<qint64> delay, bool selected,
                             std::function<void()> onClick, QWidget* parent, NameWidths* widths)
    : MenuItemBaseView(MenuRowStyle::kRowHeight, parent)
    , proxyName_(std::move(proxyName))
    , nameWidth_(measuredNameWidth(proxyName_, widths))
    , delay_(delay)
    , selected_(selected)
    , onClick_(std::move(onClick)) {
    if (nameWidth_ > kMaxNameWidth)
        setToolTip(proxyName_);
}

void ProxyItemView::setDelay(std::optional<qint64> delay) {
    if (delay == delay_)
        return;
    delay_ = delay;
    // A new delay can change the badge's text or remove it, so the cached width is dropped
    // together with the old delay.
    badgeWidth_ = -1;
    update();
}

void ProxyItemView::updateSelection(bool selected) {
    if (selected == selected_)
        return;
    selected_ = selected;
    update();
}

void ProxyItemView::willHighlightItem(const QAction* action) {
    // The null test makes a closing menu clear the highlight, whatever enclosingAction() returns.
    setHighlighted(action && action == enclosingAction());
}

std::optional<ProxyItemView::Badge> ProxyItemView::badgeFor(std::optional<qint64> delay) {
    if (!delay)
        return std::nullopt;
    // Checked before the number is formatted, so zero and negative delays never appear as
    // milliseconds. The later tests run upwards and rely on the earlier ones: 399 is green, 400
    // orange and 800 red.
    if (*delay <= 0)
        return Badge{i18n::localized("proxy.delay.timeout"), MenuColor::gray};
    const QString text = QString::number(*delay) + QStringLiteral(" ms");
    if (*delay < 400)
        return Badge{text, MenuColor::green};
    if (*delay < 800)
        return Badge{text, MenuColor::orange};
    return Badge{text, MenuColor::red};
}

int ProxyItemView::badgeWidth() const {
    // Zero is a valid result meaning no badge, which is why -1 marks the unmeasured state. A text
    // 40 wide gives 44 with its padding.
    if (badgeWidth_ < 0) {
        const auto badge = badgeFor(delay_);
        badgeWidth_ =
            badge ? QFontMetrics(MenuRowStyle::badgeFont()).horizontalAdvance(badge->text) + 2 * kBadgePadding
                  : 0;
    }
    return badgeWidth_;
}

QSize ProxyItemView::sizeHint() const {
    int width = kNameLeft + std::min(nameWidth_, kMaxNameWidth) + kBadgeRight;
    // A name of 100 needs 20 + 100 + 12 = 132; a badge of 44 adds 12 + 44, making 188.
    if (const int badge = badgeWidth())
        width += kNameBadgeGap + badge;
    return {width, MenuRowStyle::kRowHeight};
}

void ProxyItemView::handleClick() {
    // An empty std::function throws when called, so a row without a callback skips straight to
    // closing.
    if (onClick_)
        onClick_();
    closeMenu(); // also when nothing was selected
}

void ProxyItemView::paintEvent(QPaintEvent* event) {
    MenuItemBaseView::paintEvent(event);
    const bool lit = isDrawnHighlighted();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal midY = height() / 2.0;

    if (selected_)
        MenuRowStyle::drawSymbol(painter, QRectF(5, midY - 6, 12, 12), QStringLiteral("checkmark"),
                                 MenuRowStyle::textColor(lit), 12);

    // Without a badge the name may run up to the row's right edge, less the 4 pixel gap taken off
    // below.
    int badgeLeft = width();
    if (const auto badge = badgeFor(delay_)) {
        const QFontMetrics metrics(MenuRowStyle::badgeFont());
        const QSizeF size(badgeWidth(), metrics.height() + 2 * kBadgePadding);
        const QRectF box(width() - kBadgeRight - size.width(), midY - size.height() / 2, size.width(),
                         size.height());
        QPainterPath path;
        path.addRoundedRect(box, 6, 6);
        painter.fillPath(path, menuColor(badge->color));
        painter.setFont(MenuRowStyle::badgeFont());
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, badge->text);
        badgeLeft = static_cast<int>(box.left());
    }

    const QFontMetrics metrics(MenuRowStyle::menuFont());
    painter.setFont(MenuRowStyle::menuFont());
    painter.setPen(MenuRowStyle::textColor(lit));
    // In a row 188 wide with a 44 badge, the badge starts at 132, leaving 132 - 20 - 4 = 108,
    // enough for a name of 100. The lower bound of 0 keeps a very narrow row from producing a
    // negative width.
    const int nameWidth = std::clamp(badgeLeft - kNameLeft - 4, 0, kMaxNameWidth);
    const QString shown = names::shownName(proxyName_);
    painter.drawText(QRect(kNameLeft, 0, nameWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameWidth_ <= nameWidth ? shown : metrics.elidedText(shown, Qt::ElideMiddle, nameWidth));
}

} // namespace tarnwick::shell

#include "moc_ProxyItemView.cpp"
