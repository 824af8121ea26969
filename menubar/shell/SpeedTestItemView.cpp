/*
 * Runs a delay test for a proxy group from a menu row and shows its progress. A click locks the
 * client and starts the test, whose callback reports the testing state; that state sets the text,
 * enables or disables the enclosing action and, at the end, emits testFinished.
 */
#include "menubar/shell/SpeedTestItemView.h"

#include "common/i18n/Localization.h"
#include "menubar/shell/GroupDelayTest.h"
#include "menubar/shell/MenuRowStyle.h"

#include <QAction>
#include <QFontMetrics>
#include <QPainter>

namespace tarnwick::shell {

SpeedTestItemView::SpeedTestItemView(QString groupName, std::weak_ptr<GroupDelayClient> client,
                                     bus::NotificationBus* bus, QWidget* parent)
    : MenuItemBaseView(MenuRowStyle::kRowHeight, parent)
    , groupName_(std::move(groupName))
    , client_(std::move(client))
    , bus_(bus)
    , text_(i18n::localized("delay_test")) {
    setTracksHover(true);
}

QSize SpeedTestItemView::sizeHint() const {
    // The text has 20 pixels to its left and 12 to its right, which paintEvent takes off again as
    // 32: a 60 pixel text asks for 92 and is drawn in 60.
    return {20 + QFontMetrics(MenuRowStyle::menuFont()).horizontalAdvance(text_) + 12,
            MenuRowStyle::kRowHeight};
}

void SpeedTestItemView::handleClick() {
    std::shared_ptr<GroupDelayClient> client = client_.lock();
    if (!client)
        return;
    // A click while a test runs starts another one; each ends on its own. The menu stays open.
    QPointer<SpeedTestItemView> self(this);
    // The menu may be deleted before the test ends, so the callback holds the row weakly.
    runGroupDelayTest(std::move(client), groupName_, bus_, [self](bool testing) {
        if (self)
            self->setTesting(testing);
    });
}

void SpeedTestItemView::setTesting(bool testing) {
    testing_ = testing;
    text_ = testing ? i18n::localized("testing") : i18n::localized("delay_test");
    if (QAction* action = enclosingAction())
        action->setEnabled(!testing);
    update();
    if (!testing)
        Q_EMIT testFinished();
}

void SpeedTestItemView::hideEvent(QHideEvent* event) {
    MenuItemBaseView::hideEvent(event);
    // Clears the highlight so that the row does not come back lit when the menu opens again.
    setHighlighted(false);
}

void SpeedTestItemView::paintEvent(QPaintEvent*) {
    // Hover shows the backdrop whether or not a test runs.
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (isHighlighted())
        MenuRowStyle::paintBackdrop(painter, *this);
    painter.setFont(MenuRowStyle::menuFont());
    painter.setPen(MenuRowStyle::textColor(isHighlighted()));
    painter.drawText(QRect(20, 0, std::max(0, width() - 32), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text_);
}

} // namespace tarnwick::shell

#include "moc_SpeedTestItemView.cpp"
