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

} // namespace

ProxyItemView::ProxyItemView(QString proxyName, std::optional<qint64> delay, bool selected,
                             std::function<void()> onClick, QWidget* parent)
    : MenuItemBaseView(MenuRowStyle::kRowHeight, parent)
    , proxyName_(std::move(proxyName))
    , delay_(delay)
    , selected_(selected)
    , onClick_(std::move(onClick)) {
    if (isElided(proxyName_, QFontMetrics(MenuRowStyle::menuFont())))
        setToolTip(proxyName_);
}

void ProxyItemView::setDelay(std::optional<qint64> delay) {
    if (delay == delay_)
        return;
    delay_ = delay;
    update();
}

void ProxyItemView::updateSelection(bool selected) {
    if (selected == selected_)
        return;
    selected_ = selected;
    update();
}

void ProxyItemView::willHighlightItem(const QAction* action) {
    setHighlighted(action && action == enclosingAction());
}

std::optional<ProxyItemView::Badge> ProxyItemView::badgeFor(std::optional<qint64> delay) {
    if (!delay)
        return std::nullopt;
    if (*delay <= 0)
        return Badge{i18n::localized("proxy.delay.timeout"), MenuColor::gray};
    const QString text = QString::number(*delay) + QStringLiteral(" ms");
    if (*delay < 400)
        return Badge{text, MenuColor::green};
    if (*delay < 800)
        return Badge{text, MenuColor::orange};
    return Badge{text, MenuColor::red};
}

QSize ProxyItemView::sizeHint() const {
    const int name =
        std::min(QFontMetrics(MenuRowStyle::menuFont()).horizontalAdvance(names::shownName(proxyName_)),
                 kMaxNameWidth);
    int width = kNameLeft + name + kBadgeRight;
    if (const auto badge = badgeFor(delay_))
        width += kNameBadgeGap + QFontMetrics(MenuRowStyle::badgeFont()).horizontalAdvance(badge->text) +
                 2 * kBadgePadding;
    return {width, MenuRowStyle::kRowHeight};
}

void ProxyItemView::handleClick() {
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

    int badgeLeft = width();
    if (const auto badge = badgeFor(delay_)) {
        const QFontMetrics metrics(MenuRowStyle::badgeFont());
        const QSizeF size(metrics.horizontalAdvance(badge->text) + 2 * kBadgePadding,
                          metrics.height() + 2 * kBadgePadding);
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
    const int nameWidth = std::clamp(badgeLeft - kNameLeft - 4, 0, kMaxNameWidth);
    painter.drawText(QRect(kNameLeft, 0, nameWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     elidedName(proxyName_, metrics, nameWidth));
}

} // namespace tarnwick::shell

#include "moc_ProxyItemView.cpp"
