#pragma once
// Menus that fit the screen whatever the profile holds: one column that scrolls (by wheel, the
// scroll arrows and the keyboard) no taller than the screen's free area, and names elided in
// the middle to a width cap, whole in the tooltip.

#include <QFontMetrics>
#include <QString>

class QMenu;

namespace tarnwick::shell {

// The widest a proxy or group name is drawn, in pixels.
inline constexpr int kMaxNameWidth = 300;

// Makes `menu` scroll in one column instead of breaking into columns, its height capped to the
// available area of the screen it opens on; tooltips of its actions show.
void fitMenuToScreen(QMenu* menu);

// Where the labels of painted rows start in a row (icon at 16, 16 wide, then a gap of 6).
inline constexpr int kRowTitleLeft = 38;
// Lets the style's own items of `menu` (a menu that also hosts painted rows) put their icon and
// label where the painted rows have theirs, and highlight as they do: one indent for all rows.
void alignItemsWithRows(QMenu* menu);

// `name` as names::shownName shows it (one line, isolated), elided in the middle to at most
// `width` pixels of `metrics`.
QString elidedName(const QString& name, const QFontMetrics& metrics, int width = kMaxNameWidth);
// Whether `name` is wider than `width` pixels.
bool isElided(const QString& name, const QFontMetrics& metrics, int width = kMaxNameWidth);

} // namespace tarnwick::shell
