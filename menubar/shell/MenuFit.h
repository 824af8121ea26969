#pragma once
// Menus that fit the screen whatever the profile holds: one column that scrolls (by wheel, the
// scroll arrows and the keyboard) no taller than the screen's free area, and names elided in
// the middle to a width cap, whole in the tooltip.

#include <QFontMetrics>
#include <QHash>
#include <QRawFont>
#include <QString>

#include <optional>

class QMenu;

namespace tarnwick::shell {

// The widest a proxy or group name is drawn, in pixels.
inline constexpr int kMaxNameWidth = 300;

// Makes `menu` scroll in one column instead of breaking into columns, its height capped to the
// available area of the screen it opens on; tooltips of its actions show.
void fitMenuToScreen(QMenu* menu);
// The part of fitMenuToScreen that runs as the menu opens, for a menu that calls it from its own
// aboutToShow handler (and turns its tooltips on itself).
void fitOpeningMenu(QMenu* menu);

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

// Names as the menus draw them (names::shownName, in the menu font), each measured once: a build
// draws each group's name and node in both menus, and a row wants its name's width to elide it,
// to decide its tooltip and for its size hint. Shaping the text is most of what building the
// menu and opening a large group cost, and the menus are rebuilt with mostly the same names, so
// one set lives as long as the builder (the menu font never changes). Main thread only.
class NameWidths {
public:
    NameWidths();

    // Names kept before the set starts over: far more than a profile shows, so that names of
    // profiles left behind cannot pile up.
    static constexpr qsizetype kMaxNames = 50000;

    // The width of names::shownName(name) in pixels.
    int width(const QString& name);
    // elidedName(name, menu font, width), from the width measured once.
    QString elided(const QString& name, int width = kMaxNameWidth);
    // Whether the drawn name is elided at `width`.
    bool isElided(const QString& name, int width = kMaxNameWidth) { return this->width(name) > width; }

private:
    struct Measured {
        int width = 0;
        QString elided; // at kMaxNameWidth; null until asked for
    };
    Measured& measured(const QString& name);
    // The width of a shown name: its text measured as a whole, its emoji one by one, once each.
    int measuredWidth(const QString& shown);

    QFontMetrics metrics_;
    QFontMetricsF exact_;
    const QRawFont& primaryFont();

    std::optional<QRawFont> primary_; // the menu font itself, without the fonts that stand in for it
    QHash<QString, Measured> names_;
    // Emoji the menu font lacks, by their characters: the colour emoji font's glyphs are
    // compressed images, and measuring one decodes its image every time. A flag recurs in a
    // thousand names of a group.
    QHash<QString, qreal> emoji_;
};

} // namespace tarnwick::shell
