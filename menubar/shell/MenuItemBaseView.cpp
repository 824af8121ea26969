/*
 * Keeps a row's highlight flag and turns mouse input into deferred clicks. Hovering, for rows that
 * opted in, or an outside caller sets the flag; painting then also asks whether the enclosing
 * action is alive and enabled.
 */
#include "menubar/shell/MenuItemBaseView.h"

#include "menubar/shell/MenuRowStyle.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>

namespace tarnwick::shell {

MenuItemBaseView::MenuItemBaseView(int height, QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(height);
    setAttribute(Qt::WA_Hover, false);
}

void MenuItemBaseView::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_)
        return;
    highlighted_ = highlighted;
    update();
}

bool MenuItemBaseView::isDrawnHighlighted() const {
    return highlighted_ && enclosingAction_ && enclosingAction_->isEnabled();
}

void MenuItemBaseView::click() {
    // Queued so that handleClick, which may close the menu, does not run inside the row's own
    // mouse event.
    QMetaObject::invokeMethod(this, &MenuItemBaseView::handleClick, Qt::QueuedConnection);
}

void MenuItemBaseView::closeMenu() {
    // Calling an empty std::function throws, so a row that was given no callback does nothing.
    if (closeMenu_)
        closeMenu_();
}

void MenuItemBaseView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (tracksHover_)
        setHighlighted(true);
}

void MenuItemBaseView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (tracksHover_)
        setHighlighted(false);
}

void MenuItemBaseView::mousePressEvent(QMouseEvent* event) {
    event->accept(); // the row handles its own clicks, not the menu
}

void MenuItemBaseView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Releasing outside the row cancels the click; other buttons are swallowed without effect.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        click();
}

void MenuItemBaseView::paintEvent(QPaintEvent*) {
    if (!isDrawnHighlighted())
        return;
    QPainter painter(this);
    MenuRowStyle::paintBackdrop(painter, *this);
}

} // namespace tarnwick::shell

#include "moc_MenuItemBaseView.cpp"
