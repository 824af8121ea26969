#pragma once
// What the status item shows in a tray's slot. Trays give an item a square (the sizes a
// StatusNotifierItem host asks for), or in XEmbed trays 22 pixels wide and the panel's height: a
// wide image scaled into it is unreadable, so the slot is drawn at its own size. Speeds go in two short lines
// in compact units
// (bytes::compactSpeedText: "850K", "1.2M", "35M", "1.1G") at 9 pixels or more, marked ↑ and ↓ where the icon
// was asked for but has no room above them; where no readable line fits, the icon alone.

#include <QImage>
#include <QString>

namespace tarnwick::shell {

struct StatusSlotContent {
    QImage icon; // the template icon, any size, square
    bool showIcon = true;
    bool showSpeed = false;
    qint64 upload = 0; // KiB per second
    qint64 download = 0;

    bool operator==(const StatusSlotContent& other) const;
};

// Smallest slot with room for the two speed lines, and for the icon above them.
inline constexpr int kMinSpeedSlot = 20;
inline constexpr int kMinIconAndSpeedSlot = 30;
// The smallest text size drawn, in pixels.
inline constexpr int kMinSpeedTextPixels = 9;

// The slot image, `side` by `side` pixels, black on transparent (a template).
QImage composeStatusSlot(const StatusSlotContent& content, int side);
// The same for a slot that is not square: the icon goes above the lines where the height has room,
// and what is drawn is centred in the height.
QImage composeStatusSlot(const StatusSlotContent& content, const QSize& slot);

} // namespace tarnwick::shell
