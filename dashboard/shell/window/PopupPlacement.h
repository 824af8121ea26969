#pragma once
// Where a toolbar button's pop-up panel goes: under the button, its right edge on the button's
// right edge, moved back inside the screen's available area when it would leave it, and above
// the button when there is no room below.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tarnwick::dashboard {

// `anchor`: the button's rectangle, `screen`: the available area, both in global coordinates.
QPoint popupPosition(const QRect& anchor, const QSize& popup, const QRect& screen);

// Sizes `popup` to its contents and moves it to its place at `button`, and again whenever its
// size changes while it is open.
void placePopup(QWidget& popup, const QWidget& button);

} // namespace tarnwick::dashboard
