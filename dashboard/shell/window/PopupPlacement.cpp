/*
 * Places a pop-up panel by its button, in global coordinates. placePopup() sizes the panel, moves
 * it once and leaves an event filter on it that repeats the move after each resize;
 * popupPosition() does the arithmetic.
 */
#include "dashboard/shell/window/PopupPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tarnwick::dashboard {

QPoint popupPosition(const QRect& anchor, const QSize& popup, const QRect& screen) {
    // QRect's right() and bottom() are the last pixels inside, hence the + 1. A button at x 100,
    // 30 wide, has right() 129, so a panel 80 wide starts at 130 - 80 = 50.
    int x = anchor.right() + 1 - popup.width();
    int y = anchor.bottom() + 1;
    // Goes above only when it fits there whole. With room on neither side it stays below, and the
    // limits that follow push it up over the button.
    if (y + popup.height() > screen.bottom() + 1 && anchor.top() - popup.height() >= screen.top())
        y = anchor.top() - popup.height();
    // A panel wider or taller than the screen keeps its top left corner on it.
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - popup.width()));
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - popup.height()));
    return {x, y};
}

namespace {

void moveToButton(QWidget& popup, const QWidget& button) {
    const QRect anchor(button.mapToGlobal(QPoint(0, 0)), button.size());
    const QScreen* screen = button.screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : anchor;
    popup.move(popupPosition(anchor, popup.size(), area));
}

// A panel that changes its size while open (a row shown or hidden) is placed again.
class StaysAtButton final : public QObject {
public:
    StaysAtButton(QWidget& popup, const QWidget& button)
        : QObject(&popup)
        , popup_(popup)
        , button_(&button) {
        // The filter is a child of the panel and goes with it; the button may go earlier, so it is
        // held by a QPointer.
        popup.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &popup_ && event->type() == QEvent::Resize && button_)
            moveToButton(popup_, *button_);
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& popup_;
    QPointer<const QWidget> button_;
};

} // namespace

void placePopup(QWidget& popup, const QWidget& button) {
    popup.adjustSize();
    moveToButton(popup, button);
    new StaysAtButton(popup, button);
}

} // namespace tarnwick::dashboard
